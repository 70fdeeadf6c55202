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

std::optional<json> parse_line(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tolva::agents
