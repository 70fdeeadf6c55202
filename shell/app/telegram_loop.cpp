// The bridge loop's passes.
#include "app/telegram_loop.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "app/key_scope.h"
#include "common/time_format.h"
#include "harness/bot_token.h"
#include "telegram/bot_token_store.h"
#include "telegram/bridge_config.h"
#include "telegram/bridge_status.h"
#include "telegram/runtime_state.h"
#include "telegram/state_merge.h"
#include "telegram/update_batch.h"

namespace tolva::shell {

namespace {

using nlohmann::ordered_json;

// The offset that passes every update up to `last`; a stored number at the largest value (a
// hand-edited file) is polled again instead of overflowing.
int64_t offset_after(int64_t last) {
  if (last < 1) return 0;
  return last == std::numeric_limits<int64_t>::max() ? last : last + 1;
}

// What the bridge serves the bot of `token` under now: none once the bridge is off, or its stored
// token is gone or names another bot. A new secret of the same bot comes back with the settings.
std::optional<telegram::ServedSettings> serving_now(const telegram::BridgePersona& persona, const std::string& token) {
  telegram::TelegramConfig config = telegram::load_config(persona.folder);
  std::optional<std::string> stored = telegram::read_bot_token(persona.root, persona.id);
  if (!config.enabled || !stored || !telegram::same_bot(*stored, token)) return std::nullopt;
  return telegram::ServedSettings{std::move(config), std::move(*stored)};
}

// The last update this run handled for a persona's bot. The stored offset lags behind it when a
// save failed (a full disk, a folder gone read-only): polled from there, Telegram would hand the
// same messages back and the loop would run and answer them again on every pass.
struct Handled {
  fs::path folder;
  std::string token;
  int64_t last_update_id = 0;
};

struct Loop {
  ShellState state;
  TurnEmitter emit;
  BridgeLoopSettings settings;
  std::stop_token turns_stop;  // asked by the quit
  mutable std::optional<Handled> handled;  // the loop's thread only

  // The stored offset, or what this run handled for the same persona and bot when that is later.
  int64_t last_handled(const fs::path& folder, const std::string& token) const {
    const int64_t stored = telegram::load_state(folder).last_update_id;
    if (!handled || handled->folder != folder || !telegram::same_bot(handled->token, token)) return stored;
    return std::max(stored, handled->last_update_id);
  }
  void remember_handled(const fs::path& folder, const std::string& token, int64_t last_update_id) const {
    handled = Handled{folder, token, last_update_id};
  }

  uint64_t wake_count() const {
    std::lock_guard lock(state.telegram_wake->mutex);
    return state.telegram_wake->count;
  }

  // Waits until a wake newer than `seen`, a stop request or the end of `limit`. A wake given
  // since the pass began counts, so a save made while the pass read the settings is not missed.
  void wait_for_wake(uint64_t seen, std::chrono::milliseconds limit, const std::stop_token& stop) const {
    WakeSignal& signal = *state.telegram_wake;
    std::unique_lock lock(signal.mutex);
    signal.changed.wait_for(lock, limit, [&] { return signal.count != seen || stop.stop_requested(); });
  }

  void emit_batch(const telegram::BridgePersona& persona, const telegram::BatchResult& result) const {
    // The window shows the active persona's conversation and settings: once it switched away
    // during the poll or the batch, this persona's turns would join the other's conversation and
    // its status would fill the other's settings, which the next save would store there.
    if (!window_shows(*state.persona_dir, persona.folder)) return;
    for (const telegram::TelegramTurnOutcome& outcome : result.outcomes) {
      (*emit)(ordered_json{{"t", "telegram_turn"}, {"chatId", outcome.chat_id}, {"user", outcome.user_text},
                           {"answer", outcome.answer}});
    }
    (*emit)(ordered_json{{"t", "telegram_status"}, {"status", telegram::status_json(telegram::status_info(persona))}});
  }

  // The last update the batch handled.
  int64_t serve(const telegram::BridgePersona& persona, const telegram::TelegramConfig& config,
                const std::string& token, std::vector<telegram::TelegramIncomingMessage> messages,
                const std::stop_token& stop) const {
    // The topic of the session in the slot, or the main topic while the slot is empty.
    SessionTab tab = peek_tab(*state.session, EmptySlotTab::opening);
    telegram::UpdateBatch batch{
        persona, config, token, std::move(messages), tab.topic_no, std::move(tab.session_ref), stop};
    // A turn may run for minutes: each later message is served under the settings of its time.
    batch.settings_now = [&persona, &token] { return serving_now(persona, token); };
    // The turns end at the quit, which asks the loop's stop first (QuitLink): a turn that fails
    // once the stop is asked was cut by the quit, and the batch leaves its message for the next start.
    RunnerSettings runner_settings = settings.runner;
    runner_settings.stop = turns_stop;
    const telegram::TurnRunner runner = [this, &persona, runner_settings](std::string_view text) {
      return run_telegram_turn(state, emit, persona, text, runner_settings);
    };
    const telegram::BatchResult result = telegram::process_updates_batch(batch, runner, settings.services);
    emit_batch(persona, result);
    return result.state.last_update_id;
  }

  void pass(const std::stop_token& stop) const {
    const uint64_t seen = wake_count();
    const fs::path folder = state.persona_dir->get();
    const telegram::BridgePersona persona = bridge_persona_of(folder);
    const telegram::TelegramConfig config = telegram::load_config(folder);
    const std::optional<std::string> token = telegram::read_bot_token(persona.root, persona.id);
    if (!config.enabled || !token) {
      wait_for_wake(seen, settings.disabled_wait, stop);
      return;
    }
    const int64_t last = last_handled(folder, *token);
    telegram::BotApiLimits limits = settings.services.limits;
    limits.stop = stop;
    const auto asked = std::chrono::steady_clock::now();
    auto polled = telegram::get_updates(config.api_base, *token, offset_after(last), config.poll_timeout_secs, limits);
    if (stop.stop_requested()) return;
    // The settings may have been saved during the long poll: what it brought in is served under
    // them, and not at all once the bridge is off or serves another bot. Left unseen, it waits
    // at Telegram as it would for a bridge that is off.
    std::optional<telegram::ServedSettings> now = serving_now(persona, *token);
    if (!now) return;
    const Clock& clock = *settings.services.clock;
    if (!polled) {
      telegram::StateChanges failed;
      failed.last_error = harness::redact_bot_token(polled.error(), *token);
      (void)telegram::save_changes(folder, failed, clock);
      wait_for_wake(seen, settings.error_backoff, stop);
      return;
    }
    if (polled->messages.empty()) {
      telegram::StateChanges changes;
      // Updates that held no message are passed too, so the next poll does not get them again.
      const bool skipped = polled->last_update_id && *polled->last_update_id > last;
      if (skipped) changes.last_update_id = *polled->last_update_id;
      const bool recovered = telegram::load_state(folder).last_error.has_value();
      if (recovered) {
        changes.last_error = std::optional<std::string>();
        changes.last_poll_at = rfc3339_utc_exact(clock.now());
      }
      if (skipped || recovered) (void)telegram::save_poll_changes(persona, *token, changes, clock);
      if (skipped) remember_handled(folder, *token, *polled->last_update_id);
      const auto took = std::chrono::steady_clock::now() - asked;
      if (!skipped && took < settings.empty_poll_floor) {
        wait_for_wake(seen, std::chrono::ceil<std::chrono::milliseconds>(settings.empty_poll_floor - took), stop);
      }
      return;
    }
    const int64_t served = serve(persona, now->config, now->token, std::move(polled->messages), stop);
    remember_handled(folder, *token, served);
  }

  void run(const std::stop_token& stop) const {
    // A stop request wakes a waiting pass at once.
    std::stop_callback on_stop(stop, [signal = state.telegram_wake] { notify_wake(*signal); });
    while (!stop.stop_requested()) pass(stop);
  }
};

}  // namespace

Result<std::unique_ptr<TelegramBridge>> spawn_telegram_bridge_loop(ShellState state, TurnEmitter emit,
                                                                   BridgeLoopSettings settings) {
  settings.services.claims = state.telegram_claims;
  std::unique_ptr<TelegramBridge> bridge(new TelegramBridge());
  std::stop_source turns;
  auto loop =
      std::make_shared<const Loop>(Loop{std::move(state), std::move(emit), std::move(settings), turns.get_token()});
  try {
    bridge->thread_ = std::jthread([loop](std::stop_token stop) { loop->run(stop); });
  } catch (const std::system_error&) {
    return fail(std::string(kSpawnFailed));
  }
  bridge->quit_link_.emplace(*loop->state.provider_pool, bridge->thread_.get_stop_source(), loop->state.telegram_wake,
                             std::move(turns));
  return bridge;
}

TelegramBridge::~TelegramBridge() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tolva::shell
