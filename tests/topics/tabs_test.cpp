// Topic tabs over a real memory.db: the seeded main tab and its JSON, numbering that never reuses
// a number, titles, renaming, archiving, the reseeding rule and concurrent creation.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/fault_points.h"
#include "common/json_write.h"
#include "topics/topics.h"
#include "topics_fixture.h"

namespace tolva::topics::testing {
namespace {

using TabsTest = TopicsTest;

TEST_F(TabsTest, FirstListSeedsTheMainTabWithItsExactJson) {
  auto tabs = list_topics(dir(), "tolva-main", 1, clock_);
  ASSERT_TRUE(tabs) << tabs.error();
  EXPECT_EQ(jsonio::write_compact(to_json(*tabs)),
            R"([{"session_ref":"tolva-main","topic_no":1,"gkey":"tolva-main#1","title":"Основная",)"
            R"("turn_count":0,"updated_at":"2025-03-09T08:00:00Z","active":true}])");
  auto inactive = list_topics(dir(), "tolva-main", 7, clock_);
  ASSERT_TRUE(inactive);
  EXPECT_FALSE(inactive->at(0).active);
}

TEST_F(TabsTest, BlankSessionReferencesUseTheMainConversation) {
  for (const char* ref : {"", "   ", "\t tolva-main \n"}) {
    auto created = create_topic(dir(), ref, std::string("x"), clock_);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->session_ref, "tolva-main") << "[" << ref << "]";
    EXPECT_EQ(created->gkey, "tolva-main#" + std::to_string(created->topic_no));
  }
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM tolva_topic_tabs WHERE session_ref <> 'tolva-main'"), 0);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM tolva_topic_tabs"), 4);  // main tab + three
}

TEST_F(TabsTest, NumbersAreNeverReusedAndClosedTabsAreHidden) {
  ASSERT_TRUE(create_topic(dir(), "s", std::nullopt, clock_));
  ASSERT_TRUE(create_topic(dir(), "s", std::nullopt, clock_));
  ASSERT_TRUE(archive_topic(dir(), "s", 3, clock_));
  auto fourth = create_topic(dir(), "s", std::nullopt, clock_);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->topic_no, 4);
  auto tabs = list_topics(dir(), "s", 4, clock_);
  ASSERT_TRUE(tabs);
  std::vector<int64_t> numbers;
  for (const auto& tab : *tabs) numbers.push_back(tab.topic_no);
  EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 4}));

  struct Case {
    int64_t topic;
    bool open;
  } cases[] = {{1, true}, {2, true}, {3, false}, {4, true}, {5, false}};
  for (const auto& c : cases) {
    auto exists = topic_exists(dir(), "s", c.topic, clock_);
    ASSERT_TRUE(exists);
    EXPECT_EQ(*exists, c.open) << c.topic;
  }
  // The other session's numbering is its own.
  auto other = create_topic(dir(), "other", std::nullopt, clock_);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->topic_no, 2);
}

TEST_F(TabsTest, TitlesAreCleanedAndCut) {
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "ж";
  struct Case {
    std::optional<std::string> given;
    std::string expected;
  } cases[] = {
      {std::nullopt, "Новая тема"},
      {"  \t\n ", "Новая тема"},
      {sixty, sixty.substr(0, 48 * 2)},  // 48 two-byte letters
      {"  План\t\tна \n  неделю  ", "План на неделю"},
      {std::string(47, 'a') + " bcd", std::string(47, 'a') + " "},  // the cut is not trimmed again
  };
  for (const auto& c : cases) {
    auto tab = create_topic(dir(), "t", c.given, clock_);
    ASSERT_TRUE(tab) << tab.error();
    EXPECT_EQ(tab->title, c.expected);
    EXPECT_TRUE(tab->active);
    EXPECT_EQ(tab->turn_count, 0u);
    EXPECT_EQ(query_text("SELECT title FROM tolva_topic_tabs WHERE session_ref = 't' AND topic_no = " +
                         std::to_string(tab->topic_no)),
              c.expected);
  }
}

TEST_F(TabsTest, RenameChecksTitleAndOpenTab) {
  ASSERT_TRUE(create_topic(dir(), "s", std::string("old"), clock_));
  ASSERT_TRUE(create_topic(dir(), "s", std::string("closed"), clock_));
  ASSERT_TRUE(archive_topic(dir(), "s", 3, clock_));

  struct Case {
    int64_t topic;
    std::string title;
    std::string error;
  } refusals[] = {
      {2, " \n\t ", "название темы не может быть пустым"},
      {3, "new", "тема #3 не найдена"},
      {42, "new", "тема #42 не найдена"},
  };
  for (const auto& c : refusals) {
    auto renamed = rename_topic(dir(), "s", c.topic, c.title, clock_);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), c.error);
  }
  EXPECT_EQ(query_text("SELECT title FROM tolva_topic_tabs WHERE session_ref = 's' AND topic_no = 2"), "old");

  clock_.advance(std::chrono::minutes(5));
  auto renamed = rename_topic(dir(), "s", 2, "  Новое   имя ", clock_);
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->title, "Новое имя");
  EXPECT_TRUE(renamed->active);
  EXPECT_EQ(renamed->updated_at, "2025-03-09T08:05:00Z");
}

TEST_F(TabsTest, ArchiveRules) {
  // Refused before the database is touched: the folder does not even exist.
  auto main_tab = archive_topic(dir() / "missing", "s", 1, clock_);
  ASSERT_FALSE(main_tab);
  EXPECT_EQ(main_tab.error(), "основную тему нельзя закрыть");

  ASSERT_TRUE(create_topic(dir(), "s", std::nullopt, clock_));
  ASSERT_TRUE(archive_topic(dir(), "s", 2, clock_));
  clock_.advance(std::chrono::hours(1));
  EXPECT_TRUE(archive_topic(dir(), "s", 2, clock_));  // closing again refreshes the time
  EXPECT_EQ(query_text("SELECT updated_at FROM tolva_topic_tabs WHERE session_ref = 's' AND topic_no = 2"),
            "2025-03-09T09:00:00Z");
  auto missing = archive_topic(dir(), "s", 9, clock_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "тема #9 не найдена");
}

TEST_F(TabsTest, TurnCountIsHalfTheFiledNodes) {
  ASSERT_TRUE(list_topics(dir(), "s", 1, clock_));
  auto conn = db();
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(conn.exec("INSERT INTO node_topics VALUES(" + std::to_string(i) + ", 's', 1, 1, " +
                          std::to_string(i) + ")"));
  }
  auto tabs = list_topics(dir(), "s", 1, clock_);
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->at(0).turn_count, 2u);
}

// A memory whose tabs were made before the tab index existed gets it at its next open, and the
// tab list counts a tab's rows through it instead of walking every row of the conversation.
TEST_F(TabsTest, TheTabListCountsATabsRowsThroughItsIndex) {
  ASSERT_TRUE(list_topics(dir(), "s", 1, clock_));
  ASSERT_TRUE(db().exec("DROP INDEX idx_node_topics_tab"));
  ASSERT_TRUE(list_topics(dir(), "s", 1, clock_));
  auto conn = db();
  auto plan = conn.prepare(
      "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM node_topics nt WHERE nt.session_ref = 's' AND nt.topic_no = 1");
  ASSERT_TRUE(plan) << plan.error();
  auto row = plan->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(plan->text(3), "SEARCH nt USING COVERING INDEX idx_node_topics_tab (session_ref=? AND topic_no=?)");
}

TEST_F(TabsTest, ASessionWithoutOpenTabsGetsTabOneBack) {
  ASSERT_TRUE(rename_topic(dir(), "s", 1, "Моя", clock_));
  ASSERT_TRUE(db().exec("UPDATE tolva_topic_tabs SET archived = 1"));
  auto reopened = list_topics(dir(), "s", 1, clock_);
  ASSERT_TRUE(reopened);
  ASSERT_EQ(reopened->size(), 1u);
  EXPECT_EQ(reopened->at(0).title, "Моя");  // reopened with its old title

  ASSERT_TRUE(db().exec("DELETE FROM tolva_topic_tabs"));
  auto seeded = list_topics(dir(), "s", 1, clock_);
  ASSERT_TRUE(seeded);
  ASSERT_EQ(seeded->size(), 1u);
  EXPECT_EQ(seeded->at(0).title, "Основная");
}

TEST_F(TabsTest, ConcurrentCreationsGetDistinctNumbers) {
  ASSERT_TRUE(list_topics(dir(), "s", 1, clock_));
  constexpr int kThreads = 8;
  std::vector<Result<TopicTab>> results(kThreads, fail("not run"));
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { results[i] = create_topic(dir(), "s", std::nullopt, clock_); });
    }
  }
  std::set<int64_t> numbers;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    numbers.insert(r->topic_no);
  }
  EXPECT_EQ(numbers.size(), size_t{kThreads});
  EXPECT_EQ(*numbers.rbegin(), kThreads + 1);
}

TEST_F(TabsTest, DatabaseErrorsCarryTheirContext) {
  auto missing = list_topics(dir() / "no-such-folder", "s", 1, clock_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("open memory.db: ")) << missing.error();

  // A table of the same name with other columns breaks the seeding step.
  tolva::testing::TempWorkspace other;
  {
    auto conn = sql::Db::open(other.root() / "memory.db");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE tolva_topic_tabs(session_ref TEXT, archived INTEGER)"));
  }
  auto broken = list_topics(other.root(), "s", 1, clock_);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("seed default topic: ")) << broken.error();
}

TEST(TopicsDatabase, IsCreatedPrivate) {
  tolva::testing::TempWorkspace ws;
  ASSERT_TRUE(list_topics(ws.root(), "s", 1));
  struct stat st {};
  ASSERT_EQ(::stat((ws.root() / "memory.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}


// Between sessions a persona's memory lives only in memory.db.vault. A topic command that ran
// then (the window lists topics and history even when the memory could not be opened) used to
// create an empty memory.db beside it, which the next session took for a newer database left by
// a crash and sealed over the vault: the whole memory was gone.
TEST(TopicsDatabase, IsNeverCreatedBesideASealedMemory) {
  tolva::testing::TempWorkspace ws;
  ws.write("memory.db.vault", "sealed memory");
  const std::string sealed = "open memory.db: память запечатана в memory.db.vault, сессия не открыта";
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> run;
  };
  auto error_of = [](const auto& result) { return result ? std::optional<std::string>() : result.error(); };
  const Case cases[] = {
      {"list", [&] { return error_of(list_topics(ws.root(), "s", 1)); }},
      {"create", [&] { return error_of(create_topic(ws.root(), "s", std::string("x"))); }},
      {"rename", [&] { return error_of(rename_topic(ws.root(), "s", 1, "x")); }},
      {"exists", [&] { return error_of(topic_exists(ws.root(), "s", 1)); }},
      {"archive", [&] { return error_of(archive_topic(ws.root(), "s", 2)); }},
      {"history", [&] { return error_of(load_topic_history(ws.root(), "s", 1)); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), sealed) << c.what;
    EXPECT_FALSE(std::filesystem::exists(ws.root() / "memory.db")) << c.what;
  }
  EXPECT_EQ(ws.read("memory.db.vault"), "sealed memory");

  // Once a session has unsealed it, memory.db is there and is opened as always.
  ASSERT_TRUE(sql::Db::open(ws.root() / "memory.db"));
  EXPECT_TRUE(list_topics(ws.root(), "s", 1));
}

// The seal of a closing session runs while other threads (the Telegram bridge answering
// "/topics", a background job) may be opening the tabs: memory.db can go between the look for
// it and the open. The open then fails instead of making a new database beside the vault.
std::filesystem::path sealed_under_open;
void seal_at_open(std::string_view point) {
  if (point != "open:memory.db") return;
  std::filesystem::remove(sealed_under_open / "memory.db");
  std::ofstream(sealed_under_open / "memory.db.vault") << "sealed memory";
}

TEST(TopicsDatabase, IsNotRemadeWhenTheSealTakesItAwayDuringTheOpen) {
  tolva::testing::TempWorkspace ws;
  ASSERT_TRUE(list_topics(ws.root(), "s", 1));  // a never-sealed memory, as summoning leaves it
  ASSERT_TRUE(sql::Db::open(ws.root() / "memory.db"));
  sealed_under_open = ws.root();
  faults::set_hook(seal_at_open);
  auto listed = list_topics(ws.root(), "s", 1);
  faults::set_hook(nullptr);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "open memory.db: память запечатана в memory.db.vault, сессия не открыта");
  EXPECT_FALSE(std::filesystem::exists(ws.root() / "memory.db"));
  EXPECT_EQ(ws.read("memory.db.vault"), "sealed memory");
}

}  // namespace
}  // namespace tolva::topics::testing
