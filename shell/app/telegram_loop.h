// The Telegram bridge loop: one thread that, for the active persona, long-polls the Bot API,
// hands each batch of messages to the batch handling with the Telegram turn runner, and tells
// the window of every served turn and of the new status ("telegram_turn", "telegram_status"; both
// only while the batch's persona is still the active one).
// Every pass reads the persona, its settings and its token afresh, so a switch or a save takes
// effect at the next pass; the Telegram wake signal cuts a wait short. The loop saves only
// merges of its own changes, and polls past what it handled even when such a save failed. TelegramBridge owns the thread: its end stops the loop (a waiting
// poll ends within a second, a running turn is waited for) and joins it. The program's quit (the
// provider pool shutting down) stops the loop and ends a running turn (QuitLink).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "app/quit_link.h"
#include "app/shell_state.h"
#include "app/telegram_runner.h"
#include "app/turn_callbacks.h"
#include "common/result.h"
#include "telegram/resolve_action.h"

namespace tolva::shell {

inline constexpr std::string_view kSpawnFailed = "failed to spawn thread";

struct BridgeLoopSettings {
  std::chrono::milliseconds disabled_wait{30'000};  // between passes while the bridge is off
  std::chrono::milliseconds error_backoff{6'000};   // after a failed poll
  // A poll that brought no update at all and was answered sooner than this is followed by a wait
  // for the rest of it, so a Bot API that answers at once with nothing (no long poll) is not polled
  // in a tight loop. Telegram holds an empty poll for at least a second, so it never waits here; a
  // poll that passed updates without a message is followed by the next at once.
  std::chrono::milliseconds empty_poll_floor{1'000};
  RunnerSettings runner;
  telegram::BridgeServices services;  // claims: the state's, set by start
};

class TelegramBridge;

// Starts the loop's thread; kSpawnFailed when the system refuses one.
Result<std::unique_ptr<TelegramBridge>> spawn_telegram_bridge_loop(ShellState state, TurnEmitter emit,
                                                                   BridgeLoopSettings settings = {});

class TelegramBridge {
 public:
  TelegramBridge(const TelegramBridge&) = delete;
  TelegramBridge& operator=(const TelegramBridge&) = delete;
  ~TelegramBridge();

 private:
  friend Result<std::unique_ptr<TelegramBridge>> spawn_telegram_bridge_loop(ShellState, TurnEmitter,
                                                                            BridgeLoopSettings);
  TelegramBridge() = default;
  std::jthread thread_;
  std::optional<QuitLink> quit_link_;  // set once the thread runs
};

}  // namespace tolva::shell
