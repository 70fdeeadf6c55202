// The crash-test hook of the vault.
#include "vault/fault_points.h"

#include <atomic>

namespace tolva::vault::faults {

namespace {
std::atomic<Hook> g_hook{nullptr};
}

void set_hook(Hook hook) { g_hook.store(hook); }

void reach(std::string_view point) {
  if (Hook hook = g_hook.load()) hook(point);
}

}  // namespace tolva::vault::faults
