// Engine families, Yandex model URIs and the shared readers of settings.
#include "providers/engine_names.h"

#include <array>

#include "common/unicode.h"
#include "keystore/keystore.h"

namespace tolva::providers {

namespace {

// A rule matches a name that equals one of its exact entries or starts with its prefix. Entries
// must be in lower case, because the name is lowered before the comparison.
struct FamilyRule {
  std::string_view family;
  std::array<std::string_view, 5> exact;  // unused places are empty
  std::string_view prefix;                // empty: no prefix form
};

// The first rule that matches wins.
constexpr std::array<FamilyRule, 11> kFamilies{{
    {"echo", {"echo"}, ""},
    {"memory", {"memory", "memory-only"}, ""},
    {"claude", {"claude", "claude-opus", "claude-print", "claude-channel", "claude-duplex"}, "claude:"},
    {"codex", {"codex", "codex-app-server"}, "codex:"},
    {"agy", {"agy", "gemini-agy"}, "agy:"},
    {"gemini", {"gemini", "gemini-acp"}, ""},
    {"devin", {"devin", "devin-acp"}, "devin:"},
    {"kavra", {"kavra"}, "kavra:"},
    {"yandex", {"yandex"}, "yandex:"},
    {"timeweb", {"timeweb"}, "timeweb:"},
    {"deepseek", {"deepseek", "dsh"}, "deepseek:"},
}};

}  // namespace

// A name no rule matches comes back trimmed and lowered as its own family: " Claude:x " gives
// "claude", but "claude-x" stays "claude-x", as the prefix needs the colon.
std::string provider_engine_family(std::string_view engine) {
  std::string name = uni::ascii_lower(uni::trim(engine));
  for (const FamilyRule& rule : kFamilies) {
    for (std::string_view exact : rule.exact) {
      // Without the emptiness test a blank engine name would equal an unused place of the first
      // rule and be taken for echo.
      if (!exact.empty() && name == exact) return std::string(rule.family);
    }
    if (!rule.prefix.empty() && name.starts_with(rule.prefix)) return std::string(rule.family);
  }
  return name;
}

std::string normalize_yandex_model_uri(std::string_view model, std::string_view folder) {
  const std::string prefix = "gpt://" + std::string(folder) + "/";
  std::string_view t = uni::trim(model);
  if (t.empty()) return prefix + std::string(kQwenModel) + "/latest";
  // A full URI keeps its own folder; `folder` is not applied to it. This must come before the
  // slashes are stripped and searched for, since a URI contains slashes itself.
  if (t.starts_with("gpt://") || t.starts_with("emb://")) return std::string(t);
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  if (t.find('/') != std::string_view::npos) return prefix + std::string(t);
  return prefix + std::string(t) + "/latest";
}

// A failed key-store read and an absent value both come back as nothing, so callers cannot tell
// them apart.
std::optional<std::string> stored_value(const std::filesystem::path& root, std::string_view account) {
  auto value = keystore::read_full(root, account);
  if (!value) return std::nullopt;
  return *value;
}

// A variable that is set but holds only blank text counts as not set.
bool env_non_blank(const char* name) {
  auto value = env_text(name);
  return value && !uni::trim(*value).empty();
}

std::optional<std::filesystem::path> find_agent(std::string_view name,
                                                const std::optional<BinarySearch>& search) {
  return search ? find_binary(name, *search) : find_binary(name);
}

}  // namespace tolva::providers
