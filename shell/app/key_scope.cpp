// Data root and persona id of a persona folder.
#include "app/key_scope.h"

#include <utility>

#include "app/standalone_root.h"
#include "common/unicode.h"

namespace tolva::shell {

// Splits a persona folder path into data root and id: the optional helpers drop a trailing
// separator and answer none when a part is missing, and persona_root_and_id fills those gaps with
// fallbacks for bridge_persona_of.
fs::path without_trailing_separator(const fs::path& path) {
  // "a/b/" has an empty filename and its parent is "a/b"; "/" has no relative part, so it stays as
  // it is.
  if (!path.has_filename() && path.has_relative_path()) return path.parent_path();
  return path;
}

namespace {

// The parent, or none where std::filesystem answers "" (a bare name) or the path itself ("/").
std::optional<fs::path> real_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) return std::nullopt;
  return parent;
}

}  // namespace

std::optional<fs::path> data_root_of(const fs::path& persona_dir) {
  auto parent = real_parent(without_trailing_separator(persona_dir));
  if (!parent) return std::nullopt;
  return real_parent(*parent);
}

std::optional<std::string> folder_name_text(const fs::path& persona_dir) {
  std::string name = without_trailing_separator(persona_dir).filename().string();
  if (name.empty() || !utf8::is_valid(name)) return std::nullopt;
  return name;
}

std::string persona_id_of(const fs::path& persona_dir) {
  return folder_name_text(persona_dir).value_or(std::string(kDefaultPersonaId));
}

PersonaScope persona_root_and_id(const fs::path& persona_dir) {
  PersonaScope scope;
  // A bare "x" has no parent, so it becomes both the root and the id.
  scope.root = data_root_of(persona_dir).value_or(persona_dir);
  scope.id = persona_id_of(persona_dir);
  return scope;
}

telegram::BridgePersona bridge_persona_of(const fs::path& persona_dir) {
  PersonaScope scope = persona_root_and_id(persona_dir);
  // The folder goes in as given, with a trailing separator if it had one; root and id are moved
  // out of the local scope.
  return telegram::BridgePersona{std::move(scope.root), persona_dir, std::move(scope.id)};
}

}  // namespace tolva::shell
