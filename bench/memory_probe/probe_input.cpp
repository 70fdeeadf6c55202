// Reading the probe's input file with nlohmann::json, without exceptions: a malformed file is an
// error value with the path of the field at fault.
#include "probe_input.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/time_format.h"

namespace tolva::probe {

namespace {

using nlohmann::json;

// The author role and kind that a conversation gives its assistant's answers.
constexpr std::string_view kAnswerRole = "ivra";
constexpr std::string_view kAnswerKind = "say";
constexpr std::string_view kQuestionKind = "question";

// A missing field and a field of another type give the same error. The type is tested before get,
// which would throw on a mismatch. An empty string passes.
Result<std::string> text_field(const json& object, const char* name, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return fail(where + "." + name + ": ожидалась строка");
  return it->get<std::string>();
}

// Only the array itself is checked here; its elements are returned as copies in file order, and
// the caller checks each one. An empty array is accepted.
Result<std::vector<json>> array_field(const json& object, const char* name, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return fail(where + "." + name + ": ожидался массив");
  return it->get<std::vector<json>>();
}

// Stops at the first wrong field, in the order session, time, turns, so the error names one place.
// A session without turns is accepted.
Result<ProbeSession> read_session(const json& value, const std::string& where) {
  if (!value.is_object()) return fail(where + ": ожидался объект");
  ProbeSession s;
  TOLVA_TRY_ASSIGN(auto name, text_field(value, "session", where));
  auto time = text_field(value, "time", where);
  if (!time) return fail(time.error());
  // The parsed value is used only as a check: the session keeps the original text, and
  // session_turns parses it again.
  if (!parse_rfc3339(*time)) return fail(where + ".time: не время RFC 3339: " + *time);
  TOLVA_TRY_ASSIGN(auto turns, array_field(value, "turns", where));
  s.session = std::move(name);
  s.time = std::move(*time);
  for (size_t i = 0; i < turns.size(); ++i) {
    // The second turn of the first session gets "$.sessions[0].turns[1]", and text_field adds the
    // field name to that.
    const std::string at = where + ".turns[" + std::to_string(i) + "]";
    const json& t = (turns)[i];
    if (!t.is_object()) return fail(at + ": ожидался объект");
    ProbeTurn turn;
    // The first item spells out std::pair so that the list's element type can be deduced; the
    // braced items after it convert to that type. The pointers refer to this iteration's turn, so
    // the fields must be filled before it is moved away.
    for (auto [field, target] : {std::pair{"ref", &turn.ref}, {"role", &turn.role}, {"text", &turn.text}}) {
      TOLVA_TRY_ASSIGN(auto v, text_field(t, field, at));
      *target = std::move(v);
    }
    // session_turns relies on this check, because it treats every role other than "user" as the
    // assistant.
    if (turn.role != "user" && turn.role != "assistant") return fail(at + ".role: ожидалось \"user\" или \"assistant\"");
    s.turns.push_back(std::move(turn));
  }
  return s;
}

Result<ProbeQuery> read_query(const json& value, const std::string& where) {
  if (!value.is_object()) return fail(where + ": ожидался объект");
  ProbeQuery q;
  TOLVA_TRY_ASSIGN(auto id, text_field(value, "id", where));
  TOLVA_TRY_ASSIGN(auto text, text_field(value, "text", where));
  q.id = std::move(id);
  q.text = std::move(text);
  // A key that is present must hold a string, so an explicit null is an error and not the same as
  // leaving it out. The text is not checked to be a time.
  if (value.contains("now")) {
    TOLVA_TRY_ASSIGN(auto now, text_field(value, "now", where));
    q.now = std::move(now);
  }
  if (value.contains("evidence")) {
    TOLVA_TRY_ASSIGN(auto refs, array_field(value, "evidence", where));
    // Created before the loop so that an empty array stays distinct from an absent key, and
    // probe_input_json can write it back as one.
    q.evidence.emplace();
    for (const auto& r : refs) {
      if (!r.is_string()) return fail(where + ".evidence: ожидались строки");
      q.evidence->push_back(r.get<std::string>());
    }
  }
  return q;
}

}  // namespace

Result<ProbeInput> parse_probe_input(std::string_view text) {
  // The last argument turns exceptions off: malformed text yields a discarded value, which must be
  // tested before the root is used.
  json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) return fail("входной файл: не JSON");
  if (!root.is_object()) return fail("входной файл: ожидался объект");
  ProbeInput input;
  auto sessions = array_field(root, "sessions", "$");
  if (!sessions) return fail(sessions.error());
  for (size_t i = 0; i < sessions->size(); ++i) {
    TOLVA_TRY_ASSIGN(auto s, read_session((*sessions)[i], "$.sessions[" + std::to_string(i) + "]"));
    input.sessions.push_back(std::move(s));
  }
  auto queries = array_field(root, "queries", "$");
  if (!queries) return fail(queries.error());
  for (size_t i = 0; i < queries->size(); ++i) {
    TOLVA_TRY_ASSIGN(auto q, read_query((*queries)[i], "$.queries[" + std::to_string(i) + "]"));
    input.queries.push_back(std::move(q));
  }
  return input;
}

// Uses ordered_json to keep keys in insertion order, where plain json would sort them. dump throws
// on text that is not valid UTF-8; strings read by parse_probe_input have already passed the
// parser's own UTF-8 check.
std::string probe_input_json(const ProbeInput& input) {
  nlohmann::ordered_json root;
  root["sessions"] = nlohmann::ordered_json::array();
  for (const auto& s : input.sessions) {
    nlohmann::ordered_json session;
    session["session"] = s.session;
    session["time"] = s.time;
    session["turns"] = nlohmann::ordered_json::array();
    for (const auto& t : s.turns) session["turns"].push_back({{"ref", t.ref}, {"role", t.role}, {"text", t.text}});
    root["sessions"].push_back(std::move(session));
  }
  root["queries"] = nlohmann::ordered_json::array();
  for (const auto& q : input.queries) {
    nlohmann::ordered_json query;
    query["id"] = q.id;
    query["text"] = q.text;
    // Absent values are left out, not written as null, which read_query would reject.
    if (q.now) query["now"] = *q.now;
    if (q.evidence) query["evidence"] = *q.evidence;
    root["queries"].push_back(std::move(query));
  }
  return root.dump() + "\n";
}

Result<std::vector<vemora::RawTurn>> session_turns(const ProbeSession& session) {
  auto start = parse_rfc3339(session.time);
  if (!start) return fail("сессия " + session.session + ": не время RFC 3339: " + session.time);
  std::vector<vemora::RawTurn> out;
  for (size_t i = 0; i < session.turns.size(); ++i) {
    const ProbeTurn& t = session.turns[i];
    vemora::RawTurn raw;
    raw.source_ref = t.ref;
    raw.channel = "core";
    const bool user = t.role == "user";
    raw.kind = std::string(user ? kQuestionKind : kAnswerKind);
    raw.author_role = std::string(user ? std::string_view("user") : kAnswerRole);
    raw.session_ref = session.session;
    // The index serves as the offset in seconds, so stamps follow turn order: with a start of
    // 10:00:00, the third turn is at 10:00:02.
    raw.at = utc_stamp(*start + std::chrono::seconds(static_cast<int64_t>(i)));
    raw.text = t.text;
    out.push_back(std::move(raw));
  }
  return out;
}

}  // namespace tolva::probe
