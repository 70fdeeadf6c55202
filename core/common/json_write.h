// JSON writers. Compact text for IPC answers, events and one-line records; two-space indented
// text for files meant for people. Non-ASCII characters are written as UTF-8 (never \u
// escapes); invalid UTF-8 inside a string is written as U+FFFD instead of failing. Object keys
// come out in ascending byte order for nlohmann::json and in insertion (declared) order for
// nlohmann::ordered_json. No exception leaves these functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tolva::jsonio {

std::string write_compact(const nlohmann::json& value);
std::string write_compact(const nlohmann::ordered_json& value);

// Two-space indent, one member or element per line, ": " after each key, "[]" and "{}" for
// empty containers, no line break after the last character.
std::string write_pretty(const nlohmann::json& value);
std::string write_pretty(const nlohmann::ordered_json& value);

// The value of an optional field as JSON: the value itself when present, null when absent.
template <class Json = nlohmann::json, class T>
Json value_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace tolva::jsonio
