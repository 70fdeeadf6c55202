// The batch of one poll, message by message.
#include "telegram/update_batch.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/time_format.h"
#include "common/unicode.h"
#include "harness/bot_token.h"
#include "telegram/bridge_journal.h"
#include "telegram/control_tags.h"
#include "telegram/pending_actions.h"
#include "telegram/state_merge.h"
#include "topics/topics.h"

namespace tolva::telegram {

namespace {

constexpr std::chrono::milliseconds kReplyAfterQuit{3'000};

// The state a batch works on and what it needs at every message.
struct BatchRun {
  const UpdateBatch& batch;
  const TurnRunner& runner;
  const BridgeServices& services;
  TelegramRuntimeState& state;
  std::vector<TelegramTurnOutcome>& outcomes;
  // The settings and token the current message is served under.
  TelegramConfig config;
  std::string token;
  // The state as last stored by the batch; each save stores the changes since.
  TelegramRuntimeState saved;

  const Clock& clock() const { return *services.clock; }

  // Stores what the batch handled up to `last_update_id`, when that changed anything.
  void store_handled(int64_t last_update_id) {
    TelegramRuntimeState handled = state;
    handled.last_update_id = last_update_id;
    if (handled == saved) return;
    (void)save_poll_changes(batch.persona, batch.token, changes_between(saved, handled), clock());
    saved = std::move(handled);
  }

  // A reply due once the program quits (a turn that ended meanwhile) still goes, within a short
  // limit in place of the quit, so an answer that is ready reaches the chat unless Telegram is
  // silent; one under way when the quit comes ends with it.
  Status reply(int64_t chat_id, std::string_view text) const {
    BotApiLimits limits = services.limits;
    if (batch.stop.stop_requested()) {
      limits.stop = {};
      limits.connect_timeout = std::min(limits.connect_timeout, kReplyAfterQuit);
      limits.call_timeout = std::min(limits.call_timeout, kReplyAfterQuit);
    }
    return send_message(config.api_base, token, chat_id, text, limits);
  }
};

// A sender the owner named, or, while none is named (the window names none), one whose own chat
// with the bot is listed: Telegram gives a private chat its user's id. Without that, any member of
// a listed group could send the owner's files and mail.
bool may_approve(const TelegramConfig& config, const TelegramIncomingMessage& message) {
  if (!message.from_id) return false;
  const auto& named = config.allowed_user_ids.empty() ? config.allowed_chat_ids : config.allowed_user_ids;
  return std::find(named.begin(), named.end(), *message.from_id) != named.end();
}

void mark_resolved(TelegramRuntimeState& state, const ResolvedAction& resolved) {
  for (TelegramPendingAction& action : state.pending_actions) {
    if (action.id == resolved.id && action.status == PendingActionStatus::pending) action.status = resolved.status;
  }
}

// None when the action failed once the program quits: the quit cut it (its mail dialogue ends at
// the batch's stop, as the window's does), so nothing is replied and the action stays pending.
std::optional<std::string> confirmation_reply(BatchRun& run, const TelegramIncomingMessage& message,
                                              const ConfirmCommand& command) {
  // Sending needs an approver (may_approve); cancelling is open to every allowed chat.
  if (command.approve && !may_approve(run.config, message)) return std::string(kApproverOnly);
  std::string code;
  if (command.code) {
    code = *command.code;
  } else {
    auto single = find_single_pending_id(run.state, message.chat_id);
    if (!single) return single.error();
    code = *single;
  }
  auto resolved = resolve_pending_action(run.batch.persona, run.config, run.token, ActionCode{code},
                                         command.approve, run.services);
  if (!resolved && run.batch.stop.stop_requested()) return std::nullopt;
  if (!resolved) return "Не удалось выполнить: " + resolved.error();
  mark_resolved(run.state, *resolved);
  return resolved->message;
}

std::string status_reply(const BatchRun& run, int64_t chat_id) {
  return "На связи (персона: " + run.batch.persona.id + ", тема #" + std::to_string(run.batch.active_topic_no) +
         ", ожидает подтверждения: " + std::to_string(open_actions(run.state, chat_id).size()) +
         "). Напишите поручение — выполню на Вашем компьютере.";
}

std::string topics_reply(const BatchRun& run) {
  // The tabs live in memory.db, which is there only while a session holds the memory open;
  // listing them otherwise would create an empty database beside the sealed one.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(run.batch.persona.folder / "memory.db", ec)) return "Активна основная тема #1.";
  auto tabs = topics::list_topics(run.batch.persona.folder, run.batch.session_ref, run.batch.active_topic_no);
  if (!tabs || tabs->empty()) return "Активна основная тема #1.";
  std::string lines;
  for (const topics::TopicTab& tab : *tabs) {
    if (!lines.empty()) lines += "\n";
    lines += std::string(tab.topic_no == run.batch.active_topic_no ? "●" : "○") + " #" + std::to_string(tab.topic_no) +
             " — " + tab.title;
  }
  return lines;
}

// The reply to one of the bridge's own commands, or none for any other text.
std::optional<std::string> command_reply(const BatchRun& run, const TelegramIncomingMessage& message) {
  const std::string word = uni::ascii_lower(uni::trim(message.text));
  if (word == "/start" || word == "/status" || word == "статус") return status_reply(run, message.chat_id);
  if (word == "/topics" || word == "темы") return topics_reply(run);
  return std::nullopt;
}

// The answer as the chat reads it, with the offers of what the turn asked to send.
std::string turn_reply(BatchRun& run, int64_t chat_id, const TurnAnswer& turn) {
  std::string reply = strip_control_tags_for_telegram(turn.answer);
  std::vector<std::string> offers;
  const std::vector<FileRequest> requests =
      turn.from_memory_only ? std::vector<FileRequest>() : extract_tg_file_requests(turn.answer);
  for (const FileRequest& request : requests) {
    offers.push_back(offer_file(run.state, chat_id, request, run.clock(), run.services.random));
  }
  for (const mail::MailDraft& draft : turn.new_drafts) {
    offers.push_back(offer_mail_draft(run.state, chat_id, draft, run.clock(), run.services.random));
  }
  if (!offers.empty()) {
    if (!reply.empty()) reply += "\n\n";
    for (size_t i = 0; i < offers.size(); ++i) reply += (i ? "\n" : "") + offers[i];
  }
  if (reply.empty()) reply = std::string(kDoneReply);
  return reply;
}

// False when the turn was cut by the program quitting: it failed once the stop was asked. Such a
// failure is the quit's, not the turn's, so nothing is sent and nothing recorded.
bool run_turn(BatchRun& run, const TelegramIncomingMessage& message) {
  const UpdateBatch& batch = run.batch;
  send_chat_action(run.config.api_base, run.token, message.chat_id, "typing", run.services.limits);
  // The quit cut the "typing" call: the turn is not begun.
  if (batch.stop.stop_requested()) return false;
  auto turn = run.runner(message.text);
  if (!turn && batch.stop.stop_requested()) return false;
  if (!turn) {
    const std::string reason = harness::redact_bot_token(turn.error(), run.token);
    run.state.last_error = reason;
    (void)run.reply(message.chat_id, "Ошибка выполнения на ПК: " + reason);
    return true;
  }
  const std::string reply = turn_reply(run, message.chat_id, *turn);
  if (auto sent = run.reply(message.chat_id, reply); sent) {
    run.state.last_error.reset();
  } else {
    run.state.last_error = harness::redact_bot_token(sent.error(), run.token);
  }
  run.outcomes.push_back(TelegramTurnOutcome{message.chat_id, message.text, reply});
  return true;
}

enum class Handled { without_turn, turn, cut_by_quit };

Handled handle_message(BatchRun& run, const TelegramIncomingMessage& message) {
  TelegramRuntimeState& state = run.state;
  const int64_t offset_before = state.last_update_id;
  state.last_update_id = std::max(state.last_update_id, message.update_id);
  if (!is_authorized(run.config, message)) {
    add_saturating(state.rejected_count);
    state.last_seen_unauthorized_chat_id = message.chat_id;
    record_tg_journal(run.batch.persona.folder, "telegram.unauthorized_drop",
                      "chat_id=" + std::to_string(message.chat_id), false, "чужой chat_id отклонён без ответа",
                      run.clock(), run.services.random);
    return Handled::without_turn;
  }
  if (message.text.empty()) return Handled::without_turn;
  Handled handled = Handled::without_turn;
  if (auto command = parse_confirm_command(message.text)) {
    if (auto reply = confirmation_reply(run, message, *command)) {
      (void)run.reply(message.chat_id, *reply);
    } else {
      handled = Handled::cut_by_quit;
    }
  } else if (auto answer = command_reply(run, message)) {
    (void)run.reply(message.chat_id, *answer);
  } else {
    // A turn is slow and may be cut by a kill: what came before it is stored first, so a restart
    // neither approves, replies nor journals it again; this message stays unpassed until answered.
    run.store_handled(offset_before);
    handled = run_turn(run, message) ? Handled::turn : Handled::cut_by_quit;
  }
  if (handled == Handled::cut_by_quit) {
    // As if never polled: the next start gets the message again from Telegram and answers it once.
    state.last_update_id = offset_before;
    return handled;
  }
  add_saturating(state.processed_count);
  return handled;
}

// The batch's services with every exchange ending at the quit: a silent Bot API would otherwise
// hold the program's end for each call's whole limit (a long reply has several), and a mail
// server that drips its replies, each byte within the read limit, for good.
BridgeServices stopping_at(const BridgeServices& services, const std::stop_token& stop) {
  BridgeServices stopping = services;
  stopping.limits.stop = stop;
  stopping.mail.transport.stop = stop;
  return stopping;
}

}  // namespace

BatchResult process_updates_batch(const UpdateBatch& batch, const TurnRunner& runner, const BridgeServices& given) {
  const BridgeServices services = stopping_at(given, batch.stop);
  BatchResult result;
  const TelegramRuntimeState before = load_state(batch.persona.folder);
  result.state = before;
  BatchRun run{batch, runner, services, result.state, result.outcomes, batch.config, batch.token, before};
  for (size_t i = 0; i < batch.messages.size() && !batch.stop.stop_requested(); ++i) {
    if (i > 0 && batch.settings_now) {
      std::optional<ServedSettings> now = batch.settings_now();
      if (!now) break;
      run.config = std::move(now->config);
      run.token = std::move(now->token);
    }
    // A turn is slow and may act on the computer: what it answered is stored before the next
    // message, so a program stopped later in the batch does not run it again after a restart.
    const bool turned = handle_message(run, batch.messages[i]) == Handled::turn;
    if (!turned || i + 1 == batch.messages.size()) continue;
    run.store_handled(result.state.last_update_id);
  }
  result.state.last_poll_at = rfc3339_utc_exact(services.clock->now());
  (void)save_poll_changes(batch.persona, batch.token, changes_between(run.saved, result.state), *services.clock);
  return result;
}

}  // namespace tolva::telegram
