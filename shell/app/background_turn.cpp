// The busy flag and the session of a turn beside the window.
#include "app/background_turn.h"

#include <string>
#include <thread>

namespace tolva::shell {

namespace {

Result<SessionPtr> open_session(const std::filesystem::path& dir, const Clock& clock) {
  TOLVA_TRY_ASSIGN(session::Session opened, session::Session::open(dir, clock));
  return std::make_unique<session::Session>(std::move(opened));
}

}  // namespace

TurnBusyFlag::~TurnBusyFlag() {
  if (held_) flag_->store(false);
}

bool TurnBusyFlag::take(std::chrono::milliseconds wait, std::chrono::milliseconds poll, const std::stop_token& stop) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (stop.stop_requested()) return false;
    bool idle = false;
    if (flag_->compare_exchange_strong(idle, true)) return held_ = true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

Result<SessionLease> borrow_shared_session(const ShellState& state, const std::filesystem::path& dir,
                                           std::chrono::nanoseconds wait, std::string_view persona_changed,
                                           const std::stop_token& stop, const Clock& clock) {
  auto lease = take_session_wait_inner(state.session, state.session_busy, wait, stop);
  // A session taken from the slot goes back with the lease.
  if (stop.stop_requested()) return fail(std::string(kNoSessionAtQuit));
  if (!lease) {
    TOLVA_TRY_ASSIGN(SessionPtr aside, open_session(dir, clock));
    return SessionLease::opened_aside(state.session, state.session_busy, std::move(aside));
  }
  if (!lease->has_session()) {
    TOLVA_TRY_ASSIGN(SessionPtr fresh, open_session(dir, clock));
    lease->put(std::move(fresh));
  } else if (lease->get()->root != dir) {
    // The owner switched persona after this turn was asked for: the new persona's session goes
    // back untouched.
    return fail(std::string(persona_changed));
  }
  return std::move(*lease);
}

}  // namespace tolva::shell
