#include "agents/json_paths.h"

#include "common/json_write.h"

namespace tolva::agents {

const json* value_at(const json& root, std::initializer_list<std::string_view> path) {
  const json* node = &root;
  for (std::string_view key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

std::optional<std::string_view> text_at(const json& root,
                                        std::initializer_list<std::string_view> path) {
  const json* node = value_at(root, path);
  if (!node || !node->is_string()) return std::nullopt;
  return std::string_view(node->get_ref<const std::string&>());
}

std::optional<std::string_view> nonempty_text_at(const json& root,
                                                 std::initializer_list<std::string_view> path) {
  auto text = text_at(root, path);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::string json_text_at(const json& root, std::initializer_list<std::string_view> path) {
  const json* node = value_at(root, path);
  if (!node) return "null";
  return jsonio::write_compact(*node);
}

namespace {

// Agent lines are parsed whole and later written back out (the JSON text of a tool input), which
// recurses once per level; a line nested deeper than any agent writes is not taken as JSON.
constexpr int kMaxDepth = 256;

bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<json> parse_line(std::string_view text) {
  if (too_deep(text)) return std::nullopt;
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tolva::agents
