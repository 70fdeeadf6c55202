// Which persona a piece of bridge work is for: its data root (where the key store's slots and
// the quota live), its folder (where the bridge files are) and its id (which names the key store
// slots), taken together from one reading of the active folder so they never disagree, and the
// code of a pending action as its own type so it cannot change places with them. Plain values.
#pragma once

#include <filesystem>
#include <string>

namespace tolva::telegram {

struct BridgePersona {
  std::filesystem::path root;
  std::filesystem::path folder;
  std::string id;
};

// A pending action's code as the owner or the window gave it ("TG-3F9A", any case, maybe with
// blanks around it).
struct ActionCode {
  std::string text;
};

}  // namespace tolva::telegram
