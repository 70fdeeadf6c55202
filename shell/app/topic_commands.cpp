// Topic tabs and history for the page.
#include "app/topic_commands.h"

#include <functional>

#include "app/topic_history.h"
#include "session/topic_switch.h"
#include "topics/topics.h"

namespace tolva::shell {

namespace {

// The work of a taking command, on the held session.
using TopicWork = std::function<Result<nlohmann::json>(session::Session& session, const fs::path& folder)>;

// The common path of create, switch and archive: the work runs only with a session in hand, and
// whatever it returns, value or error, is the answer. The refusal text is the caller's, so the
// page reads which action has to wait.
Result<nlohmann::json> with_taken_session(ShellState& state, std::string_view refusal, const TopicWork& work) {
  // Tested before the session is asked for, so a command sent during a reply gets its own refusal
  // text at once instead of waiting for the session.
  if (state.turn_in_flight->load()) return fail(std::string(refusal));
  const fs::path folder = state.persona_dir->get();
  auto lease = take_session(state);
  if (!lease) return fail(lease.error());
  // A lease can be granted on an empty slot. Without this test the dereference below would have no
  // session to point at.
  if (!lease->has_session()) return fail(std::string(kNoSession));
  // The lease puts the session back on every path out of here.
  return work(*lease->get(), folder);
}

// Both lists are converted from ordered to plain JSON, whose objects sort their keys: the answer
// reads activeTopicNo, history, topics whatever the order of the assignments here.
nlohmann::json tab_answer(int64_t active, const std::vector<HistoryMsg>& history,
                          const std::vector<topics::TopicTab>& tabs) {
  nlohmann::json answer;
  answer["activeTopicNo"] = active;
  answer["history"] = nlohmann::json(to_json(history));
  answer["topics"] = nlohmann::json(topics::to_json(tabs));
  return answer;
}

CommandResult list_topics_command(CommandContext& context, const CommandArgs&) {
  return list_topic_tabs(*context.state);
}

CommandResult create_topic_command(CommandContext& context, const CommandArgs& args) {
  // A missing title is passed on as an empty optional, not as an error, unlike in the rename
  // below, where the title is required.
  TOLVA_TRY_ASSIGN(auto title, args.optional<std::string>("title"));
  TOLVA_TRY_ASSIGN(auto answer, create_topic_tab(*context.state, title));
  return nlohmann::ordered_json(answer);
}

CommandResult rename_topic_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(auto topic_no, args.required<int64_t>("topicNo"));
  TOLVA_TRY_ASSIGN(auto title, args.required<std::string>("title"));
  return rename_topic_tab(*context.state, topic_no, title);
}

CommandResult switch_topic_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(auto topic_no, args.required<int64_t>("topicNo"));
  TOLVA_TRY_ASSIGN(auto answer, switch_topic_tab(*context.state, topic_no));
  return nlohmann::ordered_json(answer);
}

CommandResult archive_topic_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(auto topic_no, args.required<int64_t>("topicNo"));
  TOLVA_TRY_ASSIGN(auto answer, archive_topic_tab(*context.state, topic_no));
  return nlohmann::ordered_json(answer);
}

CommandResult history_command(CommandContext& context, const CommandArgs&) { return active_topic_history(*context.state); }

}  // namespace

Result<nlohmann::ordered_json> list_topic_tabs(const ShellState& state) {
  const fs::path folder = state.persona_dir->get();
  // Peeking does not take the session, so the tabs can be listed while a reply is being produced.
  // The peeked tab number tells the list which tab is active.
  const SessionTab peek = peek_tab(*state.session);
  TOLVA_TRY_ASSIGN(auto tabs, topics::list_topics(folder, peek.session_ref, peek.topic_no));
  return topics::to_json(tabs);
}

Result<nlohmann::ordered_json> rename_topic_tab(const ShellState& state, int64_t topic_no, std::string_view title) {
  const fs::path folder = state.persona_dir->get();
  const SessionTab peek = peek_tab(*state.session);
  if (auto renamed = topics::rename_topic(folder, peek.session_ref, topic_no, title); !renamed) {
    return fail(renamed.error());
  }
  // The tabs are read again after the rename, so the answer carries the stored title and the page
  // need not ask for the list separately.
  TOLVA_TRY_ASSIGN(auto tabs, topics::list_topics(folder, peek.session_ref, peek.topic_no));
  return topics::to_json(tabs);
}

nlohmann::ordered_json active_topic_history(const ShellState& state) {
  const fs::path folder = state.persona_dir->get();
  const SessionTab peek = peek_tab(*state.session);
  return to_json(load_history_for_topic_or_journal(folder, peek.session_ref, peek.topic_no));
}

Result<nlohmann::json> create_topic_tab(ShellState& state, const std::optional<std::string>& title) {
  return with_taken_session(state, kReplyBeforeTopicSwitch, [&](session::Session& session, const fs::path& folder)
                                                                 -> Result<nlohmann::json> {
    // The tab has to exist before the session can switch to it, since its number comes from the
    // store. When creation fails, the session stays on the tab it had.
    TOLVA_TRY_ASSIGN(auto tab, topics::create_topic(folder, session.session_ref, title));
    TOLVA_TRY_ASSIGN(auto tabs, session::switch_topic(session, tab.topic_no));
    // The history is empty without a lookup: a tab created a moment ago has no turns. Looking it
    // up could gain nothing.
    return tab_answer(tab.topic_no, {}, tabs);
  });
}

Result<nlohmann::json> switch_topic_tab(ShellState& state, int64_t topic_no) {
  return with_taken_session(state, kReplyBeforeTopicSwitch, [&](session::Session& session, const fs::path& folder)
                                                                 -> Result<nlohmann::json> {
    // The switch comes first, so a refused tab number returns the error before any history is
    // read.
    TOLVA_TRY_ASSIGN(auto tabs, session::switch_topic(session, topic_no));
    return tab_answer(session.topic_no, load_history_for_topic_or_journal(folder, session.session_ref, topic_no),
                      tabs);
  });
}

Result<nlohmann::json> archive_topic_tab(ShellState& state, int64_t topic_no) {
  return with_taken_session(state, kReplyBeforeTopicClose, [&](session::Session& session, const fs::path& folder)
                                                                -> Result<nlohmann::json> {
    // Archiving goes before the switch: when it is refused, the session keeps its active tab and
    // the page gets only the error.
    if (auto closed = topics::archive_topic(folder, session.session_ref, topic_no); !closed) {
      return fail(closed.error());
    }
    // Closing the active tab falls back to tab 1; closing another one leaves the user in place.
    // With tab 3 active, closing 3 gives target 1, while closing 5 gives target 3. In the second
    // case the switch goes to the tab already active and serves to fetch the fresh list.
    const int64_t target = topic_no == session.topic_no ? 1 : session.topic_no;
    TOLVA_TRY_ASSIGN(auto tabs, session::switch_topic(session, target));
    return tab_answer(target, load_history_for_topic_or_journal(folder, session.session_ref, target), tabs);
  });
}

void bind_topic_commands(CommandTable& table) {
  table.bind({"tolva_list_topics", Runs::main, true, "", list_topics_command});
  table.bind({"tolva_create_topic", Runs::main, true, "", create_topic_command});
  table.bind({"tolva_rename_topic", Runs::main, true, "", rename_topic_command});
  table.bind({"tolva_switch_topic", Runs::main, true, "", switch_topic_command});
  table.bind({"tolva_archive_topic", Runs::main, true, "", archive_topic_command});
  table.bind({"tolva_history", Runs::main, true, "", history_command});
}

}  // namespace tolva::shell
