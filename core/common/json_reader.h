// Strict JSON text parser. It turns one JSON text into a `Node` tree that keeps every object
// member in written order (duplicates included) and the position of every value and key, so
// that record readers (json_record.h) can name duplicates and point at the faulty place.
// Error texts follow the wording of the common strict Rust deserializer ("expected value at
// line 1 column 1"). Pure functions; a tree is a plain value, safe to share read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tolva::jsonio {

// A place in the text: 1-based line, and the column counted in bytes from the line start.
// Line 0 means "no position" (a tree built from a value rather than from text).
struct Pos {
  uint32_t line = 0;
  uint32_t column = 0;
  bool known() const { return line != 0; }
};

enum class Kind { null, boolean, integer, floating, string, array, object };

struct Key {
  std::string text;
  Pos end;  // the closing quote of the key
};

struct Node {
  Kind kind = Kind::null;
  bool boolean = false;
  // Integers stay exact: `negative` false means the value is `uint`, true means it is `sint` (< 0).
  bool negative = false;
  uint64_t uint = 0;
  int64_t sint = 0;
  double number = 0;   // floating values (literals with a fraction or an exponent, or too large)
  std::string text;    // string values, valid UTF-8
  std::vector<Node> items;  // array elements, or object member values
  std::vector<Key> keys;    // object member keys, parallel to `items`
  Pos begin;  // first character of the value
  Pos end;    // last character of the value

  // The first member with this key, or null (objects only).
  const Node* find(std::string_view key) const;
};

inline constexpr size_t kDefaultMaxDepth = 128;

// Parses exactly one JSON value; only whitespace may follow it ("trailing characters").
Result<Node> parse(std::string_view text, size_t max_depth = kDefaultMaxDepth);

// Appends " at line L column C" when the position is known.
std::string with_position(std::string message, Pos pos);

// Describes a value as an "unexpected" item of an error text: `null`, boolean `true`,
// integer `5`, floating point `1.5`, string "abc", map, sequence.
std::string describe(const Node& node);

// Plain access: the tree as nlohmann::json (the last of duplicate keys wins).
nlohmann::json to_json(const Node& node);
nlohmann::ordered_json to_ordered_json(const Node& node);

// A tree without positions from a value (for records that arrive already decoded). Fails only
// past the depth limit.
Result<Node> from_json(const nlohmann::json& value, size_t max_depth = kDefaultMaxDepth);

}  // namespace tolva::jsonio
