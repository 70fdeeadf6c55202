// The personas of a data root as the page lists them: every folder under <root>/personas with an
// identity.yaml and a valid name, with its display texts, engine label and model, settings
// folder (created on the way) and whether it is the active one. Reads the disk afresh at every
// call and keeps no state; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolva::shell {

namespace fs = std::filesystem;

struct PersonaEntry {
  std::string id;
  std::string name;
  std::string orb_color;
  std::string role;
  std::string shell;
  std::string model;
  std::string subscription;
  std::string portrait;
  std::string settings_dir;
  bool active = false;
  bool operator==(const PersonaEntry&) const = default;
};

// {"id","name","orbColor","role","shell","model","subscription","portrait","settingsDir","active"}.
nlohmann::ordered_json to_json(const PersonaEntry& entry);
nlohmann::ordered_json to_json(const std::vector<PersonaEntry>& entries);

// The page's label of an engine ("DeepSeek" for dsh, "Echo" for echo …; the id itself otherwise).
std::string engine_shell_label(std::string_view engine);
// The subscription shown when identity.yaml names none: "API-ключ", "локально" or "подписка".
std::string default_subscription_label(std::string_view engine);

// The personas beside the active folder, sorted by id (bytewise). Never fails: a folder without
// a data root above it or an unreadable personas folder lists nothing.
std::vector<PersonaEntry> list_personas_inner(const fs::path& active_persona_dir);

}  // namespace tolva::shell
