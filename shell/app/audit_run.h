// The web view audit's run: on a thread of its own it waits for the page in the window "main" to
// boot, readies it, then for each case resizes the window, runs the case's scripts in the page,
// measures it, takes a PNG snapshot, and at the end writes report.json and asks the application
// to exit: 0 when every case passed (or there were none), 2 otherwise and when the page never
// booted, 1 without a main window. Scripts, resizes and snapshots are queued to the window's
// event loop; the audit thread only sleeps and waits on the AuditSync and the snapshot slot.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/audit_request.h"
#include "app/audit_sync.h"
#include "platform/window_shell.h"

namespace tolva::shell {

using std::chrono::milliseconds;

// The audit's pacing and time limits.
struct AuditTiming {
  milliseconds boot_limit{15'000};
  milliseconds pause{120};  // between boot probes and after each resize
  milliseconds boot_probe{2'000};
  milliseconds prepare{5'000};
  milliseconds size_probe{4'000};
  milliseconds step{6'000};  // the setup and the checks of a case
  milliseconds snapshot{10'000};
};

// One audit over the window; answers the exit code (what it prints goes to `err`). The window's
// "main" must exist. Returns early, with 2, when `stop` is requested.
int run_audit(WindowShell& window, const AuditSpec& spec, AuditSync& sync, const AuditTiming& timing,
              std::stop_token stop, std::ostream& err);

// The audit thread: started over the window (called on the window's thread, once the window is
// open), it runs the audit and ends with the window's exit request. Going away asks the thread
// to stop and waits for it; a run stopped that way still requests exit code 2.
class AuditRunner {
 public:
  AuditRunner(WindowShell& window, AuditSpec spec, std::shared_ptr<AuditSync> sync, AuditTiming timing = {});

 private:
  std::jthread thread_;
};

}  // namespace tolva::shell
