// What the turns that run beside the window (Telegram messages, scheduled jobs) share: the
// turn-busy flag, taken with a bounded wait and held to the end of the turn, and the shared
// session borrowed for one persona folder. Both are used on the turn's own thread; the flag and
// the session are given back on every way out.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string_view>

#include "app/shell_state.h"
#include "common/clock.h"
#include "common/result.h"

namespace tolva::shell {

// Holds the turn-busy flag from a successful take to its own end.
class TurnBusyFlag {
 public:
  explicit TurnBusyFlag(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  TurnBusyFlag(const TurnBusyFlag&) = delete;
  TurnBusyFlag& operator=(const TurnBusyFlag&) = delete;
  ~TurnBusyFlag();

  // Sets the flag from false to true, trying again every `poll` until `wait` has passed or `stop`
  // is asked.
  bool take(std::chrono::milliseconds wait, std::chrono::milliseconds poll, const std::stop_token& stop = {});

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  bool held_ = false;
};

// The session of a turn for `dir`: the slot's, a fresh one when the slot is empty, or one opened
// aside when another holder keeps the slot's past `wait` (it goes back only to an empty, unheld
// slot). A slot session of another folder stays where it was and fails with `persona_changed`.
// Once `stop` is asked (the program quits) the wait ends and no session is opened: the exit
// closes the memory and seals it, and one opened then would open it again beside the seal. That
// fails with kNoSessionAtQuit, which the caller tells in its own words.
Result<SessionLease> borrow_shared_session(const ShellState& state, const std::filesystem::path& dir,
                                           std::chrono::nanoseconds wait, std::string_view persona_changed,
                                           const std::stop_token& stop, const Clock& clock = system_clock());

inline constexpr std::string_view kNoSessionAtQuit = "программа завершает работу — сессия не открыта";

}  // namespace tolva::shell
