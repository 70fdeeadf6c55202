// Event recall over a node_events table the test creates (whole event lines for «кто …»
// questions, objects and targets found by the question's names otherwise, with full Unicode
// case folding and the slot count), and the unconfirmed echo check over REF links to tool
// results and erased documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "vemora/lexicon/stems.h"
#include "memory_fixture.h"
#include "vemora/recall/events.h"
#include "vemora/recall/query_terms.h"
#include "vemora/recall/unconfirmed.h"
#include "vemora/topics/topic_threads.h"

namespace tolva::vemora::recall {
namespace {

using tolva::testing::ScopedEnv;
using vemora::testing::ids_of;
using vemora::testing::MemoryFixture;
using vemora::testing::turn;
using vemora::testing::user_turn;

class EventRecallTest : public MemoryFixture {
 protected:
  void SetUp() override {
    MemoryFixture::SetUp();
    ASSERT_TRUE(conn().exec("CREATE TABLE node_events(node_id INTEGER, actor TEXT, action TEXT, object TEXT, "
                            "target TEXT)"));
  }
  int64_t add(const std::string& ref, const std::string& text) {
    ingest("session", {user_turn(ref, "chat", text, "s-1", "2025-02-01T09:00:00Z")});
    return id_of(ref);
  }
  void event(int64_t node, const char* actor, const char* action, const char* object, const char* target) {
    auto s = conn().prepare("INSERT INTO node_events(node_id, actor, action, object, target) VALUES(?1,?2,?3,?4,?5)");
    ASSERT_TRUE(s);
    s->bind(1, node).bind(2, actor).bind(3, action).bind(4, object).bind(5, target);
    ASSERT_TRUE(s->run());
  }
  std::vector<int64_t> recall(const std::string& question, size_t k, bool name_hit = false) {
    QuestionTerms q = question_terms(question, true);
    std::vector<std::string> stems = stem_terms(q.current);
    RecallQuery query;
    query.limit = k;
    RecallOptions o = vemora::testing::env_options(query, clock_);
    RecallViews views;
    Candidates pool;
    IdSet erased;
    Admission admission(conn(), o, views);
    EventInputs in{question, &stems, &pool, &erased, name_hit};
    event_recall(conn(), in, o, views, admission);
    for (const auto& n : admission.output()) EXPECT_EQ(n.tags, (std::vector<std::string>{"event"}));
    return ids_of(admission.output());
  }
};

TEST_F(EventRecallTest, WhoQuestionsScoreWholeEventLines) {
  int64_t three = add("a", "договор подписан утром");
  int64_t two = add("b", "другая подпись");
  event(three, "Пётр", "подписал", "договор", "аренды офиса");
  event(two, "Анна", "подписала", "договор", "поставки");
  // Three stem terms (подпис-, договор, аренд-) occur in the first line, two in the second.
  EXPECT_EQ(recall("Кто подписал договор аренды?", 12), (std::vector<int64_t>{three}));
  // An event question never takes the names path, even when its own path finds nothing.
  event(add("c", "встреча"), "Иван", "провёл", "встречу", "Москва");
  EXPECT_TRUE(recall("Кто был в Москве?", 12).empty());
}

TEST_F(EventRecallTest, NamesFindObjectsAndTargetsInAnyCase) {
  int64_t moscow = add("m", "поездка по работе");
  int64_t ivan = add("i", "итоги квартала");
  int64_t paris = add("p", "отпуск");
  event(moscow, "я", "ездил", "МОСКВА", "встреча");  // upper case: only full Unicode folding finds it
  event(ivan, "я", "отправил", "отчёт", "Иванов");   // the word «иванов» begins with «иван»
  event(paris, "я", "летал", "Париж", "");

  EXPECT_EQ(recall("Напомни про Москву", 12), (std::vector<int64_t>{moscow}));
  EXPECT_EQ(recall("Что с Иваном?", 12), (std::vector<int64_t>{ivan}));
  // Both names: one slot under k = 7, two from k = 7 on; a set slot count wins.
  EXPECT_EQ(recall("Напомни про Москву и Ивана", 5).size(), 1u);
  EXPECT_EQ(recall("Напомни про Москву и Ивана", 12).size(), 2u);
  {
    ScopedEnv slots("VEMO_EVENT_SLOTS", "0");
    EXPECT_TRUE(recall("Напомни про Москву и Ивана", 12).empty());
  }
  // A distinctive file name in the question, or the switch off, skips the names path.
  EXPECT_TRUE(recall("Напомни про Москву", 12, true).empty());
  ScopedEnv off("VEMO_NATIVE_EVENTS", "off");
  EXPECT_TRUE(recall("Напомни про Москву", 12).empty());
}

TEST(EventLineScore, NameAndTermHits) {
  const struct {
    const char* line;
    std::vector<std::string> names;
    std::vector<std::string> content;
    std::optional<double> score;
  } cases[] = {
      {"Moscow meeting", {"moscow"}, {"budget", "review"}, 3.0},
      {"Ivanov report", {"ivan"}, {}, 3.0},
      {"budget review meeting", {"paris"}, {"budget", "review"}, 2.0},
      {"budget meeting", {"paris"}, {"budget", "review"}, std::nullopt},  // one term, no name
      {"q3-budget review", {}, {"budget", "review"}, std::nullopt},      // «q3-budget» is one word
      {"Moscow budget review", {"moscow"}, {"budget", "review"}, 5.0},
  };
  for (const auto& c : cases) EXPECT_EQ(event_line_score(c.line, c.names, c.content), c.score) << c.line;
}

TEST(EventContentTerms, FillerShortAndStopTermsLeaveOut) {
  const std::string need_stem = lex::stem_by_script("нужно");
  ASSERT_EQ(utf8::length(need_stem), 4u);
  const std::vector<std::string> stems = {"бюджет", "блин", "типа", "рук", "только", need_stem, "should", "план"};
  // The engine's topic threads: their stop words and the stems of those words go too.
  const topics::TopicThreads threads;
  EXPECT_EQ(event_content_terms(stems, &threads), (std::vector<std::string>{"бюджет", "план"}));
  // Without a topic service only the length and the filler words count.
  EXPECT_EQ(event_content_terms(stems, nullptr),
            (std::vector<std::string>{"бюджет", "только", need_stem, "should", "план"}));
}

class UnconfirmedTest : public MemoryFixture {
 protected:
  int64_t add(const std::string& ref, const std::string& kind, std::optional<std::string> role,
              const std::string& text, const std::string& session, const std::string& at = "2025-02-01T09:00:00Z") {
    RawTurn t = turn(ref, "chat", kind, text);
    t.author_role = std::move(role);
    t.session_ref = session;
    t.at = at;
    ingest("session", {t});
    return id_of(ref);
  }
  void ref(int64_t from, int64_t to) {
    auto s = conn().prepare("INSERT OR IGNORE INTO links(node_id, dst_id, etype) VALUES(?1, ?2, 'REF')");
    ASSERT_TRUE(s);
    s->bind(1, from).bind(2, to);
    ASSERT_TRUE(s->run());
  }
  IdSet check(const std::vector<int64_t>& ids, bool halflife = true, const IdSet& erased = {}) {
    Candidates pool = load(conn(), ids);
    return unconfirmed_echoes(conn(), pool, ids, erased, 20250301, halflife);
  }
};

TEST_F(UnconfirmedTest, EchoesOfToolOutputAndErasedDocuments) {
  const std::string secret = "konfiguratsiyaservera";  // a 21-letter word only the tool wrote
  // Session s-1: the user asks, the tool answers, the assistant repeats the tool's word.
  add("u1", "say", "user", "покажи настройки", "s-1");
  int64_t tool1 = add("t1", "tool_result", std::nullopt, "параметр " + secret + " включён", "s-1");
  int64_t echo = add("a1", "say", "assistant", "у вас включён " + secret, "s-1");
  ref(echo, tool1);
  // Session s-2: the same, but the user wrote the word first, so the answer is confirmed.
  add("u2", "say", "user", "что с " + secret + "?", "s-2");
  int64_t tool2 = add("t2", "tool_result", std::nullopt, "параметр " + secret + " включён", "s-2");
  int64_t confirmed = add("a2", "say", "assistant", "у вас включён " + secret, "s-2");
  ref(confirmed, tool2);
  // A note that points at an erased document, and one from today that points at it too.
  int64_t doc = add("d", "note", "user", "черновик договора", "s-3");
  mark(doc, "erased");
  int64_t stale = add("n", "say", "assistant", "договор в черновике", "s-3");
  ref(stale, doc);
  int64_t today = add("n2", "say", "assistant", "договор сегодня", "s-3", "2025-03-01T08:00:00Z");
  ref(today, doc);
  // A node whose links reach only a plain note is not examined further.
  int64_t plain_doc = add("pd", "note", "user", "обычная заметка", "s-4");
  int64_t plain = add("pn", "say", "assistant", "см. заметку", "s-4");
  ref(plain, plain_doc);

  std::vector<int64_t> ranked{echo, confirmed, stale, today, plain};
  IdSet got = check(ranked);
  EXPECT_EQ(got, (IdSet{echo, stale}));
  EXPECT_TRUE(check(ranked, false).empty());

  // A document in the erased set counts like an erased mark.
  EXPECT_EQ(check({plain}, true, IdSet{plain_doc}), (IdSet{plain}));
}

TEST_F(UnconfirmedTest, AtMostThirtyTwoCandidatesAreExamined) {
  int64_t doc = add("d", "note", "user", "удалённый файл", "s-1");
  mark(doc, "erased");
  std::vector<int64_t> ranked;
  for (int i = 0; i < 34; ++i) {
    int64_t id = add(std::string("n").append(std::to_string(i)), "say", "assistant",
                     std::string("ссылка номер ").append(std::to_string(i)), "s-1");
    ref(id, doc);
    ranked.push_back(id);
  }
  IdSet got = check(ranked);
  EXPECT_EQ(got.size(), 32u);
  EXPECT_FALSE(got.contains(ranked[32]));
  EXPECT_FALSE(got.contains(ranked[33]));
}

}  // namespace
}  // namespace tolva::vemora::recall
