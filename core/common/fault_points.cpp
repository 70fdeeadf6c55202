// The crash-test hook of the file work.
#include "common/fault_points.h"

#include <atomic>
#include <string>

namespace tolva::faults {

namespace {
std::atomic<Hook> g_hook{nullptr};
}

void set_hook(Hook hook) { g_hook.store(hook); }

void reach(std::string_view what, std::string_view name) {
  if (Hook hook = g_hook.load()) hook(std::string(what).append(name));
}

}  // namespace tolva::faults
