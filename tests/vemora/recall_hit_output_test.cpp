// Hit output: display texts by kind (messages, file chunks, digests, semantic meanings) with and
// without a snippet width, the validity labels of superseded nodes in historical mode against a
// real memory, and the packet's mode.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "common/unicode.h"
#include "memory_fixture.h"
#include "vemora/recall/hit_output.h"
#include "vemora/recall/snippet.h"

namespace tolva::vemora::recall {
namespace {

using vemora::testing::MemoryFixture;
using vemora::testing::user_turn;

N node(int64_t id, std::string text, std::string source_kind = "session", std::optional<std::string> role = "user") {
  N n;
  n.id = id;
  n.text = std::move(text);
  n.source_kind = std::move(source_kind);
  n.author_role = std::move(role);
  n.at_utc = "2025-01-01T00:00:00Z";
  return n;
}

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

class HitOutput : public MemoryFixture {
 protected:
  static constexpr std::string_view kQuotingDigest = "[выжимка s#1] Решения: «Релиз переносим на март» (#8).";
  std::unordered_map<int64_t, std::string> digests_{{3, repeat("д", 1000)}, {8, std::string(kQuotingDigest)}};
  std::unordered_map<int64_t, std::string> meanings_{{4, repeat("с", 300)}, {5, "смысл"}, {6, ""}};
  std::vector<std::string> terms_;
  HitOutputInputs inputs(std::optional<size_t> width = std::nullopt, bool sem_lens = false) {
    HitOutputInputs in;
    in.snippet_width = width;
    in.sem_lens = sem_lens;
    in.digest_texts = &digests_;
    in.semantic_texts = &meanings_;
    in.focus_terms = &terms_;
    return in;
  }
};

TEST_F(HitOutput, DisplayTextByKindWithoutAWidth) {
  const std::string message = repeat("ж", 400);
  const std::string file = repeat("файл ", 200);
  struct Case {
    N candidate;
    std::string expected;
  };
  const Case cases[] = {
      {node(1, message), repeat("ж", 160)},
      {node(2, file, "file", std::nullopt), focused_snippet(file, 360, {})},
      // The digest comes first, then the node's own words, which the digest does not hold.
      {node(3, message), repeat("д", 900) + " " + repeat("ж", 160)},
      {node(8, "Релиз переносим на март"), std::string(kQuotingDigest)},  // the digest quotes the node already
      {node(4, message), std::string(utf8::prefix("[смысл: " + repeat("с", 100) + "] " + message, 200))},
      {node(5, "[смысл: уже есть] текст"), "[смысл: уже есть] текст"},  // never a second meaning
      {node(6, "пустой смысл"), "пустой смысл"},
  };
  auto in = inputs();
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(conn(), c.candidate, in), c.expected) << c.candidate.id;
  }
}

// A message found by words past its 160th character shows the stretch that holds them: its
// opening would hide the very fact the question asks for.
TEST_F(HitOutput, ALongMessageWithoutAWidthShowsTheStretchHoldingTheQuestionsWords) {
  const std::string chatter = repeat("слово ", 40);  // 240 characters
  const std::string fact = "пароль от Wi-Fi Tiger2026.";
  terms_ = {"парол", "wi-fi"};
  auto in = inputs();
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      // The window ends with the text: an ellipsis before it only.
      {chatter + fact, "…о " + repeat("слово ", 22) + fact},
      // Words near the start: the first 160 characters, and an ellipsis where the text goes on.
      {fact + " " + chatter, fact + " " + repeat("слово ", 22) + "с…"},
      // None of the words in the text: its first 160 characters, as before.
      {chatter, repeat("слово ", 26) + "слов"},
      // A message within 160 characters comes whole.
      {fact, fact},
  };
  for (const auto& c : cases) {
    const std::string shown = display_text(conn(), node(7, c.text), in);
    EXPECT_EQ(shown, c.expected) << c.text;
  }
}

TEST_F(HitOutput, DisplayTextUnderASnippetWidth) {
  const std::string message = repeat("слово ", 200);
  auto in = inputs(500);
  std::string with_meaning = display_text(conn(), node(4, message), in);
  const std::string meaning = "[смысл: " + repeat("с", 240) + "] ";
  ASSERT_EQ(utf8::length(meaning), 250u);
  ASSERT_TRUE(with_meaning.starts_with(meaning));
  EXPECT_EQ(with_meaning.substr(meaning.size()), focused_snippet(message, 250, {}));

  auto lens = inputs(500, true);
  EXPECT_EQ(display_text(conn(), node(4, message), lens), focused_snippet(message, 500, {}));
  // A digest gets at least 900 characters.
  EXPECT_EQ(display_text(conn(), node(3, message), in),
            focused_snippet(digests_.at(3), 900, {}) + " " + focused_snippet(message, 500, {}));
  EXPECT_EQ(display_text(conn(), node(1, message), in), focused_snippet(message, 500, {}));
}

TEST_F(HitOutput, HistoricalLabelsNameTheLiveSuperseder) {
  auto say = [](std::string ref, std::string text, std::string at) {
    return user_turn(std::move(ref), "chat", std::move(text), "s", std::move(at));
  };
  ingest("session", {say("a", "первая версия", "2025-01-01T10:00:00Z"), say("b", "другая заметка", "2025-01-02T10:00:00Z")});
  ingest("session", {say("a", "вторая версия", "2025-01-03T10:00:00Z")});
  ingest("session", {say("b", "другая заметка, исправленная", "2025-01-04T10:00:00Z")});
  int64_t old_a = std::stoll(one("SELECT min(id) FROM nodes WHERE source_ref='a'"));
  int64_t new_a = id_of("a");
  int64_t old_b = std::stoll(one("SELECT min(id) FROM nodes WHERE source_ref='b'"));
  ASSERT_NE(old_a, new_a);
  ASSERT_EQ(one("SELECT count(*) FROM links WHERE etype='SUPERSEDES'"), "2");
  mark(id_of("b"), "erased");

  N a = load(conn(), {old_a}).at(old_a);
  a.tags = {"rrf", "historical:superseded"};
  N b = load(conn(), {old_b}).at(old_b);
  b.tags = {"rrf", "historical:superseded"};
  auto in = inputs();
  in.historical = true;
  EXPECT_EQ(display_text(conn(), a, in), "[HISTORICAL/SUPERSEDED valid_from=" + a.at_utc + " superseded_at=" +
                                             one("SELECT at_utc FROM nodes WHERE id=" + std::to_string(new_a)) +
                                             " by=#" + std::to_string(new_a) + "] первая версия");
  // The only superseder was erased.
  EXPECT_EQ(display_text(conn(), b, in), "[HISTORICAL/SUPERSEDED valid_from=" + b.at_utc + " status=cancelled] другая заметка");
  // Outside historical mode, or without the tag, there is no label.
  in.historical = false;
  EXPECT_EQ(display_text(conn(), a, in), "первая версия");

  // A superseder without a time reads "unknown"; so does a node without one.
  ASSERT_TRUE(conn().exec("DROP TRIGGER trg_nodes_immutable_update"));
  ASSERT_TRUE(conn().exec("UPDATE nodes SET at_utc='' WHERE source_ref='a'"));
  a.at_utc = "";
  in.historical = true;
  EXPECT_EQ(historical_label(conn(), a),
            "[HISTORICAL/SUPERSEDED valid_from=unknown superseded_at=unknown by=#" + std::to_string(new_a) + "] ");
}

TEST_F(HitOutput, PacketCarriesTheCandidateRecordAndItsMode) {
  EXPECT_EQ(hit_packet(conn(), {}, inputs()).mode, "plain");
  N c = node(9, "текст узла");
  c.uid = "u9";
  c.kind = "say";
  c.source_ref = "D1:1";
  c.series = "s";
  c.peer = "ivan";
  c.due_at = "2025-02-01";
  c.origin_tier = "head";
  c.tags = {"rrf", "digest"};
  c.score = 1.5;
  auto packet = hit_packet(conn(), {c, node(10, "второй")}, inputs());
  ASSERT_EQ(packet.mode, "past");
  ASSERT_EQ(packet.hits.size(), 2u);
  const Hit& h = packet.hits[0];
  EXPECT_EQ(h.id, 9);
  EXPECT_EQ(h.uid, "u9");
  EXPECT_EQ(h.at_utc, c.at_utc);
  EXPECT_EQ(h.kind, "say");
  EXPECT_EQ(h.source_kind, "session");
  EXPECT_EQ(h.source_ref, "D1:1");
  EXPECT_EQ(h.series, "s");
  EXPECT_EQ(h.peer, "ivan");
  EXPECT_EQ(h.due_at, "2025-02-01");
  EXPECT_EQ(h.author_role, "user");
  EXPECT_EQ(h.origin_tier, "head");
  EXPECT_EQ(h.tags, c.tags);
  EXPECT_EQ(h.score, 1.5);
  EXPECT_EQ(h.text, "текст узла");
  EXPECT_EQ(packet.hits[1].score, 0.0);
}

}  // namespace
}  // namespace tolva::vemora::recall
