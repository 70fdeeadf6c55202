// Result admission over memories built by ingest: the diversity gate (heads, the series cap and
// its exemption for conversation turns, word similarity, exchanges), the ordered refusals, file
// deferral, and the kernel and semantic-card stages with a fake semantic service.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "memory_fixture.h"
#include "vemora/recall/admission.h"
#include "vemora/recall/early_admissions.h"
#include "vemora/recall/lanes.h"

namespace tolva::vemora::recall {
namespace {

using tolva::testing::ScopedEnv;
using vemora::testing::ids_of;
using vemora::testing::MemoryFixture;
using vemora::testing::turn;

// Builds a candidate in memory without storing a node, so the tests can pick its id freely. The
// defaults make it a file chunk of docs/a.md, the kind that the series cap and the file quota
// apply to.
N record(int64_t id, std::string text, std::string series = "docs/a.md", std::string source_kind = "file") {
  N n;
  n.id = id;
  n.text = std::move(text);
  n.series = std::move(series);
  n.source_kind = std::move(source_kind);
  return n;
}

// Fixture for the admission tests: a turn goes through ingest, its row is loaded back as a
// candidate, and a test may then alter that copy before offering it.
class AdmissionTest : public MemoryFixture {
 protected:
  // Ingests one turn as a batch of its own and returns its id, looked up by ref, so each ref has
  // to be unique within a test. The channel becomes the node's series: with the defaults that is
  // "chat", which differs from the session "s-1". Tests that need series and session to match pass
  // "s-1" for both.
  int64_t add(const std::string& ref, const std::string& text, std::optional<std::string> role = "user",
              const std::string& session = "s-1", const std::string& channel = "chat") {
    RawTurn t = turn(ref, channel, "say", text);
    t.author_role = std::move(role);
    t.session_ref = session;
    t.at = "2025-02-01T09:00:00Z";
    ingest("session", {t});
    return id_of(ref);
  }
  // Returns a copy, so changing its fields never alters the stored row. A missing id is reported
  // as a failure and yields an empty candidate instead of dereferencing end().
  N loaded(int64_t id) {
    auto got = load(conn(), {id});
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? N{} : got.begin()->second;
  }
  RecallOptions options() { return vemora::testing::env_options({}, clock_); }
  // Empty views, with no topic and no pack, for tests where neither should decide. As a fixture
  // member it outlives every Admission built in a test body.
  const RecallViews none_;
};

TEST_F(AdmissionTest, GateRefusesRepeatsAndRecordsWhatItAccepts) {
  // One gate takes all the offers, so each verdict depends on what was accepted before it and the
  // order of the table matters.
  DiversityGate gate;
  std::string long_head(120, 'z');
  struct Offer {
    N n;
    unsigned cap;
    bool accepted;
  };
  // Offers 1 and 3 fill docs/a.md, so 4 is refused although its text is new. Offer 5 shares three
  // of four words with 3, and 6 shares two of four. Offers 7 and 8 both have empty word sets, and
  // these must not count as equal; 9 repeats the text of 7 from another series, which leaves the
  // head as the reason for refusal.
  const Offer offers[] = {
      {record(1, long_head + " first tail", "docs/a.md"), 2, true},
      {record(2, long_head + " another tail", "docs/b.md"), 2, false},  // same 120-character head
      {record(3, "alpha bravo charlie delta", "docs/a.md"), 2, true},
      {record(4, "a brand new text entirely", "docs/a.md"), 2, false},  // third of docs/a.md
      {record(5, "alpha bravo charlie echo", "docs/c.md"), 2, false},   // Dice 2·3/8 = 0.75
      {record(6, "alpha bravo foxtrot golfing", "docs/c.md"), 2, true}, // Dice 2·2/8 = 0.5
      {record(7, "a b c", "docs/d.md"), 2, true},                       // no word of 3 bytes
      {record(8, "d e f", "docs/e.md"), 2, true},                       // empty sets: similarity 0
      {record(9, "a b c", "docs/f.md"), 2, false},                      // same head
      {record(10, "something else here", "docs/g.md"), 0, false},      // cap 0 refuses all
  };
  for (const auto& o : offers) {
    EXPECT_EQ(gate.accepts_with_cap(conn(), o.n, o.cap, false), o.accepted) << o.n.id;
  }
  // A two-letter Cyrillic word is four bytes long and counts; a two-letter Latin word does not.
  std::vector<std::string> words;
  // The expected set also shows that words are lowercased, lose their punctuation and collapse
  // when repeated: "Да" and "да" give one entry.
  for (const Word& w : word_set("Да, ok, Три, да")) words.push_back(w.text);
  std::sort(words.begin(), words.end());
  EXPECT_EQ(words, (std::vector<std::string>{"да", "три"}));
  // Two empty sets would make the Dice quotient 0/0; the result has to be a plain 0.
  EXPECT_EQ(similarity({}, {}), 0.0);
}

TEST_F(AdmissionTest, ConversationTurnsAreNotCappedButFileSeriesAre) {
  Admission admission(conn(), options(), none_);
  // Distinct words, so that only the series cap can refuse the third file chunk.
  const std::vector<std::string> sections{"бюджет квартала", "найм инженеров", "запуск продукта"};
  // All three chunks share one series. Any two texts have "раздел" and "плана" in common out of
  // four words each, Dice 2·2/8 = 0.5, the value the gate test above accepts.
  for (size_t i = 0; i < sections.size(); ++i) {
    RawTurn t = turn("f" + std::to_string(i), "docs/plan-notes.md", "note", "раздел плана: " + sections[i]);
    t.at = "2025-02-01T09:00:00Z";
    ingest("file", {t});
    admission.admit_candidate(loaded(id_of(t.source_ref)), "rrf", admission.default_series_quota());
  }
  std::vector<std::string> words{"погода", "отпуск", "машина", "собака", "работа"};
  // Five turns of one session and one channel, offered with the same quota that stops the third
  // file chunk. All of them must get in.
  for (size_t i = 0; i < words.size(); ++i) {
    int64_t id = add("t" + std::to_string(i), "реплика про " + words[i], "user", "s-1", "core");
    admission.admit_candidate(loaded(id), "rrf", admission.default_series_quota());
  }
  size_t files = 0, turns = 0;
  // The conditional yields the counter itself, not a copy, so the increment lands on files or
  // turns.
  for (const auto& n : admission.output()) (n.source_kind == "file" ? files : turns)++;
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(turns, 5u);
}

TEST_F(AdmissionTest, ExchangeGroupingJoinsAQuestionAndItsAnswer) {
  // Channel and session are both "s-1" here, which gives the nodes a series equal to their
  // session; the fallback checked below depends on that.
  int64_t q = add("q", "как настроить резервное копирование", "user", "s-1", "s-1");
  int64_t a = add("a", "настройте расписание и проверьте журнал", "assistant", "s-1", "s-1");
  N question = loaded(q), answer = loaded(a);
  EXPECT_EQ(exchange_open_id(conn(), question), q);
  EXPECT_EQ(exchange_open_id(conn(), answer), q);
  // Beyond 256 ids the near lookup finds nothing; a node whose series is its session falls back
  // to the series lookup, any other anchors to itself.
  N far = answer;
  // No row has this id. The lookup works from the candidate's fields, so a changed copy is enough
  // to leave the 256-id window.
  far.id = a + 1000;
  EXPECT_EQ(exchange_open_id(conn(), far), q);
  far.series = "other";
  EXPECT_EQ(exchange_open_id(conn(), far), far.id);

  // The two texts share no word, so only the exchange can set them apart. With grouping on, the
  // answer takes the exchange and the question is refused; with it off, both enter. Each pass
  // needs a fresh gate, or the first pass would affect the second.
  for (bool on : {true, false}) {
    DiversityGate gate;
    EXPECT_TRUE(gate.accepts_with_cap(conn(), answer, 2, on));
    EXPECT_EQ(gate.accepts_with_cap(conn(), question, 2, on), !on) << on;
  }
  // Without a session there is no exchange identity.
  N lone = question;
  lone.session_ref.clear();
  EXPECT_FALSE(fingerprint(conn(), lone, true).exchange);
}

TEST_F(AdmissionTest, OrderedRefusals) {
  int64_t base = add("b", "основная заметка о бюджете", "user", "s-1");
  int64_t erased = add("e", "стёртая заметка");
  int64_t old = add("o", "заменённая заметка");
  mark(erased, "erased");
  mark(old, "superseded");
  int64_t arm = add("arm", "ответ инструмента", std::nullopt);
  ASSERT_TRUE(conn().exec("UPDATE nodes SET origin_tier='arm' WHERE id=" + std::to_string(arm)).has_value() ||
              loaded(arm).origin_tier == "arm");

  using Setup = std::function<void(RecallOptions&, RecallViews&, N&)>;
  // Each case changes one thing about an otherwise admissible offer, or names a marked node.
  // Neighbouring cases pin down the limits of a rule: the two topic cases differ only in the last
  // flag, an id in the pack's third set is refused under "event" but admitted under "rrf", and the
  // arm tier is refused under "event", "kernel" and "file-vec" but not under "rrf". "chat" is the
  // series of base, so excluded_sessions is matched against the series as well as the session.
  const struct {
    const char* name;
    int64_t id;
    const char* tag;
    Setup setup;
    bool admitted;
  } cases[] = {
      {"excluded id", base, "rrf", [&](RecallOptions& o, RecallViews&, N&) { o.excluded_ids.insert(base); }, false},
      {"excluded session", base, "rrf", [](RecallOptions& o, RecallViews&, N&) { o.excluded_sessions.insert("s-1"); }, false},
      {"excluded series", base, "rrf", [](RecallOptions& o, RecallViews&, N&) { o.excluded_sessions.insert("chat"); }, false},
      {"erased", erased, "rrf", [](RecallOptions&, RecallViews&, N&) {}, false},
      {"redacted", base, "rrf", [](RecallOptions&, RecallViews&, N& n) { n.text = "[REDACTED_BY_OWNER]"; }, false},
      {"superseded", old, "rrf", [](RecallOptions&, RecallViews&, N&) {}, false},
      {"topic filter", base, "rrf",
       [&](RecallOptions&, RecallViews& v, N&) { v.topic = TopicCtx{"s-1", {}, {base}, 1, false}; }, false},
      {"topic boost is no filter", base, "rrf",
       [&](RecallOptions&, RecallViews& v, N&) { v.topic = TopicCtx{"s-1", {}, {base}, 1, true}; }, true},
      {"digest node", base, "sem", [&](RecallOptions&, RecallViews& v, N&) { v.digest = PackView{{base}, {}, {}, {}}; }, false},
      {"digest other, event", base, "event",
       [&](RecallOptions&, RecallViews& v, N&) { v.digest = PackView{{}, {}, {base}, {}}; }, false},
      {"digest other, rrf", base, "rrf",
       [&](RecallOptions&, RecallViews& v, N&) { v.digest = PackView{{}, {}, {base}, {}}; }, true},
      {"arm, event", arm, "event", [](RecallOptions&, RecallViews&, N& n) { n.origin_tier = "arm"; }, false},
      {"arm, kernel", arm, "kernel", [](RecallOptions&, RecallViews&, N& n) { n.origin_tier = "arm"; }, false},
      {"arm, file-vec", arm, "file-vec", [](RecallOptions&, RecallViews&, N& n) { n.origin_tier = "arm"; }, false},
      {"arm, rrf", arm, "rrf", [](RecallOptions&, RecallViews&, N& n) { n.origin_tier = "arm"; }, true},
  };
  for (const auto& c : cases) {
    RecallOptions o = options();
    RecallViews v;
    N n = loaded(c.id);
    // The setup runs before the Admission is built, so changes to options and views are in place
    // by then. The arm cases set the tier on the loaded copy and so don't depend on the stored
    // value.
    c.setup(o, v, n);
    Admission admission(conn(), o, v);
    admission.admit_candidate(n, c.tag, 2);
    EXPECT_EQ(admission.output().size(), c.admitted ? 1u : 0u) << c.name;
  }

  // Offered twice: the seen set refuses the second offer and its tag is not added.
  Admission twice(conn(), options(), none_);
  twice.admit_candidate(loaded(base), "event", 2);
  twice.admit_candidate(loaded(base), "rrf", 2);
  ASSERT_EQ(twice.output().size(), 1u);
  EXPECT_EQ(twice.output()[0].tags, (std::vector<std::string>{"event"}));

  // In historical mode a superseded node enters with its own tag and the historical one.
  ScopedEnv hist("VEMO_HISTORICAL", "yes");
  // Options are built after the switch is set; with the earlier ones the same node was refused as
  // superseded.
  RecallOptions o = options();
  Admission historical(conn(), o, none_);
  historical.admit_candidate(loaded(old), "rrf", 2);
  ASSERT_EQ(historical.output().size(), 1u);
  EXPECT_EQ(historical.output()[0].tags, (std::vector<std::string>{"rrf", "historical:superseded"}));
}

TEST_F(AdmissionTest, GeneralFilesBeyondTheQuotaWait) {
  RecallOptions o = options();
  Admission admission(conn(), o, none_);
  admission.set_file_quota(1);
  // Three different series keep the cap out of play, and each pair of texts shares one of two
  // words, Dice 2·1/4 = 0.5. That leaves the file quota as the only limit.
  N first = record(1, "первый файл", "docs/one.md");
  N second = record(2, "второй файл", "docs/two.md");
  N third = record(3, "третий файл", "docs/three.md");
  admission.admit_candidate(first, "rrf", 2);
  admission.admit_candidate(second, "rrf", 2);
  admission.admit_candidate(second, "file-vec", 2);  // already waiting: not deferred twice
  admission.admit_candidate(third, "kernel", 2);     // the kernel stage bypasses the quota
  EXPECT_EQ(ids_of(admission.output()), (std::vector<int64_t>{1, 3}));
  ASSERT_EQ(admission.deferred().size(), 1u);
  EXPECT_EQ(admission.deferred()[0].candidate.id, 2);
  // The waiting entry keeps the tag of its first offer; the later "file-vec" offer neither
  // replaces it nor adds to it.
  EXPECT_EQ(admission.deferred()[0].tag, "rrf");
}

TEST_F(AdmissionTest, KernelStageTakesTheFirstTwoHeadKernelNodes) {
  Candidates pool;
  const char* words[] = {"", "альфа", "бета", "гамма", "дельта", "эпсилон"};
  // The id also indexes words, so it must stay within 1 to 5; slot 0 is a filler. Separate series
  // and words keep the gate from refusing a second kernel node.
  auto kernel = [&](int64_t id, double score, std::string tier = "head") {
    N n = record(id, std::string("ядро ") + words[id], "notes/kernel-" + std::to_string(id) + ".md");
    n.kernel = true;
    n.score = score;
    n.origin_tier = std::move(tier);
    pool.emplace(id, n);
  };
  kernel(1, 9.0, "arm");
  kernel(2, 8.0);
  kernel(3, 7.0);
  kernel(4, 6.0);
  kernel(5, 0.0);
  std::vector<int64_t> ranked{1, 2, 3, 4, 5};

  Admission admission(conn(), options(), none_);
  // Node 1 ranks first but has the arm tier, so it is passed over without using up a place. Nodes
  // 2 and 3 take both places and 4 is left out.
  admit_kernel_nodes(pool, ranked, false, admission);
  EXPECT_EQ(ids_of(admission.output()), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(admission.output()[0].tags, (std::vector<std::string>{"kernel"}));

  Admission skipped(conn(), options(), none_);
  admit_kernel_nodes(pool, ranked, true, skipped);
  EXPECT_TRUE(skipped.output().empty());
  Admission zero(conn(), options(), none_);
  // Node 5 is offered alone because in the full ranking it comes after both places are taken. Here
  // both are free, so its zero score is what keeps it out.
  admit_kernel_nodes(pool, {5}, false, zero);
  EXPECT_TRUE(zero.output().empty());
}

// Returns the same cards for any question and ignores the requested limit, so the choice among
// them is left to the code under test.
class FixedCards : public SemanticService {
 public:
  std::vector<SemMatch> cards;
  std::vector<SemMatch> search_cards(Conn&, std::string_view, const std::optional<std::string>&, const EmbedProvider*,
                                     size_t) const override {
    return cards;
  }
};

TEST_F(AdmissionTest, CardStageAdmitsTheNodesOfTheFirstTwoFlaggedCards) {
  int64_t outside = add("x", "заметка вне пула");
  int64_t a = add("a", "заметка об отпуске");
  int64_t b = add("b", "заметка о поездке");
  int64_t c = add("c", "заметка о билетах");
  int64_t plain = add("p", "заметка без флага");
  FixedCards service;
  auto card = [](int64_t id, bool flag) {
    SemMatch m;
    m.node_id = id;
    m.card = flag;
    m.text = "card";
    return m;
  };
  // The unflagged card comes first and uses no place. The card for outside takes the first place
  // and a the second, so b and c are never admitted although both are in the pool.
  service.cards = {card(plain, false), card(outside, true), card(a, true), card(b, true), card(c, true)};
  Candidates pool = load(conn(), {a, b, c, plain});

  const struct {
    const char* name;
    const char* lens;
    bool name_hit;
    size_t k;
    std::vector<int64_t> admitted;
  } cases[] = {
      // The first flagged card's node is not in the pool: it still counts as one of the two.
      {"default", nullptr, false, 12, {a}},
      {"lens on", "yes", false, 12, {}},
      {"distinctive file name", nullptr, true, 12, {}},
      {"list already full", nullptr, false, 0, {}},
  };
  for (const auto& t : cases) {
    // Set before env_options and semantic_lane run, so both see the value. It is restored at the
    // end of each pass, which keeps the cases independent.
    ScopedEnv lens("VEMO_SEM_LENS", t.lens);
    RecallQuery q;
    q.limit = t.k;
    RecallOptions o = vemora::testing::env_options(q, clock_);
    // Set directly, so that k is zero whatever env_options makes of a limit of 0.
    if (t.k == 0) o.k = 0;
    SemanticLane lane = semantic_lane(conn(), service, "отпуск", o, {}, nullptr);
    Admission admission(conn(), o, none_);
    admit_card_nodes(pool, lane.cards, t.name_hit, o, admission);
    EXPECT_EQ(ids_of(admission.output()), t.admitted) << t.name;
    for (const auto& n : admission.output()) EXPECT_EQ(n.tags, (std::vector<std::string>{"sem"}));
  }
}

}  // namespace
}  // namespace tolva::vemora::recall
