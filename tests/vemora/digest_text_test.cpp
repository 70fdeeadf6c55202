// Digest texts: the shortened quotes, and group building on fixture groups — the Russian text
// byte for byte, reasons and their window, member classes and the decay list, roles, anchor, and
// the content hash checked against python3's hashlib over the line layout built here.
#include <gtest/gtest.h>

#include "common/process.h"
#include "pack_fixture.h"
#include "vemora/digest/group_builder.h"
#include "vemora/digest/short_text.h"

namespace tolva::vemora::testing {
namespace {

using digest::DecayEntry;
using digest::DigestPlan;
using digest::DigestSource;
using digest::Mark;
using digest::Member;
using digest::SemCardMap;

TEST(DigestShortText, CollapsesWhiteSpaceAndCutsAtCharacters) {
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"  один\nдва \t", 10, "один два"},
      {"привет", 3, "при…"},
      {"привет", 6, "привет"},
      {"a\u00a0 b", 10, "a b"},  // no-break space is white space too
      {"слово", 0, "…"},
      {" \n ", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(digest::short_text(c.text, c.max), c.want) << c.text << " / " << c.max;
}

TEST(DigestShortText, SearchTextIsTheTextAndItsStems) {
  EXPECT_EQ(digest::search_text("ок"), "ок ");
  std::string s = digest::search_text("Переносим базы");
  EXPECT_TRUE(s.starts_with("Переносим базы ")) << s;
  EXPECT_NE(s.find("перенос"), std::string::npos) << s;
}

}  // namespace
}  // namespace tolva::vemora::testing

namespace tolva::vemora::digest {
void PrintTo(const DecayEntry& d, std::ostream* os) { *os << d.layer << ":" << d.ref_id << ":" << d.reason; }
void PrintTo(const DigestSource& s, std::ostream* os) { *os << s.node_id << ":" << s.role; }
}  // namespace tolva::vemora::digest

namespace tolva::vemora::testing {
namespace {

Member member(int64_t id, std::string text, Mark mark = Mark::none, int64_t seg = 0,
              std::string at = "2024-05-01T10:00:00Z") {
  return Member{std::move(at), text, lex::thash(text), id, seg, mark};
}

class GroupBuilding : public PackFixture {
 protected:
  DigestPlan build(const std::vector<Member>& members, const SemCardMap& cards = {}, bool events = false,
                   std::string gkey = "s1#1", int64_t topic = 1) {
    auto plan = digest::build_group(conn(), digest::GroupInput{gkey, "s1", topic, members, cards, events});
    EXPECT_TRUE(plan) << plan.error();
    return plan ? *plan : DigestPlan{};
  }

  // The hash that python3's hashlib gives for the plan's line layout.
  static std::string python_hash(const DigestPlan& p) {
    std::string lines = p.gkey + "\n" + p.text + "\n" + std::to_string(p.anchor_id) + "\n" + p.first_at + "\n" +
                        p.last_at + "\n";
    for (const auto& s : p.sources) lines += "s" + std::to_string(s.node_id) + ":" + s.role + "\n";
    for (const auto& d : p.decay) lines += "d" + d.layer + ":" + std::to_string(d.ref_id) + ":" + d.reason + "\n";
    proc::Command py("/usr/bin/python3",
                     {"-c", "import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())"});
    auto out = proc::run(py, lines);
    EXPECT_TRUE(out) << out.error();
    return out ? std::string(proc::strip_line_end(out->stdout_text)) : std::string();
  }
};

TEST_F(GroupBuilding, DigestTextOfAGroupWithDecisionsPromisesNamesAndRepeats) {
  std::vector<Member> members = {
      member(10, "Берём Postgres, потому что нужны транзакции", Mark::none, 0, "2024-05-01T10:00:00Z"),
      member(11, "Решено: переносим базу в Postgres", Mark::decision, 0, "2024-05-01T10:05:00Z"),
      member(12, "Обещаю прислать Анне план миграции", Mark::promise, 1, "2024-05-02T09:00:00Z"),
      member(13, "Это нужно, чтобы Анна успела проверить", Mark::none, 1, "2024-05-02T09:01:00Z"),
      member(14, "Решено: переносим базу в Postgres", Mark::none, 1, "2024-05-02T09:02:00Z"),
      member(15, "ок", Mark::none, 1, "2024-05-03T18:30:00Z"),
  };
  DigestPlan p = build(members);
  EXPECT_EQ(p.text,
            "[выжимка s1#1 2024-05-01…2024-05-03: реплик 6, без повторов 4]"
            " Решения: «Решено: переносим базу в Postgres» (#11) — почему: «Берём Postgres, потому что нужны "
            "транзакции» (#10)."
            " Обещания: «Обещаю прислать Анне план миграции» (#12) — почему: «Это нужно, чтобы Анна успела проверить» "
            "(#13)."
            // Names and terms count each text once (the repeat #14 adds nothing); ties in byte order,
            // so "Анна" before "Анне" and the ten terms stop at "провер".
            " Сущности: Postgres, Анна, Анне."
            " Темы: @postgres, postgr, @анна, @анне, миграц, обеща, перенос, план, присла, провер."
            " Источников: 6.");
  EXPECT_EQ(p.sources, (std::vector<DigestSource>{
                           {10, "reason"}, {11, "decision"}, {12, "promise"}, {13, "reason"}, {14, "member"}, {15, "member"}}));
  EXPECT_EQ(p.decay, (std::vector<DecayEntry>{{"node", 14, "dup"}, {"node", 15, "empty"}}));
  EXPECT_EQ(p.anchor_id, 11);
  EXPECT_EQ(p.first_at, "2024-05-01T10:00:00Z");
  EXPECT_EQ(p.last_at, "2024-05-03T18:30:00Z");
  EXPECT_EQ(p.topic_no, 1);
  EXPECT_EQ(p.src_hash, python_hash(p));
}

TEST_F(GroupBuilding, ReasonIsTheNearestCausalUnmarkedMemberOfTheSegmentWithinTheWindow) {
  const std::string causal = "так как сроки горят";
  struct Case {
    std::string name;
    std::vector<Member> members;
    std::string want_role_of_20;  // the causal member's role
  };
  auto filler = [](int64_t id) { return member(id, "заполнитель номер " + std::to_string(id)); };
  const Case cases[] = {
      {"five before", {member(20, causal), filler(1), filler(2), filler(3), filler(4), member(30, "решаем", Mark::decision)},
       "member"},
      {"four before", {member(20, causal), filler(1), filler(2), filler(3), member(30, "решаем", Mark::decision)}, "reason"},
      {"two after", {member(30, "решаем", Mark::decision), filler(1), member(20, causal)}, "reason"},
      {"three after", {member(30, "решаем", Mark::decision), filler(1), filler(2), member(20, causal)}, "member"},
      {"other segment", {member(20, causal, Mark::none, 1), member(30, "решаем", Mark::decision, 0)}, "member"},
      {"kernel mark", {member(20, causal, Mark::kernel), member(30, "решаем", Mark::decision)}, "member"},
      {"kernel gets none", {member(20, causal), member(30, "ядро", Mark::kernel)}, "member"},
      {"promise too", {member(20, "Because the deadline is close"), member(30, "обещаю", Mark::promise)}, "reason"},
  };
  for (const auto& c : cases) {
    DigestPlan p = build(c.members);
    std::string role;
    for (const auto& s : p.sources) {
      if (s.node_id == 20) role = s.role;
    }
    // "kernel mark" keeps its own mark's role: a kernel member is a "member".
    EXPECT_EQ(role, c.want_role_of_20) << c.name;
    EXPECT_EQ(p.text.find("почему") != std::string::npos, c.want_role_of_20 == "reason") << c.name << ": " << p.text;
  }
  // The nearest one before wins over one just after.
  DigestPlan p = build({member(21, "поэтому так"), member(30, "решаем", Mark::decision), member(22, "потому что надо")});
  EXPECT_NE(p.text.find("почему: «поэтому так» (#21)"), std::string::npos) << p.text;
}

TEST_F(GroupBuilding, ClassesDecideWhatTheDigestStandsInFor) {
  exec("CREATE TABLE node_events(node_id INTEGER, actor TEXT, action TEXT, object TEXT, target TEXT)");
  exec("INSERT INTO node_events VALUES(3, 'Анна', 'MOVE', 'db', NULL), (4, 'Анна', 'move', 'DB', NULL),"
       " (5, 'x', 'y', NULL, NULL), (6, 'x', 'y', NULL, NULL), (7, 'z', NULL, NULL, NULL), (7, 'second', NULL, NULL, NULL)");
  SemCardMap cards = {
      {1, {"did", "fact", "  Postgres ВЫБРАН "}},  // protected: its fact is seen, no decay
      {3, {"", "fact", "переезд базы"}},            // dropped
      {5, {"", "fact", "postgres выбран"}},         // plain, repeats #1's fact
      {6, {"", "none", "что-то"}},                  // plain, kind none
      {7, {"", "fact", "   "}},                     // plain, empty fact
      {8, {"", "fact", "уникальный факт"}},         // plain, new fact
  };
  std::vector<Member> members = {
      member(1, "Выбираем хранилище", Mark::decision),
      member(2, "Повторная реплика про хранилище"),
      member(3, "Повторная реплика про хранилище"),  // same thash as #2: dropped, dup
      member(4, "да"),                               // empty bag: dropped, empty
      member(5, "Пятая реплика про выбор"),
      member(6, "Шестая реплика про выбор"),
      member(7, "Седьмая реплика про выбор"),
      member(8, "Восьмая реплика про выбор"),
      member(9, "Повторная реплика про хранилище", Mark::kernel),  // marked repeat: protected
  };
  DigestPlan p = build(members, cards, true);
  EXPECT_EQ(p.decay, (std::vector<DecayEntry>{{"event", 3, "node"},
                                              {"event", 4, "dup"},
                                              {"event", 6, "dup"},
                                              {"node", 3, "dup"},
                                              {"node", 4, "empty"},
                                              {"sem", 3, "node"},
                                              {"sem", 5, "dup"},
                                              {"sem", 6, "low"},
                                              {"sem", 7, "low"}}));
  EXPECT_NE(p.text.find("без повторов 7]"), std::string::npos) << p.text;
  EXPECT_EQ(p.sources.back(), (DigestSource{9, "member"}));
  EXPECT_EQ(p.anchor_id, 1);
}

TEST_F(GroupBuilding, AnchorHeaderAndHashFollowTheMembers) {
  // Every member dropped: the anchor is the first member and nothing counts as unique.
  std::vector<Member> all_dropped = {member(5, "ок", Mark::none, 0, "2024-05-01T10:00:00Z"),
                                     member(6, "ок", Mark::none, 0, "2024-05-01")};
  DigestPlan p = build(all_dropped, {}, false, "s1#*", -1);
  EXPECT_EQ(p.text, "[выжимка s1#* 2024-05-01…2024-05-01: реплик 2, без повторов 0] Источников: 2.");
  EXPECT_EQ(p.anchor_id, 5);
  EXPECT_EQ(p.topic_no, -1);

  // Without decisions the first promise anchors; without both the first kept member.
  EXPECT_EQ(build({member(5, "ок"), member(6, "обещаю сделать", Mark::promise)}).anchor_id, 6);
  EXPECT_EQ(build({member(5, "ок"), member(6, "содержательная реплика")}).anchor_id, 6);
  EXPECT_EQ(build({}).anchor_id, 0);
  EXPECT_EQ(build({}).text, "[выжимка s1#1 …: реплик 0, без повторов 0] Источников: 0.");

  // A cut inside a character shows the whole time stamp.
  EXPECT_NE(build({member(5, "ок", Mark::none, 0, "2024-05-0\xd0\x96x")}).text.find("2024-05-0\xd0\x96x…"),
            std::string::npos);

  // The hash follows every part of the content.
  std::vector<Member> base = {member(5, "первая реплика про план"), member(6, "вторая реплика про план")};
  const std::string h = build(base).src_hash;
  EXPECT_EQ(build(base).src_hash, h);
  auto changed = base;
  changed[1].mark = Mark::decision;
  EXPECT_NE(build(changed).src_hash, h);
  changed = base;
  changed[1].at_utc = "2024-05-02T10:00:00Z";
  EXPECT_NE(build(changed).src_hash, h);
  EXPECT_NE(build(base, {}, false, "s1#2").src_hash, h);
}

TEST_F(GroupBuilding, AFailingEventsReadFailsTheGroup) {
  // The flag says the table exists but it does not: preparing fails with SQLite's text.
  auto plan = digest::build_group(conn(), digest::GroupInput{"s1#1", "s1", 1, {member(5, "ок")}, {}, true});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "no such table: node_events");
}

}  // namespace
}  // namespace tolva::vemora::testing
