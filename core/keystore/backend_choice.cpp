// Choosing, remembering and applying the key-store backend of a run.
#include "keystore/backend_choice.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <string_view>

#include "common/files.h"
#include "common/log.h"
#include "common/platform_paths.h"
#include "common/unicode.h"
#include "keystore/session_bus.h"

namespace tolva::keystore {

namespace {

// Accepts only the two words that choose_backend can save. An unreadable file and any other
// content, "test-file" included, give nullopt alike, so choose_backend decides afresh and writes
// over the file.
std::optional<std::string> remembered_backend(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  // The choice is saved with a line feed, so "os\n" must be trimmed before it can equal "os".
  std::string value(uni::trim(*text));
  if (value == "os" || value == "dev-file") return value;
  return std::nullopt;
}

}  // namespace

bool secret_service_ready() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || bus[0] == '\0' || std::string_view(bus) == "disabled:") return false;
  GError* error = nullptr;
  GDBusConnection* session_bus = session_bus_within(kSessionBusLimit, &error);
  if (session_bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  g_object_unref(session_bus);
  if (service == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  // A null collection covers both a failed lookup and a missing default collection. The latter may
  // leave `error` null, so the two are released separately.
  const bool ready = collection != nullptr && !secret_collection_get_locked(collection);
  if (collection != nullptr) g_object_unref(collection);
  if (error != nullptr) g_error_free(error);
  g_object_unref(service);
  return ready;
}

BackendChoice choose_backend(const std::optional<std::filesystem::path>& support_folder,
                             const std::function<bool()>& os_ready) {
  BackendChoice choice;
  // Without a support folder `file` stays empty, which skips both the read and the write below.
  const auto file = support_folder ? std::optional(*support_folder / kBackendChoiceFile) : std::nullopt;
  if (file) {
    if (auto known = remembered_backend(*file)) {
      choice.backend = *known;
      choice.remembered = true;
      // A remembered "os" is kept even when the service is down, because switching to "dev-file"
      // would hide the keys already stored there. A remembered "dev-file" returns without calling
      // `os_ready`.
      if (*known == "os" && !os_ready()) {
        choice.warning = "the Secret Service is not ready; keys kept there cannot be read until it is "
                         "(TOLVA_KEYSTORE=dev-file selects the private key files instead)";
      }
      return choice;
    }
  }
  // The fallback is remembered too: a first run without a ready service keeps later runs on
  // "dev-file", even once the service answers.
  choice.backend = os_ready() ? "os" : "dev-file";
  if (file) {
    Status saved = create_private_dir(*support_folder);
    // Runs only if the folder could be made, so `saved` holds the first failure for the warning.
    if (saved) saved = write_file_atomic(*file, choice.backend + "\n", 0600);
    if (!saved) choice.warning = "key-store choice not remembered in " + file->string() + ": " + saved.error();
  }
  return choice;
}

void select_backend_for_run() {
  if (std::getenv("TOLVA_KEYSTORE") != nullptr) return;
  auto folder = support_dir();
  // The probe is passed uncalled, so D-Bus is touched only if the choice depends on it. A failed
  // support_dir becomes nullopt.
  BackendChoice choice = choose_backend(folder ? std::optional(*folder) : std::nullopt, secret_service_ready);
  if (choice.warning) warn("keystore", *choice.warning);
  ::setenv("TOLVA_KEYSTORE", choice.backend.c_str(), 1);
}

}  // namespace tolva::keystore
