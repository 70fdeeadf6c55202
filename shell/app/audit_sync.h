// The meeting point of the web view audit and the page: every script the audit runs in the page
// answers through the command tolva_wkwebview_audit_step under its own sequence number, and the
// audit thread waits here for that number. Safe from any thread; the lock is held only to store
// or take one entry.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/dispatcher.h"

namespace tolva::shell {

class AuditSync {
 public:
  // Stores the payload under the number (replacing an earlier one) and wakes every waiter.
  void store(uint64_t seq, std::string payload);
  // Takes the payload of the number out, waiting for it until the deadline or a stop request.
  std::optional<std::string> take(uint64_t seq, std::chrono::steady_clock::time_point deadline,
                                  std::stop_token stop = {});

 private:
  std::mutex mutex_;
  std::condition_variable_any stored_;
  std::map<uint64_t, std::string> payloads_;
};

// Binds tolva_wkwebview_audit_step (seq, payload): stored only while TOLVA_WKWEBVIEW_AUDIT_SPEC
// is present, dropped otherwise; it answers null either way.
void bind_audit_step_command(CommandTable& table);

}  // namespace tolva::shell
