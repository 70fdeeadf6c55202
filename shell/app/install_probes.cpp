// The installation probes.
#include "app/install_probes.h"

#include <system_error>

#include "common/environment.h"
#include "keystore/keystore.h"
#include "providers/model_catalogue.h"
#include "providers/tool_discovery.h"
#include "session/session.h"

namespace tolva::shell {

namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

Result<persona::Core> probe_core(const fs::path& persona_dir) { return persona::load(persona_dir); }

std::string probe_keystore_label() { return keystore::active_backend_label(); }

bool keystore_chosen(std::string_view label) {
  // A selector that names no backend has a label of its own, yet no key can be read or kept.
  return label.find("не выбран") == std::string_view::npos && keystore::backend_known();
}

size_t count_ready_engines(const fs::path& root, std::string_view persona_id, const BinarySearch& programs) {
  size_t count = 0;
  for (const providers::AvailableModel& model : providers::list_available_models(root, persona_id, programs)) {
    // The offline memory mode is always available, so counting it would make the check pass on
    // a machine with no engine at all.
    if (model.available && model.id != "echo" && model.id != "memory") ++count;
  }
  return count;
}

MemoryProbe probe_memory(const fs::path& persona_dir) {
  MemoryProbe probe;
  probe.database = is_file(persona_dir / "memory.db");
  probe.vault = is_file(persona_dir / "memory.db.vault");
  probe.seal_warning = session::read_vault_seal_warning(persona_dir);
  return probe;
}

bool compressor_found(const BinarySearch& programs) { return providers::rtk_binary(programs).has_value(); }

bool home_listable() {
  auto home = env_text("HOME");
  if (!home || home->empty()) return false;
  std::error_code ec;
  fs::directory_iterator listing(*home, ec);
  return !ec;
}

}  // namespace tolva::shell
