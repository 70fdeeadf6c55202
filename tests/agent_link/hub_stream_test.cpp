// The hub's event stream: the event reader's rules line by line, and pulls from a loopback fake
// hub as an event stream and as a JSON document, within the window and the caps.
#include "agent_link/hub_stream.h"

#include <gtest/gtest.h>

#include "agent_link/hub_client.h"
#include "support/error_of.h"
#include "support/fake_http_server.h"

namespace tolva::agent_link {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::FakeHttpServer;
using testing::Reply;

const TimePoint kNow = TimePoint(1741503941000ms);  // 2025-03-09T07:05:41Z

A2aStreamResponse read_lines(uint64_t since, const std::vector<std::string>& lines, StreamCaps caps = {}) {
  ManualClock clock(kNow);
  HubStreamReader reader(since, clock, caps);
  for (const std::string& line : lines) {
    if (!reader.feed(line)) break;
  }
  return std::move(reader).finish();
}

std::string envelope_line(std::string id, std::string summary = "s") {
  return write_envelope(A2aEnvelope{1, std::move(id), "a", "b", "k", std::move(summary), nullptr, "t"});
}

struct Expected {
  std::optional<uint64_t> cursor;
  std::string id;
};

std::vector<Expected> shape(const A2aStreamResponse& r) {
  std::vector<Expected> out;
  for (const auto& item : r.items) out.push_back({item.cursor, item.envelope.id});
  return out;
}

bool operator==(const Expected& a, const Expected& b) { return a.cursor == b.cursor && a.id == b.id; }
void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << (e.cursor ? std::to_string(*e.cursor) : "none") << ", " << e.id << "}";
}

TEST(HubStreamReader, EventRules) {
  const std::string obj_to_b = R"({"from":"a","to":"b"})";
  const std::string unnumbered = "seq-0-806b48ee2b62d78e";  // the first 16 hex digits of its SHA-256
  struct Case {
    std::string name;
    uint64_t since;
    std::vector<std::string> lines;
    std::vector<Expected> items;
    uint64_t next;
  } cases[] = {
      {"hello and nameless events are skipped", 0,
       {"event: a2a.hello\n", "data: " + envelope_line("h") + "\n", "\n", "data: " + envelope_line("x") + "\n", "\n",
        "event: msg\n", "data: " + envelope_line("e") + "\n", "\n"},
       {{std::nullopt, "e"}}, 0},
      {"id line gives the cursor and the default id", 0,
       {"event: msg\n", "id: 7\n", "data: " + obj_to_b + "\n", "\n"}, {{7, "seq-7"}}, 7},
      {"global_seq wins over the id line", 0,
       {"event: msg\n", "id: 7\n", R"(data: {"global_seq":12,"from":"a","to":"b"})" "\n", "\n"}, {{12, "seq-12"}}, 12},
      {"neither gives no cursor and seq-0 with the event's digest", 5,
       {"event: msg\n", "data: " + obj_to_b + "\n", "\n"}, {{std::nullopt, unnumbered}}, 5},
      {"a fraction is no sequence number", 0,
       {"event: msg\n", "id: +3\n", R"(data: {"global_seq":4.0,"from":"a","to":"b"})" "\n", "\n"}, {{3, "seq-3"}}, 3},
      {"positions up to since are dropped", 10,
       {"event: m\n", R"(data: {"global_seq":10,"from":"a","to":"b"})" "\n", "\n", "event: m\n",
        R"(data: {"global_seq":11,"from":"a","to":"b"})" "\n", "\n"},
       {{11, "seq-11"}}, 11},
      {"nothing leaves since as it is", 10, {": comment\n", "retry: 5\n"}, {}, 10},
      {"carriage returns and spaced data", 0,
       {"event: m\r\n", "id: 2\r\n", "data:     " + obj_to_b + "\r\n", "\r\n"}, {{2, "seq-2"}}, 2},
      {"two data lines are joined with a line feed", 0,
       {"event: m\n", "id: 1\n", "data: {\"from\":\"a\",\n", "data: \"to\":\"b\"}\n", "\n"}, {{1, "seq-1"}}, 1},
      {"an event object without to is skipped", 0,
       {"event: m\n", "id: 4\n", R"(data: {"from":"a"})" "\n", "\n"}, {}, 0},
      {"data that is not JSON is skipped", 0, {"event: m\n", "id: 4\n", "data: {oops\n", "\n"}, {}, 0},
      {"field names count only in small letters at the start", 0,
       {"Event: m\n", " event: m\n", "data: " + obj_to_b + "\n", "\n"}, {}, 0},
      {"an event without its closing blank line is lost", 0,
       {"event: m\n", "id: 1\n", "data: " + obj_to_b + "\n", "\n", "event: m\n", "id: 2\n", "data: " + obj_to_b + "\n"},
       {{1, "seq-1"}}, 1},
      // The hub sends that event again at every pull: stopping at it would hold back every event
      // after it for good.
      {"a line that is not UTF-8 costs only its event", 0,
       {"event: m\n", "id: 1\n", "data: " + obj_to_b + "\n", "\n", "event: m\n", "id: 2\n", "data: \xff\n",
        "data: " + obj_to_b + "\n", "\n", "event: m\n", "id: 3\n", "data: " + obj_to_b + "\n", "\n"},
       {{1, "seq-1"}, {3, "seq-3"}}, 3},
      {"also in a field before the data", 0,
       {"event: m\xc3\n", "id: 2\n", "data: " + obj_to_b + "\n", "\n", "event: m\n", "id: 3\n",
        "data: " + obj_to_b + "\n", "\n"},
       {{3, "seq-3"}}, 3},
      {"a comment or other ignored line that is not UTF-8 is ignored all the same", 0,
       {": ping \xa9\n", "event: m\n", "retry: \xff\n", "id: 2\n", "x\xc3\n", "data: " + obj_to_b + "\n", "\n"},
       {{2, "seq-2"}}, 2},
      {"an id line past 64 bits is no id", 0,
       {"event: m\n", "id: 18446744073709551616\n", "data: " + obj_to_b + "\n", "\n"}, {{std::nullopt, unnumbered}}, 0},
  };
  for (const Case& c : cases) {
    A2aStreamResponse r = read_lines(c.since, c.lines);
    EXPECT_EQ(shape(r), c.items) << c.name;
    EXPECT_EQ(r.next_cursor, c.next) << c.name;
  }
}

TEST(HubStreamReader, EventObjectsBecomeEnvelopesWithTheirFallbacks) {
  const std::string text300(300, 'x');
  auto r = read_lines(0, {"event: task.created\n", "id: 9\n",
                          R"(data: {"to":"b","text":"  )" + text300 + R"(","extra":[1]})" "\n", "\n",
                          "event: m\n", R"(data: {"global_seq":3,"id":"given","from":"f","to":"t","kind":"k",)"
                          R"("event":"e","summary":" s ","text":"ignored","created_at":"c"})" "\n", "\n"});
  ASSERT_EQ(r.items.size(), 2u);
  const A2aEnvelope& built = r.items[0].envelope;
  EXPECT_EQ(built.v, 1);
  EXPECT_EQ(built.id, "seq-9");
  EXPECT_EQ(built.from, "unknown");
  EXPECT_EQ(built.to, "b");
  EXPECT_EQ(built.kind, "task");
  EXPECT_EQ(built.summary, std::string(280, 'x'));
  EXPECT_EQ(built.created_at, "2025-03-09T07:05:41+00:00");
  EXPECT_EQ(built.body, nlohmann::json::parse(R"({"to":"b","text":"  )" + text300 + R"(","extra":[1]})"));
  const A2aEnvelope& given = r.items[1].envelope;
  EXPECT_EQ(r.items[1].cursor, 3u);
  EXPECT_EQ((std::vector<std::string>{given.id, given.from, given.to, given.kind, given.summary, given.created_at}),
            (std::vector<std::string>{"given", "f", "t", "k", "s", "c"}));

  auto by_event = read_lines(0, {"event: m\n", R"(data: {"from":"a","to":"b","event":"ping"})" "\n", "\n"});
  EXPECT_EQ(by_event.items.at(0).envelope.kind, "ping");

  // A complete envelope is passed on as it is, even one that fails validation.
  auto whole = read_lines(0, {"event: m\n", "id: 5\n", "data: " + envelope_line("full", std::string(281, 'y')) + "\n", "\n"});
  ASSERT_EQ(whole.items.size(), 1u);
  EXPECT_EQ(whole.items[0].cursor, 5u);
  EXPECT_EQ(whole.items[0].envelope.summary.size(), 281u);
  EXPECT_FALSE(whole.items[0].envelope.validate());
}

// Events that give neither an id nor a position would all be "seq-0", and the inbox keeps one
// envelope an id: every message after the first was turned away as one it held already.
TEST(HubStreamReader, EventObjectsWithoutIdOrPositionKeepApartByWhatTheySay) {
  auto r = read_lines(0, {"event: m\n", R"(data: {"from":"a","to":"b","text":"первое"})" "\n", "\n",
                          "event: m\n", R"(data: {"from":"a","to":"b","text":"второе"})" "\n", "\n",
                          "event: m\n", R"(data: { "text" : "первое", "to":"b","from":"a"})" "\n", "\n",
                          "event: m\n", R"(data: {"global_seq":0,"from":"a","to":"b","text":"второе"})" "\n", "\n"});
  ASSERT_EQ(r.items.size(), 4u);
  const std::string first = r.items[0].envelope.id;
  const std::string second = r.items[1].envelope.id;
  EXPECT_TRUE(first.starts_with("seq-0-")) << first;
  EXPECT_NE(first, second);
  EXPECT_EQ(r.items[2].envelope.id, first) << "the same event sent again, written another way";
  EXPECT_NE(r.items[3].envelope.id, second) << "its object differs by its global_seq member";
  EXPECT_TRUE(r.items[3].envelope.id.starts_with("seq-0-"));
}

// The event object is the body of the envelope built from it, one level deeper in the inbox line:
// an object that nests to the reader's limit would make a line no reader takes, and every later
// poll and append of the inbox would fail on it.
TEST(HubStreamReader, AnEventObjectIsTakenOnlyWhenItsEnvelopeReadsBack) {
  auto nested_event = [](uint64_t seq, size_t arrays) {
    return std::vector<std::string>{"event: m\n", "id: " + std::to_string(seq) + "\n",
                                    R"(data: {"from":"a","to":"b","x":)" + std::string(arrays, '[') +
                                        std::string(arrays, ']') + "}\n",
                                    "\n"};
  };
  std::vector<std::string> lines;
  for (auto [seq, arrays] : {std::pair<uint64_t, size_t>{1, jsonio::kDefaultMaxDepth - 2},
                             {2, jsonio::kDefaultMaxDepth - 1}, {3, 1}}) {
    for (std::string& line : nested_event(seq, arrays)) lines.push_back(std::move(line));
  }
  A2aStreamResponse r = read_lines(0, lines);
  EXPECT_EQ(shape(r), (std::vector<Expected>{{1, "seq-1"}, {3, "seq-3"}}));
  EXPECT_EQ(r.next_cursor, 3u);
  for (const A2aStreamItem& item : r.items) {
    auto back = read_envelope(write_envelope(item.envelope));
    EXPECT_TRUE(back) << item.envelope.id << ": " << back.error();
  }
}

TEST(HubStreamReader, CapsStopAsAtTheEndOfTheWindowAndAnOversizedEventCostsOnlyItself) {
  auto event = [](uint64_t seq, size_t pad) {
    return std::vector<std::string>{"event: m\n", "data: {\"global_seq\":" + std::to_string(seq) +
                                                      ",\"from\":\"a\",\"to\":\"b\",\"pad\":\"" + std::string(pad, 'p') +
                                                      "\"}\n",
                                    "\n"};
  };
  std::vector<std::string> many;
  for (uint64_t seq = 1; seq <= 6; ++seq) {
    auto e = event(seq, 10);
    many.insert(many.end(), e.begin(), e.end());
  }
  EXPECT_EQ(read_lines(0, many, {.items = 4}).items.size(), 4u);
  EXPECT_EQ(read_lines(0, many, {.items = 4}).next_cursor, 4u);
  EXPECT_EQ(read_lines(0, many, {.pull_bytes = 3 * 60}).next_cursor, 2u);  // each event is about 60 bytes

  std::vector<std::string> big = event(1, 10);
  auto huge = event(2, 500);
  big.insert(big.end(), huge.begin(), huge.end());
  auto after = event(3, 10);
  big.insert(big.end(), after.begin(), after.end());
  // The hub sends an event it is not acknowledged for again at every pull: stopping at it would
  // hold back every event after it for good.
  auto capped = read_lines(0, big, {.event_bytes = 200});
  EXPECT_EQ(shape(capped), (std::vector<Expected>{{1, "seq-1"}, {3, "seq-3"}}));
  EXPECT_EQ(capped.next_cursor, 3u);
  // Its data is not held, so it counts toward no cap of the pull either.
  auto past_pull_cap = read_lines(0, big, {.event_bytes = 200, .pull_bytes = 400});
  EXPECT_EQ(shape(past_pull_cap), (std::vector<Expected>{{1, "seq-1"}, {3, "seq-3"}}));
  // An oversized event in two data lines, the second past the cap, is left out whole.
  auto split = read_lines(0, {"event: m\n", "id: 4\n", "data: {\"global_seq\":4,\"from\":\"a\",\n",
                              "data: \"to\":\"b\",\"pad\":\"" + std::string(300, 'p') + "\"}\n", "\n"},
                          {.event_bytes = 200});
  EXPECT_TRUE(split.items.empty());
  EXPECT_EQ(split.next_cursor, 0u);
}

TEST(HubStreamReader, PositionsAndContentTypes) {
  EXPECT_EQ(parse_stream_position(" +42 "), 42u);
  EXPECT_EQ(parse_stream_position("18446744073709551615"), 18446744073709551615ULL);
  for (const char* bad : {"", "+", "-1", "4x", "18446744073709551616", "0x10"}) {
    EXPECT_EQ(parse_stream_position(bad), std::nullopt) << bad;
  }
  EXPECT_TRUE(is_event_stream("Text/Event-Stream; charset=utf-8"));
  EXPECT_TRUE(is_event_stream("text/event-stream"));
  EXPECT_FALSE(is_event_stream("application/json"));
  EXPECT_FALSE(is_event_stream(""));
  EXPECT_FALSE(is_event_stream(std::nullopt));
  EXPECT_FALSE(is_event_stream("text/event-stream; name=\xc3\xa9"));
}

A2aHubClient client_for(const FakeHttpServer& hub) {
  auto client = A2aHubClient::create(hub.url() + "/", "tag", "tok");
  EXPECT_TRUE(client) << error_of(client);
  return std::move(*client);
}

TEST(HubStreamPull, RequestAndTheTwoAnswerShapes) {
  FakeHttpServer hub;
  const std::string item = R"({"cursor":3,"envelope":)" + envelope_line("3") + "}";
  Reply moved = Reply::text(302, "event: m\nid: 9\ndata: " + envelope_line("nine") + "\n\n", "text/event-stream");
  moved.headers.emplace_back("Location", "http://127.0.0.1:1/a2a/stream");
  hub.replies("GET", "/a2a/stream",
              {Reply::text(200, "event: m\nid: 6\ndata: " + envelope_line("six") + "\n\n", "TEXT/Event-Stream; charset=utf-8"),
               Reply::json(200, R"({"items":[)" + item + R"(,[null,)" + envelope_line("x") + R"(]],"next_cursor":2,"other":1})"),
               Reply::text(200, R"({"items":[]})", ""),
               Reply::json(200, R"({"items":[{"envelope":{"v":1}}]})"),
               Reply::json(200, R"({"items":"Bearer tok"})"),
               Reply::json(500, "{}"), moved});
  const A2aHubClient client = client_for(hub);

  auto events = client.pull_stream(5);
  ASSERT_TRUE(events) << events.error();
  EXPECT_EQ(shape(*events), (std::vector<Expected>{{6, "six"}}));
  EXPECT_EQ(events->next_cursor, 6u);

  // A document is returned as it is: positions at or below since stay, next_cursor as written.
  auto document = client.pull_stream(5);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(shape(*document), (std::vector<Expected>{{3, "3"}, {std::nullopt, "x"}}));
  EXPECT_EQ(document->next_cursor, 2u);

  auto untyped = client.pull_stream(0);
  ASSERT_TRUE(untyped) << untyped.error();
  EXPECT_TRUE(untyped->items.empty());
  EXPECT_EQ(untyped->next_cursor, std::nullopt);

  EXPECT_EQ(error_of(client.pull_stream(0)), "A2A stream JSON: missing field `id` at line 1 column 29");
  // The reader's text quotes what the hub sent, which must not show the token.
  EXPECT_EQ(error_of(client.pull_stream(0)),
            "A2A stream JSON: invalid type: string \"Bearer [REDACTED]\", expected a sequence at line 1 column 21");
  EXPECT_EQ(error_of(client.pull_stream(0)), "A2A stream: http status: 500");
  // A redirect is not followed: what its body holds is not the hub's stream.
  EXPECT_EQ(error_of(client.pull_stream(0)), "A2A stream: http status: 302");

  auto seen = hub.requests();
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].query, "since=5");
  EXPECT_EQ(seen[0].client_header_names(),
            (std::vector<std::string>{"Authorization", "X-Session-Id", "Accept", "Last-Event-ID"}));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("X-Session-Id"), "tag");
  EXPECT_EQ(seen[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(seen[0].header("Last-Event-ID"), "5");
  EXPECT_EQ(seen[2].query, "since=0");
  EXPECT_EQ(seen[2].header("Last-Event-ID"), "0");
}

TEST(HubStreamPull, AnOpenStreamYieldsItsWindowAndASlowDocumentFails) {
  FakeHttpServer hub;
  auto event = [](int seq) {
    return "event: m\ndata: {\"global_seq\":" + std::to_string(seq) + ",\"from\":\"a\",\"to\":\"b\"}\n\n";
  };
  Reply open = Reply::sse({});
  open.then(event(1)).then(event(2), 500ms).then(event(3), 3500ms);  // the third comes after the window
  hub.replies("GET", "/a2a/stream", {open, Reply::json(200, "").then(R"({"items":)").then("[]}", 2500ms)});
  const A2aHubClient client = client_for(hub);

  auto started = std::chrono::steady_clock::now();
  auto window = client.pull_stream(0);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(shape(*window), (std::vector<Expected>{{1, "seq-1"}, {2, "seq-2"}}));
  EXPECT_EQ(window->next_cursor, 2u);
  EXPECT_GE(took, 1800ms);
  EXPECT_LT(took, 3500ms) << "the stream was read past its window";

  EXPECT_EQ(error_of(client.pull_stream(0)), "A2A stream JSON: response body timed out");
}

TEST(HubStreamPull, OversizedAnswersStopWithTheirPosition) {
  // The real caps are large enough that sending past them takes longer than the body window on a
  // loaded machine; the same paths are taken here with small ones.
  const StreamCaps defaults;
  EXPECT_EQ(defaults.event_bytes, 1024u * 1024u);
  EXPECT_EQ(defaults.pull_bytes, 10u * 1024u * 1024u);
  EXPECT_EQ(defaults.items, 1000u);
  EXPECT_EQ(defaults.document_bytes, 10u * 1024u * 1024u);

  auto event = [](int seq, size_t pad) {
    return "event: m\ndata: {\"global_seq\":" + std::to_string(seq) + ",\"from\":\"a\",\"to\":\"b\",\"pad\":\"" +
           std::string(pad, 'p') + "\"}\n\n";
  };
  std::string many, fat, heavy, long_lines;
  for (int seq = 1; seq <= 12; ++seq) many += event(seq, 0);
  fat = event(1, 0) + event(2, 2000) + event(3, 0);
  // Lines past the pull's byte cap, one cut within a two-byte character and one between two.
  auto cyrillic_event = [](int seq, std::string_view lead) {
    std::string pad(lead);
    for (int i = 0; i < 2500; ++i) pad += "ж";
    return "event: m\ndata: {\"global_seq\":" + std::to_string(seq) + ",\"from\":\"a\",\"to\":\"b\",\"pad\":\"" + pad +
           "\"}\n\n";
  };
  long_lines = event(1, 0) + cyrillic_event(2, "") + cyrillic_event(3, "x") + event(4, 0);
  for (int seq = 1; seq <= 12; ++seq) heavy += event(seq, 400);  // about 470 bytes an event
  FakeHttpServer hub;
  hub.replies("GET", "/a2a/stream",
              {Reply::text(200, many, "text/event-stream"), Reply::text(200, fat, "text/event-stream"),
               Reply::text(200, heavy, "text/event-stream"), Reply::text(200, long_lines, "text/event-stream"),
               Reply::json(200, R"({"items":[],"pad":")" + std::string(3000, 'p') + R"("})"),
               Reply::json(200, "{\"items\":[],\n" + std::string(1500, ' ') + "\n" + std::string(1500, ' ') + "}")});
  A2aHubClient client = client_for(hub);
  client.use_stream_caps(StreamCaps{1000, 3000, 10, 2000});

  auto first = client.pull_stream(0);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->items.size(), 10u);
  EXPECT_EQ(first->next_cursor, 10u);

  auto one_fat_event = client.pull_stream(0);
  ASSERT_TRUE(one_fat_event) << one_fat_event.error();
  EXPECT_EQ(shape(*one_fat_event), (std::vector<Expected>{{1, "seq-1"}, {3, "seq-3"}}));
  EXPECT_EQ(one_fat_event->next_cursor, 3u);

  auto capped_bytes = client.pull_stream(0);
  ASSERT_TRUE(capped_bytes) << capped_bytes.error();
  EXPECT_EQ(capped_bytes->items.size(), 6u);
  EXPECT_EQ(capped_bytes->next_cursor, 6u);

  // A line the client cannot hold costs only its event: the hub sends it again at every pull, and
  // stopping there would hold back every event after it for good.
  auto past_long_lines = client.pull_stream(0);
  ASSERT_TRUE(past_long_lines) << past_long_lines.error();
  EXPECT_EQ(shape(*past_long_lines), (std::vector<Expected>{{1, "seq-1"}, {4, "seq-4"}}));
  EXPECT_EQ(past_long_lines->next_cursor, 4u);

  // The same with the real caps: one event's data line past the 10 MiB of a pull.
  const std::string huge = event(1, 0) + event(2, defaults.pull_bytes + 1) + event(3, 0);
  FakeHttpServer real_hub;
  real_hub.reply("GET", "/a2a/stream", Reply::text(200, huge, "text/event-stream"));
  auto past_a_huge_line = client_for(real_hub).pull_stream(0);
  ASSERT_TRUE(past_a_huge_line) << past_a_huge_line.error();
  EXPECT_EQ(shape(*past_a_huge_line), (std::vector<Expected>{{1, "seq-1"}, {3, "seq-3"}}));
  EXPECT_EQ(past_a_huge_line->next_cursor, 3u);

  // A document over its limit, as one line and as several.
  EXPECT_EQ(error_of(client.pull_stream(0)), "A2A stream JSON: response body exceeds the size limit");
  EXPECT_EQ(error_of(client.pull_stream(0)), "A2A stream JSON: response body exceeds the size limit");
}

}  // namespace
}  // namespace tolva::agent_link
