// Where a persona's keys and settings live: the data root above a persona folder
// (<root>/personas/<id>) and the persona id that names its key-store slots. Pure path
// arithmetic on the text of the folder, no file system access; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "telegram/bridge_persona.h"

namespace tolva::shell {

namespace fs = std::filesystem;

// The grandparent of the folder, or none when it has no grandparent. A trailing separator is
// ignored ("a/b/c/" is "a/b/c"). Unlike std::filesystem, "/" is not its own parent and "" is
// no parent: "/x", "x", "/" and "a/b" all have none; "/a/b" gives "/" and "a/b/c" gives "a".
std::optional<fs::path> data_root_of(const fs::path& persona_dir);

// "x/vela/" as "x/vela": the folder itself, whose name is its last component.
fs::path without_trailing_separator(const fs::path& path);

// The folder's last component when it is valid UTF-8 (and not empty), else none.
std::optional<std::string> folder_name_text(const fs::path& persona_dir);

// The persona id of a folder: its name (folder_name_text), or the default persona's id when the
// name is empty or not valid UTF-8.
std::string persona_id_of(const fs::path& persona_dir);

struct PersonaScope {
  fs::path root;
  std::string id;
};

// The data root (the folder itself when it has no grandparent) and the persona id (the folder
// name, or "vela" when it is not valid UTF-8).
PersonaScope persona_root_and_id(const fs::path& persona_dir);

// The folder's persona as the Telegram bridge takes it: the data root and id above, and the folder.
telegram::BridgePersona bridge_persona_of(const fs::path& persona_dir);

}  // namespace tolva::shell
