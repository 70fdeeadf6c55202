// The ranked recall road end to end over memories built by ingest: both early exits (the second
// still answering with open promises), full-text lanes alone filling the hits, the order in which
// event, kernel, card and fused hits enter, the k + 2 bound, and options that act on the next call.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "memory_fixture.h"
#include "vemora/recall/pipeline.h"

namespace tolva::vemora::recall {
namespace {

using tolva::testing::ScopedEnv;
using vemora::testing::MemoryFixture;
using vemora::testing::user_turn;

// Stands in for the semantic service: whatever the question or limit, the card search returns one
// flagged card for the preset node. Searches it does not override keep the base class behaviour.
class OneCard : public SemanticService {
 public:
  int64_t node = 0;
  std::vector<SemMatch> search_cards(Conn&, std::string_view, const std::optional<std::string>&, const EmbedProvider*,
                                     size_t) const override {
    SemMatch m;
    m.node_id = node;
    m.card = true;
    m.score = 0.8;
    m.text = "карточка: смета поездки";
    return {m};
  }
};

// Claims about nodes that share no word with the question, each with a two-hop score.
class TwoHopClaims : public SemanticService {
 public:
  std::vector<int64_t> nodes;
  std::vector<SemClaimMatch> search_claims(Conn&, std::string_view, const std::optional<std::string>&, bool,
                                           const IdSet*, const EmbedProvider*, size_t) const override {
    std::vector<SemClaimMatch> out;
    // One match per preset node, in the order of the list and without regard to the limit, so a
    // test knows which claim comes first.
    for (int64_t id : nodes) {
      SemClaimMatch m;
      m.node_id = id;
      m.text = "утверждение";
      m.two_hop = 0.05;
      out.push_back(m);
    }
    return out;
  }
};

// Builds memories through ingest and runs recall_core on them with a fixed time. Tests change the
// outcome by replacing services_.semantic or setting environment options before they call recall.
class PipelineTest : public MemoryFixture {
 protected:
  void SetUp() override {
    MemoryFixture::SetUp();
    // Taken by value, so a test that replaces services_.semantic changes its own copy and not the
    // default object.
    services_ = *default_recall_services();
  }
  int64_t add(const std::string& ref, const std::string& text, const std::string& session = "s-1",
              const std::string& channel = "chat") {
    // The day runs from 1 to 9 and then starts over, which keeps it one digit after "2025-02-0":
    // the first turn gets 2025-02-01, the ninth 2025-02-09, the tenth 2025-02-01 again. With ten
    // or more turns, ingest order and time order therefore differ.
    ingest("session", {user_turn(ref, channel, text, session,
                                                  "2025-02-0" + std::to_string(1 + (counter_++ % 9)) + "T09:00:00Z")});
    return id_of(ref);
  }
  RecallPacket recall(const std::string& text, size_t limit = 12) {
    RecallQuery q;
    q.text = text;
    q.limit = limit;
    q.now = "2025-03-01T10:00:00Z";
    // Settings are built anew in each call, so an environment option set between two calls reaches
    // the second one.
    const RecallSettings settings = vemora::testing::plain_settings();
    return recall_core(conn(), {q, nullptr, settings, services_, clock_});
  }
  static std::vector<std::string> first_tags(const RecallPacket& p) {
    std::vector<std::string> out;
    // A hit without tags gives an empty string, so index i here still means hit i.
    for (const auto& h : p.hits) out.push_back(h.tags.empty() ? "" : h.tags.front());
    return out;
  }
  RecallServices services_;
  int counter_ = 0;
};

TEST_F(PipelineTest, EarlyExitsAnswerPlain) {
  // Nothing has been ingested yet, so even a question with real words ends plain.
  for (const char* q : {"бюджет поездки", "?", ""}) {
    auto p = recall(q);
    EXPECT_EQ(p.mode, "plain") << q;
    EXPECT_TRUE(p.hits.empty()) << q;
  }
  add("a", "список покупок на неделю");
  for (const char* q : {"?", "и в на", "бюджет поездки"}) {  // no terms, or terms no node holds
    auto p = recall(q);
    EXPECT_EQ(p.mode, "plain") << q;
    EXPECT_TRUE(p.hits.empty()) << q;
  }
}

TEST_F(PipelineTest, NoMatchingNodeStillFindsOpenPromises) {
  // The turn shares no word with the question below, so only its promise mark can bring it in.
  int64_t promise = add("p", "пришлю смету в пятницу");
  mark(promise, "promise");
  auto p = recall("что я обещал?");
  // "past" rather than "plain" tells this exit from the one that returns with no hits.
  ASSERT_EQ(p.mode, "past");
  ASSERT_EQ(p.hits.size(), 1u);
  EXPECT_EQ(p.hits[0].id, promise);
  EXPECT_EQ(p.hits[0].tags, std::vector<std::string>{"promise"});
}

TEST_F(PipelineTest, FullTextLanesAloneFillTheHits) {
  // With the semantic service and the time window both off, a hit has to start from a full-text
  // match.
  ScopedEnv sem("VEMO_SEM", "off");
  ScopedEnv windows("VEMO_TEMPORAL_WINDOW", "off");
  std::vector<int64_t> budget;
  const char* topics[] = {"отпуск летом у моря", "ремонт старой кухни", "новую машину жене", "свадьбу сестры осенью",
                          "переезд поближе к работе"};
  for (int i = 0; i < 5; ++i) {
    budget.push_back(add("b" + std::to_string(i), std::string("бюджет на ") + topics[i], "s-" + std::to_string(i)));
    // Repeats the topic of its budget turn but lacks the question's word. If the fused fill took
    // it, its id would land in got and break the comparison.
    add("x" + std::to_string(i), std::string("разговор про ") + topics[i], "t-" + std::to_string(i));
  }
  auto p = recall("какой бюджет");
  EXPECT_EQ(p.mode, "past");
  // The fused fill takes the budget turns; the turns after them come in as their successors.
  std::vector<int64_t> got;
  for (const auto& h : p.hits) {
    if (h.tags.front() == "rrf") {
      got.push_back(h.id);
    } else {
      EXPECT_EQ(h.tags.front(), "edge:next") << h.text;
    }
  }
  // Rank order is not under test here. Sorting by id matches budget because ids grow in ingest
  // order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, budget);
}

TEST_F(PipelineTest, EventKernelAndCardHitsComeBeforeTheFusedFill) {
  ASSERT_TRUE(conn().exec("CREATE TABLE node_events(node_id INTEGER, actor TEXT, action TEXT, object TEXT, "
                          "target TEXT)"));
  // The text does not mention Moscow; that word of the question is held only by the event row
  // inserted next.
  int64_t event = add("e", "поездка состоялась вовремя");
  ASSERT_TRUE(conn().exec("INSERT INTO node_events VALUES(" + std::to_string(event) +
                          ", 'я', 'ездил', 'Москва', 'командировка')"));
  int64_t kernel = add("k", "бюджет поездки утверждён директором", "s-1", "kernel");
  // Shares no word with the question, so its place among the hits comes from the card that OneCard
  // returns.
  int64_t card = add("c", "смета на дорогу и гостиницу");
  auto cards = std::make_shared<OneCard>();
  cards->node = card;
  services_.semantic = cards;
  const char* items[] = {"билеты туда обратно", "суточные командировочным", "такси аэропорт вокзал", "связь роуминг"};
  // These hold both the budget and the trip words of the question, and still have to queue behind
  // the event, kernel and card hits.
  for (int i = 0; i < 4; ++i) add("r" + std::to_string(i), std::string("бюджет поездки: ") + items[i]);

  auto p = recall("Бюджет поездки в Москву");
  // Four hits make the three-tag slice below valid and give the loop after it at least one fused
  // hit to check.
  ASSERT_GE(p.hits.size(), 4u);
  EXPECT_EQ(p.hits[0].id, event);
  EXPECT_EQ(p.hits[1].id, kernel);
  EXPECT_EQ(p.hits[2].id, card);
  auto tags = first_tags(p);
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 3),
            (std::vector<std::string>{"event", "kernel", "sem"}));
  for (size_t i = 3; i < tags.size(); ++i) EXPECT_EQ(tags[i], "rrf") << i;
}

TEST_F(PipelineTest, DamagedOptionalTablesLeaveRecallGoing) {
  const char* words[] = {"плитка", "краска", "мебель", "вытяжка", "мойка", "фартук"};
  for (int i = 0; i < 6; ++i) add("n" + std::to_string(i), std::string("ремонт кухни у Петрова: ") + words[i]);
  const std::string question = "ремонт кухни у Петрова";
  const std::vector<int64_t> intact = vemora::testing::ids_of(recall(question).hits);
  // An empty baseline would let every comparison below pass without proving anything.
  ASSERT_FALSE(intact.empty());

  const struct {
    const char* damage;
    const char* sql;
  } cases[] = {
      {"a role table without its role column", "CREATE TABLE node_roles(node_id INTEGER)"},
      {"the role table dropped again", "DROP TABLE node_roles"},
      {"event rows of NULLs only",
       "CREATE TABLE node_events(node_id INTEGER, actor TEXT, action TEXT, object TEXT, target TEXT);"
       "INSERT INTO node_events SELECT id, NULL, NULL, NULL, NULL FROM nodes"},
  };
  // The cases build on each other in one database: the second drops the table the first created,
  // so their order matters.
  for (const auto& c : cases) {
    ASSERT_TRUE(conn().exec(c.sql)) << c.damage;
    EXPECT_EQ(vemora::testing::ids_of(recall(question).hits), intact) << c.damage;
  }

  // A stemmed full-text index that can no longer be read: the trigram lane still finds the nodes.
  ASSERT_TRUE(conn().exec("DROP TABLE node_fts_stem_idx"));
  auto p = recall(question);
  ASSERT_FALSE(p.hits.empty());
  // Checks only what the hits say, not that they equal the intact list, since one lane is now
  // gone.
  for (const auto& h : p.hits) EXPECT_TRUE(h.text.contains("кухни")) << h.text;
}

TEST_F(PipelineTest, TwoHopClaimsTakeTheirSlotsAfterTheMainFill) {
  const char* words[] = {"плитка", "краска", "мебель", "свет", "трубы", "окна", "двери", "пол", "потолок", "розетки",
                         "вытяжка", "мойка", "фартук", "столешница"};
  // Fourteen matching turns could fill all 12 places alone, so the claims appear only if places
  // are held back for them: 9 + 2 + 1 = 12.
  for (int i = 0; i < 14; ++i) {
    add("n" + std::to_string(i), std::string("ремонт кухни: ") + words[i], "s-" + std::to_string(i));
  }
  auto claims = std::make_shared<TwoHopClaims>();
  // A braced list is evaluated left to right, so c1 is ingested first and is nodes[0]. Neither
  // text shares a word with the question.
  claims->nodes = {add("c1", "соседи сверху затопили", "t-1"), add("c2", "управляющая компания ответила", "t-2")};
  services_.semantic = claims;

  auto p = recall("ремонт кухни", 12);
  ASSERT_EQ(p.hits.size(), 12u);
  auto tags = first_tags(p);
  // k = 12 with two-hop claims: the main fill stops at 9, the two claims follow, the second fill ends it.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(tags[i], "rrf") << i;
  EXPECT_EQ(p.hits[9].id, claims->nodes[0]);
  EXPECT_EQ(p.hits[10].id, claims->nodes[1]);
  EXPECT_EQ(tags[9], "sem2hop");
  EXPECT_EQ(tags[10], "sem2hop");
  EXPECT_EQ(tags[11], "rrf");
}

TEST_F(PipelineTest, TheLimitAndOptionsActOnTheNextCall) {
  const char* words[] = {"плитка", "краска", "мебель", "свет", "трубы", "окна", "двери", "пол", "потолок", "розетки",
                         "вытяжка", "мойка", "фартук", "столешница", "шкафы", "плита", "духовка", "холодильник",
                         "стулья", "шторы"};
  for (int i = 0; i < 20; ++i) {
    add("n" + std::to_string(i), std::string("ремонт кухни: ") + words[i], "s-" + std::to_string(i));
  }
  auto p = recall("ремонт кухни", 3);
  EXPECT_EQ(p.hits.size(), 3u);
  p = recall("ремонт кухни", 12);
  ASSERT_EQ(p.hits.size(), 12u);
  // Kept aside because p is overwritten by the next recall.
  const int64_t first = p.hits[0].id;

  ScopedEnv exclude("VEMO_EXCLUDE_IDS", std::to_string(first).c_str());
  p = recall("ремонт кухни", 12);
  // Nineteen of the twenty turns remain, so the limit is still reached: the excluded turn's place
  // goes to another one instead of staying empty.
  ASSERT_EQ(p.hits.size(), 12u);
  for (const auto& h : p.hits) EXPECT_NE(h.id, first);
}

TEST_F(PipelineTest, APastedKeyInTheQuestionFindsTheTurnThatHoldsIt) {
  // One word of 10 000 letters and digits in mixed case, so also one of the question's names.
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string key;
  // A fixed seed gives the same key on every run. Unsigned overflow wraps by definition, and the
  // shift takes the upper bits because the low bits of such a generator repeat after short
  // periods.
  for (uint64_t i = 0, x = 1; i < 10000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    key += kChars[(x >> 33) % kChars.size()];
  }
  const int64_t holder = add("k", "новый ключ доступа: " + key, "s-1");
  // Only the first 66 characters of the key, ended by a space, so as a whole word it differs from
  // the key in the question.
  const int64_t same_head = add("h", key.substr(0, 66) + " чужой ключ", "s-2");
  add("o", "ключ от дачи у соседей", "s-3");
  auto p = recall("что это за ключ " + key + "?");
  ASSERT_FALSE(p.hits.empty());
  EXPECT_EQ(p.hits[0].id, holder);
  // A turn sharing only the key's beginning is found through the trigram index, but ranks below.
  auto at = std::find_if(p.hits.begin(), p.hits.end(), [&](const Hit& h) { return h.id == same_head; });
  // The holder is already known to be first, so being anywhere in the list means ranking below it.
  EXPECT_NE(at, p.hits.end());
}

}  // namespace
}  // namespace tolva::vemora::recall
