// Final full-text messages (a "result", an "assistant" message) add to the answer only while it
// is still empty, so an answer that arrived in streamed pieces is not repeated at the end.
#include "agents/stream_parsers.h"

#include "agents/json_paths.h"
#include "common/unicode.h"

namespace tolva::agents {

using providers::DeltaCallback;
using providers::ObservedModelSlot;

namespace {

using Path = std::initializer_list<std::string_view>;

// The JSON of an output line, white space around it ignored; none for a blank line or one that
// is not JSON, which the Claude and Codex streams skip.
std::optional<json> event_of(std::string_view line) {
  // The returned JSON is a value of its own, while the trimming only narrows the view of the
  // caller's line.
  std::string_view trimmed = uni::trim(line);
  if (trimmed.empty()) return std::nullopt;
  return parse_line(trimmed);
}

// Records the first of the paths that holds text (even a blank one, which the slot ignores).
void record_model(ObservedModelSlot* slot, const json& v, std::initializer_list<Path> paths) {
  // The slot is optional; without one no path is looked up.
  if (!slot) return;
  for (const Path& p : paths) {
    if (auto t = text_at(v, p)) {
      providers::record_observed_model(*slot, *t);
      return;
    }
  }
}

// The first path that holds text wins even when that text is empty, so the fallback serves only
// when none of the paths holds text.
std::string first_text(const json& v, std::initializer_list<Path> paths, std::string_view fallback) {
  for (const Path& p : paths) {
    if (auto t = text_at(v, p)) return std::string(*t);
  }
  return std::string(fallback);
}

// Only a JSON boolean counts: a missing member, the string "true" or the number 1 all give false.
// The type is tested first because get<bool>() throws on other types.
bool is_true(const json& v, std::string_view member) {
  const json* node = value_at(v, {member});
  return node && node->is_boolean() && node->get<bool>();
}

// Empty text is dropped here, so the callback is not called for nothing.
void emit_if_nonempty(const json& v, Path path, const DeltaCallback& cb, std::string& answer) {
  if (auto t = nonempty_text_at(v, path)) emit_piece(*t, cb, answer);
}

// Emits the non-empty "text" of each block while the answer is still empty.
void emit_first_block_text(const json* blocks, bool check_type, const DeltaCallback& cb,
                           std::string& answer) {
  if (!blocks || !blocks->is_array()) return;
  for (const json& block : *blocks) {
    // Emitting a block fills the answer, so this check ends the loop after the first block with
    // text: blocks "", "Hi", "there" add only "Hi".
    if (!answer.empty()) return;
    if (check_type) {
      auto type = text_at(block, {"type"});
      if (!type || *type != "text") continue;
    }
    emit_if_nonempty(block, {"text"}, cb, answer);
  }
}

std::string_view kAgyDefault = "ошибка Antigravity CLI";

Status agy_fail(std::string message) { return fail("Antigravity CLI: " + message); }

// Turns an empty turn into a failure that carries the number of refused actions, so the caller
// learns why there is no answer.
Status agy_denied(size_t count) {
  return agy_fail("пустой ответ при denied_actions (" + std::to_string(count) + ")");
}

// Handles lines marked by "event", whose payload sits under a member named like the event
// ("result", "step_update"); an error keeps its text at the top level. Unlisted events change
// nothing and return ok.
Status agy_event_line(std::string_view event, const json& v, const DeltaCallback& cb,
                      std::string& answer) {
  if (event == "error") return agy_fail(first_text(v, {{"message"}, {"error"}}, kAgyDefault));
  if (event == "result") {
    auto status = text_at(v, {"result", "status"});
    // Only these two exact spellings fail the turn; a missing or different status is read as a
    // normal result.
    if (status && (*status == "FAILED" || *status == "ERROR")) {
      return agy_fail(first_text(v, {{"result", "error"}}, kAgyDefault));
    }
    if (answer.empty()) emit_if_nonempty(v, {"result", "response"}, cb, answer);
    // Checked after the response has had its chance to fill the answer. White space alone counts
    // as no answer here, although it may already have reached the callback.
    if (uni::is_blank(answer)) {
      const json* list = value_at(v, {"result", "denied_actions"});
      // The top-level list is consulted only when the nested one is not an array, so an empty
      // nested array still takes precedence.
      if (!list || !list->is_array()) list = value_at(v, {"denied_actions"});
      if (list && list->is_array() && !list->empty()) return agy_denied(list->size());
    }
    return ok();
  }
  if (event == "step_update") {
    auto step = text_at(v, {"step_update", "step_type"});
    if (step && *step == "agent_response") emit_if_nonempty(v, {"step_update", "text_delta"}, cb, answer);
  }
  return ok();
}

// Handles lines marked by "type", where the fields lie at the top level instead of under a member
// named after the event.
Status agy_type_line(std::string_view type, const json& v, const DeltaCallback& cb,
                     std::string& answer) {
  if (type == "delta" || type == "text_delta" || type == "content_block_delta") {
    auto t = text_at(v, {"delta", "text"});
    // Tried only when "delta"/"text" holds no text; an empty string there already settles the
    // choice and nothing is emitted.
    if (!t) t = text_at(v, {"text"});
    if (t && !t->empty()) emit_piece(*t, cb, answer);
    return ok();
  }
  if (type == "error") return agy_fail(first_text(v, {{"message"}, {"error"}}, kAgyDefault));
  if (type == "result") {
    // For a failed result the "result" text is the error message, so this must return before the
    // code below would emit it as an answer.
    if (is_true(v, "is_error")) return agy_fail(first_text(v, {{"result"}}, kAgyDefault));
    if (answer.empty()) {
      // The first of "result" and "text" that is text, emitted when it is not empty.
      auto t = text_at(v, {"result"});
      if (!t) t = text_at(v, {"text"});
      if (t && !t->empty()) emit_piece(*t, cb, answer);
    }
    const json* list = value_at(v, {"denied_actions"});
    if (uni::is_blank(answer) && list && list->is_array() && !list->empty()) return agy_denied(list->size());
    return ok();
  }
  if (type == "message" || type == "assistant") {
    const json* content = value_at(v, {"content"});
    // A string is the whole message; otherwise the blocks under "message" are read, without asking
    // each for its type.
    if (content && content->is_string()) {
      if (answer.empty()) emit_if_nonempty(v, {"content"}, cb, answer);
    } else {
      emit_first_block_text(value_at(v, {"message", "content"}), false, cb, answer);
    }
  }
  return ok();
}

}  // namespace

// The callback runs before the append, so during the call the answer does not yet hold the piece.
// An empty callback is allowed; the answer still grows.
void emit_piece(std::string_view piece, const DeltaCallback& on_delta, std::string& answer) {
  if (on_delta) on_delta(piece);
  answer.append(piece);
}

// The line feed goes through the callback as a piece of its own, so the streamed pieces joined
// together equal what was appended: "a" followed by "b" gives "a\nb".
void emit_separated(std::string_view piece, const DeltaCallback& on_delta, std::string& answer) {
  if (!answer.empty()) emit_piece("\n", on_delta, answer);
  emit_piece(piece, on_delta, answer);
}

Status parse_claude_stream_line_with_model(std::string_view line, const DeltaCallback& cb,
                                           std::string& answer, ObservedModelSlot* model) {
  auto parsed = event_of(line);
  if (!parsed) return ok();
  const json& v = *parsed;
  // Done before the type is examined, so an untyped line or an error line can still report the
  // model.
  record_model(model, v, {{"model"}, {"message", "model"}});
  auto type = text_at(v, {"type"});
  if (!type) return ok();
  constexpr std::string_view kDefault = "ошибка Claude CLI";
  if (*type == "error") {
    return fail("Claude CLI: " + first_text(v, {{"error", "message"}, {"message"}}, kDefault));
  }
  if (*type == "result") {
    if (is_true(v, "is_error")) return fail("Claude CLI: " + first_text(v, {{"result"}}, kDefault));
    if (answer.empty()) emit_if_nonempty(v, {"result"}, cb, answer);
  } else if (*type == "assistant") {
    // Blocks whose type is not "text" are passed over, even if they have a "text" member.
    emit_first_block_text(value_at(v, {"message", "content"}), true, cb, answer);
  } else if (*type == "stream_event") {
    // These lines wrap the inner event, so its model lies one level deeper than the paths tried
    // above.
    record_model(model, v, {{"event", "message", "model"}});
    auto event_type = text_at(v, {"event", "type"});
    if (event_type && *event_type == "content_block_delta") {
      emit_if_nonempty(v, {"event", "delta", "text"}, cb, answer);
    }
  } else if (*type == "content_block_delta") {
    emit_if_nonempty(v, {"delta", "text"}, cb, answer);
  }
  return ok();
}

Status parse_codex_json_line_with_model(std::string_view line, const DeltaCallback& cb,
                                        std::string& answer, ObservedModelSlot* model) {
  auto parsed = event_of(line);
  if (!parsed) return ok();
  const json& v = *parsed;
  record_model(model, v, {{"model"}, {"msg", "model"}, {"item", "model"}});
  auto type = text_at(v, {"type"});
  if (!type) return ok();
  if (*type == "error" || *type == "turn.failed") {
    return fail("Codex CLI: " +
                first_text(v, {{"message"}, {"error", "message"}}, "ошибка Codex CLI"));
  }
  if (*type == "item.completed") {
    auto item_type = text_at(v, {"item", "type"});
    auto text = nonempty_text_at(v, {"item", "text"});
    // A completed message starts on a new line when the answer already has text; other item types
    // add nothing.
    if (item_type && *item_type == "agent_message" && text) emit_separated(*text, cb, answer);
  } else if (*type == "item.agent_message.delta" || *type == "response.output_text.delta") {
    // Deltas are fragments of one message, so they are joined without a separator.
    emit_if_nonempty(v, {"delta"}, cb, answer);
  }
  return ok();
}

Status parse_agy_stream_line_with_model(std::string_view line, const DeltaCallback& cb,
                                        std::string& answer, ObservedModelSlot* model) {
  // Does not use event_of, which gives the same empty result for a blank line and for plain text;
  // here plain text belongs to the answer.
  std::string_view trimmed = uni::trim(line);
  if (trimmed.empty()) return ok();
  auto parsed = parse_line(trimmed);
  if (!parsed) {
    // Each plain line is separated by a line feed, as the trimming removed its own line end along
    // with any indentation.
    emit_separated(trimmed, cb, answer);
    return ok();
  }
  const json& v = *parsed;
  record_model(model, v, {{"init", "model"}, {"result", "model"}, {"model"}});
  // "event" takes precedence: when it holds text, "type" is not looked at.
  if (auto event = text_at(v, {"event"})) return agy_event_line(*event, v, cb, answer);
  if (auto type = text_at(v, {"type"})) return agy_type_line(*type, v, cb, answer);
  return ok();
}

}  // namespace tolva::agents
