// Listing the personas of a data root.
#include "app/persona_list.h"

#include <algorithm>
#include <system_error>

#include "app/identity_file.h"
#include "app/key_scope.h"
#include "common/json_record.h"
#include "app/model_choice.h"
#include "common/unicode.h"
#include "keystore/keystore.h"

namespace tolva::shell {

namespace {

// Each check takes an error code, so an entry that vanishes or cannot be read while the folder is
// walked is skipped, not thrown on.
bool is_persona_folder(const fs::directory_entry& entry, const std::string& name) {
  std::error_code error;
  if (!entry.is_directory(error) || error) return false;
  if (!fs::is_regular_file(entry.path() / "identity.yaml", error)) return false;
  // The name goes to the page as JSON text, hence the UTF-8 check; the second check is the one
  // switch_persona makes, so a name it would refuse is not listed.
  return utf8::is_valid(name) && keystore::valid_name(name);
}

PersonaEntry entry_of(const fs::path& folder, const std::string& id, std::string_view active_id) {
  const Identity identity = read_identity_ext(folder);
  // The provider named in the identity decides the engine and model; when it is empty or "test",
  // they come from read_engine_model, as in the answer to a switch.
  const EngineModel choice = identity.provider.empty() || identity.provider == "test"
                                 ? read_engine_model(folder)
                                 : spec_to_engine_model(identity.provider);
  const fs::path settings = folder / "shell-home";
  std::error_code ignored;
  // A failure here does not drop the persona: the path is listed whether or not the folder could
  // be made.
  fs::create_directories(settings, ignored);

  PersonaEntry entry;
  entry.id = id;
  entry.name = identity.name;
  entry.orb_color = identity.orb_color;
  entry.role = identity.role;
  entry.shell = engine_shell_label(choice.engine);
  entry.model = choice.model;
  // The fallback follows the engine chosen above: with no subscription in the identity, "dsh"
  // gives "API-ключ".
  entry.subscription = identity.subscription.empty() ? default_subscription_label(choice.engine) : identity.subscription;
  entry.portrait = identity.portrait;
  // Only the persona's own folder name was checked as UTF-8; the path above it may hold other
  // bytes, which JSON text cannot carry.
  entry.settings_dir = utf8::decode_lossy(settings.string());
  entry.active = id == active_id;
  return entry;
}

}  // namespace

namespace {

const jsonio::Record<PersonaEntry>& persona_record() {
  // Built once, on first use, and shared by both to_json overloads; initialising a local static is
  // thread-safe. A new PersonaEntry field reaches the page only when it is added here too.
  static const auto record = jsonio::Record<PersonaEntry>("PersonaEntry")
                                 .required("id", &PersonaEntry::id)
                                 .required("name", &PersonaEntry::name)
                                 .required("orbColor", &PersonaEntry::orb_color)
                                 .required("role", &PersonaEntry::role)
                                 .required("shell", &PersonaEntry::shell)
                                 .required("model", &PersonaEntry::model)
                                 .required("subscription", &PersonaEntry::subscription)
                                 .required("portrait", &PersonaEntry::portrait)
                                 .required("settingsDir", &PersonaEntry::settings_dir)
                                 .required("active", &PersonaEntry::active);
  return record;
}

}  // namespace

nlohmann::ordered_json to_json(const PersonaEntry& entry) { return persona_record().write(entry); }

nlohmann::ordered_json to_json(const std::vector<PersonaEntry>& entries) {
  return persona_record().write_list(entries);
}

std::string engine_shell_label(std::string_view engine) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"dsh", "DeepSeek"},       {"agy", "Antigravity"},  {"echo", "Echo"},
      {"kavra", "Кавра.Radiz"},  {"codex", "Codex CLI"},  {"devin", "Devin ACP"},
      {"yandex", "Yandex Cloud"}, {"claude", "Claude Code"}, {"memory", "Только память"}};
  for (const auto& [id, label] : kLabels) {
    if (id == engine) return std::string(label);
  }
  return std::string(engine);
}

std::string default_subscription_label(std::string_view engine) {
  if (engine == "dsh") return "API-ключ";
  if (engine == "echo") return "локально";
  // Also the answer for an engine id that is not known here, and for "memory".
  return "подписка";
}

std::vector<PersonaEntry> list_personas_inner(const fs::path& active_persona_dir) {
  const std::string active_id = persona_id_of(active_persona_dir);
  std::vector<PersonaEntry> entries;
  const auto root = data_root_of(active_persona_dir);
  if (!root) return entries;

  std::error_code error;
  // On failure the error code is set instead of an exception thrown, and the caller gets an empty
  // list.
  fs::directory_iterator it(*root / "personas", error);
  if (error) return entries;
  // When stepping on fails the walk ends, and the entries gathered so far are still sorted and
  // returned.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (!is_persona_folder(*it, name)) continue;
    entries.push_back(entry_of(it->path(), name, active_id));
  }
  // Directory order is unspecified, so sorting gives the page a stable list. The comparison is by
  // bytes: "Z" (0x5A) comes before "a" (0x61).
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PersonaEntry& a, const PersonaEntry& b) { return a.id < b.id; });
  return entries;
}

}  // namespace tolva::shell
