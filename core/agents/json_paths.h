// Reading members of agent output lines: "text at a path" is a JSON string found by following
// object members; anything else there (missing, null, a number, an object) counts as absent.
// Pure functions over nlohmann::json values; safe from any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolva::agents {

using json = nlohmann::json;

// The value at the member path, or null when some step is missing or not an object.
const json* value_at(const json& root, std::initializer_list<std::string_view> path);
std::optional<std::string_view> text_at(const json& root,
                                        std::initializer_list<std::string_view> path);
// A text at the path that holds at least one character.
std::optional<std::string_view> nonempty_text_at(const json& root,
                                                 std::initializer_list<std::string_view> path);
// The compact JSON text (keys in ascending order) of the value at the path; "null" when missing.
std::string json_text_at(const json& root, std::initializer_list<std::string_view> path);
// Parses one line as JSON; none when it is not one JSON value or is nested more than 256 deep.
std::optional<json> parse_line(std::string_view text);

}  // namespace tolva::agents
