// Choosing, remembering and applying the key-store backend of a run.
#include "keystore/backend_choice.h"

#include <cstdlib>

#include "common/files.h"
#include "common/log.h"
#include "common/platform_paths.h"
#include "common/unicode.h"
#include "keystore/keychain.h"
#include "keystore/keystore.h"

namespace tolva::keystore {

namespace {

// An account no one stores anything under: reading it only asks whether the keychain answers.
constexpr std::string_view kProbeAccount = "tolva-keystore-probe";

std::optional<std::string> remembered_backend(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  std::string value(uni::trim(*text));
  if (value == "os" || value == "dev-file") return value;
  return std::nullopt;
}

}  // namespace

bool keychain_reachable(Keychain& os) {
  auto probe = os.get(kKeychainService, kProbeAccount);
  return probe || probe.error().kind == KeychainErrorKind::NoEntry;
}

BackendChoice choose_backend(const std::optional<std::filesystem::path>& support_folder, Keychain& os) {
  BackendChoice choice;
  const auto file = support_folder ? std::optional(*support_folder / kBackendChoiceFile) : std::nullopt;
  if (file) {
    if (auto known = remembered_backend(*file)) {
      choice.backend = *known;
      choice.remembered = true;
      if (*known == "os" && !keychain_reachable(os)) {
        choice.warning = "the Secret Service does not answer; keys kept there cannot be read until it does "
                         "(TOLVA_KEYSTORE=dev-file selects the private key files instead)";
      }
      return choice;
    }
  }
  choice.backend = keychain_reachable(os) ? "os" : "dev-file";
  if (file) {
    Status saved = create_private_dir(*support_folder);
    if (saved) saved = write_file_atomic(*file, choice.backend + "\n", 0600);
    if (!saved) choice.warning = "key-store choice not remembered in " + file->string() + ": " + saved.error();
  }
  return choice;
}

void select_backend_for_run() {
  if (std::getenv("TOLVA_KEYSTORE") != nullptr) return;
  auto folder = support_dir();
  SecretServiceKeychain os;
  BackendChoice choice = choose_backend(folder ? std::optional(*folder) : std::nullopt, os);
  if (choice.warning) warn("keystore", *choice.warning);
  ::setenv("TOLVA_KEYSTORE", choice.backend.c_str(), 1);
}

}  // namespace tolva::keystore
