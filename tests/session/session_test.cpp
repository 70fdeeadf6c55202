// Sessions over a summoned persona: the vault share count and sealing at the last close, failed
// opens, seal warnings, restored summaries, the journal path, core reloads, the git-tree rule and
// the engine's environment defaults.
#include "session/session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "common/sqlite.h"
#include "journal/journal.h"
#include "session/engine_env.h"
#include "session_fixture.h"
#include "topics/topics.h"
#include "vault/vault.h"

namespace tolva::session::testing {
namespace {

class LifecycleTest : public SessionTest {
 protected:
  void SetUp() override { summon_ok(form()); }
  Session open_ok(const fs::path& folder) {
    auto s = Session::open(folder, clock_);
    EXPECT_TRUE(s) << s.error();
    if (!s) std::abort();
    return std::move(*s);
  }
  // Stores a question and its answer through the session's engine and files them on tab 1.
  void store_turn(Session& s, const std::string& question, const std::string& answer, int n = 1) {
    std::vector<vemora::RawTurn> turns(2);
    const char* kinds[] = {"question", "say"};
    const std::string refs[] = {"session-q-" + std::to_string(n), "session-a-" + std::to_string(n)};
    const char* roles[] = {"user", "ivra"};
    for (int i = 0; i < 2; ++i) {
      turns[i].source_ref = refs[i];
      turns[i].channel = "core";
      turns[i].kind = kinds[i];
      turns[i].text = i == 0 ? question : answer;
      turns[i].author_role = roles[i];
      turns[i].session_ref = s.session_ref;
      turns[i].at = "2025-03-09T08:00:00Z";
    }
    auto stored = s.engine().ingest_batch("session", turns);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, 2u);
    auto ids = topics::record_ingested_turns(persona(), s.session_ref, 1, {refs[0], refs[1]}, question, clock_);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(ids->size(), 2u);
  }
  bool plain(const std::string& file) const { return fs::exists(persona() / file); }
  void expect_sealed() const {
    for (const char* file : {"memory.db", "memory.db-wal", "memory.db-shm", "taint_ledger.json"}) {
      EXPECT_FALSE(plain(file)) << file;
    }
    EXPECT_TRUE(plain("memory.db.vault"));
  }
};

TEST_F(LifecycleTest, TheLastCloseSealsAndTheVaultOpensAgain) {
  {
    Session first = open_ok(persona());
    EXPECT_TRUE(first.has_vault_guard());
    EXPECT_EQ(open_persona_refs(persona()), 1u);
    EXPECT_EQ(first.core_parts, 6u);
    EXPECT_EQ(first.topic_no, 1);
    EXPECT_EQ(first.session_ref, "tolva-main");
    EXPECT_TRUE(first.session_id.ends_with("-" + [] {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(::getpid()));
      return std::string(buf);
    }()));
    ASSERT_TRUE(harness::record_tainted_memory_refs(persona(), {"session-q-1"}, {"текст"}));
    store_turn(first, "Где отчёт?", "В папке «Отчёты».");
    {
      // Reached through a symbolic link to the workspace, the persona is the same one.
      fs::path link = root().string() + "-link";
      fs::create_directory_symlink(root(), link);
      Session second = open_ok(link / "personas" / "ada");
      fs::remove(link);
      EXPECT_EQ(open_persona_refs(persona()), 2u);
    }
    EXPECT_EQ(open_persona_refs(persona()), 1u);
    EXPECT_TRUE(plain("memory.db"));  // the other session still uses it
    auto tabs = topics::list_topics(persona(), "tolva-main", 1);
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->size(), 1u);
  }
  EXPECT_EQ(open_persona_refs(persona()), 0u);
  expect_sealed();

  Session again = open_ok(persona());
  EXPECT_TRUE(vault::plain_db_is_healthy(persona() / "memory.db"));
  EXPECT_TRUE(harness::check_recalled_taint(persona(), {"session-q-1"}, {}));  // the ledger came back too
  auto history = topics::load_topic_history(persona(), "tolva-main", 1);
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(*history, (History{{"Где отчёт?", "В папке «Отчёты»."}}));
  auto tabs = topics::list_topics(persona(), "tolva-main", 1);
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->at(0).turn_count, 1u);
}

TEST_F(LifecycleTest, TheTabsStayTheOneWriterOfTheTopicIndex) {
  { Session seeded = open_ok(persona()); }  // tab 1 now exists
  tolva::testing::ScopedEnv on("VEMO_TOPICS", "on");
  Session s = open_ok(persona());
  ::testing::internal::CaptureStderr();
  store_turn(s, "Где отчёт о ремонте крыши?", "В папке «Отчёты».");
  store_turn(s, "Когда приедет кровельщик?", "Во вторник утром.", 2);
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string warning = "[WARN][tolva-core][topics] VEMO_TOPICS включён, но у личности уже есть вкладки тем (";
  size_t first = err.find(warning);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(warning, first + 1), std::string::npos) << "one line per process: " << err;
  EXPECT_EQ(s.engine().services().topics->ingest_enabled(s.engine().conn()).value_or(true), false);

  // Only the tabs' own rows: positions and segments numbered from 1, one segment, terms as words.
  auto db = sql::Db::open(persona() / "memory.db");
  ASSERT_TRUE(db) << db.error();
  std::vector<std::string> rows;
  std::vector<vemora::Hit> hits(1);
  hits[0].id = 1'000'000;  // filed under no tab: counts as tab 1
  auto stmt = db->prepare("SELECT pos, seg_no, topic_no, node_id FROM node_topics ORDER BY pos");
  ASSERT_TRUE(stmt) << stmt.error();
  while (auto row = stmt->step()) {
    if (!*row) break;
    rows.push_back(stmt->text(0) + "|" + stmt->text(1) + "|" + stmt->text(2));
    hits.emplace_back().id = stmt->int64(3);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1|1|1", "2|1|1", "3|1|1", "4|1|1"}));
  auto segments = db->prepare("SELECT count(*), min(terms) FROM topic_segments");
  ASSERT_TRUE(segments);
  ASSERT_TRUE(segments->step().value_or(false));
  EXPECT_EQ(segments->int64(0), 1);
  EXPECT_FALSE(segments->text(1).starts_with("{")) << segments->text(1);

  auto tabs = topics::list_topics(persona(), "tolva-main", 1);
  ASSERT_TRUE(tabs) << tabs.error();
  ASSERT_EQ(tabs->size(), 1u);
  EXPECT_EQ(tabs->at(0).turn_count, 2u);
  auto history = topics::load_topic_history(persona(), "tolva-main", 1);
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(*history, (History{{"Где отчёт о ремонте крыши?", "В папке «Отчёты»."},
                               {"Когда приедет кровельщик?", "Во вторник утром."}}));
  EXPECT_EQ(topics::filter_hits_for_topic(persona(), "tolva-main", 1, hits, 10).size(), 5u);
  EXPECT_TRUE(topics::filter_hits_for_topic(persona(), "tolva-main", 2, hits, 10).empty());
}

TEST_F(LifecycleTest, AFailedOpenGivesItsShareBack) {
  { Session sealed_once = open_ok(persona()); }
  ws_.write("personas/ada/essence.yaml", ws_.read("personas/ada/essence.yaml") + "# правка\n");
  auto broken = Session::open(persona(), clock_);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "строгий замок essence.yaml: отпечаток не сошёлся");
  EXPECT_EQ(open_persona_refs(persona()), 0u);
  expect_sealed();
}

TEST_F(LifecycleTest, AFailedSealLeavesAWarningThatTheNextSealClears) {
  {
    Session s = open_ok(persona());
    EXPECT_FALSE(s.seal_warning);
    // A folder in the container's place makes the seal's rename fail.
    ws_.write("personas/ada/memory.db.vault/blocker", "x");
    ::testing::internal::CaptureStderr();
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[WARN][tolva-core][vault] не удалось запечатать memory.db при закрытии сессии (" +
                     persona().string() + "): "),
            std::string::npos)
      << err;
  std::string line = ws_.read("personas/ada/memory.db.seal_warning");
  EXPECT_TRUE(line.starts_with("2025-03-09T08:00:00Z — ")) << line;
  EXPECT_TRUE(line.ends_with("\n"));
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

  fs::remove_all(persona() / "memory.db.vault");
  {
    Session s = open_ok(persona());
    ASSERT_TRUE(s.seal_warning);
    EXPECT_EQ(*s.seal_warning, line.substr(0, line.size() - 1));
  }
  EXPECT_FALSE(plain("memory.db.seal_warning"));
  expect_sealed();
}

TEST_F(LifecycleTest, SealWarningFileIsReadTrimmed) {
  struct Case {
    std::optional<std::string> content;
    std::optional<std::string> warning;
  } cases[] = {{std::nullopt, std::nullopt}, {" \n\t", std::nullopt}, {"  сбой \n", "сбой"},
               {"сбой /tmp/\xff\n", "сбой /tmp/\uFFFD"}};
  for (const auto& c : cases) {
    fs::remove(persona() / "memory.db.seal_warning");
    if (c.content) ws_.write("personas/ada/memory.db.seal_warning", *c.content);
    EXPECT_EQ(read_vault_seal_warning(persona()), c.warning);
  }
}

// The warning is one line; a file far larger (a huge or endless one would be read into memory at
// every open) is not read, yet still tells that the seal did not finish.
TEST_F(LifecycleTest, AnOversizedSealWarningIsNotReadWhole) {
  const fs::path warning = persona() / "memory.db.seal_warning";
  ws_.write("personas/ada/memory.db.seal_warning", "сбой\n");
  ASSERT_EQ(::truncate(warning.c_str(), off_t{1} << 20), 0);
  EXPECT_EQ(read_vault_seal_warning(persona()),
            "memory.db.seal_warning больше 65536 байт — запись о сбое не прочитана");
  Session s = open_ok(persona());
  EXPECT_TRUE(s.seal_warning);
}

// A run killed while a persona was open leaves its memory in clear beside an older vault. The
// next start opens another persona, so that memory is sealed for it; the active persona and a
// folder without a vault are left to their own sessions.
TEST_F(LifecycleTest, MemoryLeftOpenByAKilledRunIsSealedForEveryOtherPersona) {
  { Session first = open_ok(persona()); }
  const std::string older_vault = ws_.read("personas/ada/memory.db.vault");
  auto leave_open_by_a_kill = [&] {
    std::string db, wal;
    {
      Session s = open_ok(persona());
      store_turn(s, "Где отчёт?", "В папке «Отчёты».");
      db = ws_.read("personas/ada/memory.db");
      wal = ws_.read("personas/ada/memory.db-wal");
    }
    ws_.write("personas/ada/memory.db.vault", older_vault);
    ws_.write("personas/ada/memory.db", db);
    ws_.write("personas/ada/memory.db-wal", wal);
  };
  auto questions_kept = [&] {
    Session s = open_ok(persona());
    auto db = sql::Db::open(persona() / "memory.db", sql::OpenMode::ReadWrite);
    EXPECT_TRUE(db) << db.error();
    auto count = db->prepare("SELECT COUNT(*) FROM nodes WHERE text = 'Где отчёт?'");
    EXPECT_TRUE(count && count->step().value_or(false));
    return count->int64(0);
  };

  leave_open_by_a_kill();
  seal_memories_left_open(root() / "personas", persona());  // ada is the active persona
  EXPECT_TRUE(plain("memory.db"));
  EXPECT_EQ(ws_.read("personas/ada/memory.db.vault"), older_vault);

  seal_memories_left_open(root() / "personas", persona("vela"), clock_);
  expect_sealed();
  EXPECT_EQ(open_persona_refs(persona()), 0u);
  EXPECT_EQ(questions_kept(), 1);
}

TEST_F(LifecycleTest, RecentSummariesAreRestoredWithinTheirBudget) {
  fs::path journal = root() / "journal" / "ada.journal.yaml";
  auto summary = [&](size_t chars, char fill) {
    ASSERT_TRUE(journal::append(journal, "summary", "Сводка\n" + std::string(chars, fill), clock_));
  };
  summary(50, 'z');                                       // would fit, but three are taken by then
  summary(100, 'o');                                      // third
  ASSERT_TRUE(journal::append(journal, "summary", "без перевода строки", clock_));  // skipped
  summary(300, 'c');                                      // second
  summary(800, 'b');                                      // does not fit the 500 left
  ASSERT_TRUE(journal::append(journal, "turn", "вопрос\nответ", clock_));
  summary(1000, 'a');                                     // newest, taken first
  Session s = open_ok(persona());
  EXPECT_EQ(s.summaries, (std::vector<std::string>{std::string(100, 'o'), std::string(300, 'c'),
                                                   std::string(1000, 'a')}));
}

// A persona deleted and summoned again under its name finds the former one's journal: what the
// former persona talked about stays there but never reaches the new one's prompts.
TEST_F(LifecycleTest, APersonaSummonedAgainUnderItsNameRestoresOnlyItsOwnSummaries) {
  fs::path journal = root() / "journal" / "ada.journal.yaml";
  ASSERT_TRUE(journal::append(journal, "summary", "Сводка\nпрежняя Ада обещала отчёт", clock_));
  {
    Session former = open_ok(persona());
    EXPECT_EQ(former.summaries, std::vector<std::string>{"прежняя Ада обещала отчёт"});
  }
  fs::remove_all(persona());
  summon_ok(form());
  {
    Session fresh = open_ok(persona());
    EXPECT_EQ(fresh.summaries, std::vector<std::string>{});
  }
  ASSERT_TRUE(journal::append(journal, "summary", "Сводка\nновая Ада", clock_));
  Session fresh = open_ok(persona());
  EXPECT_EQ(fresh.summaries, std::vector<std::string>{"новая Ада"});
  auto kept = journal::read_entries(journal);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(std::count_if(kept->begin(), kept->end(), [](const auto& e) { return e.kind == "summary"; }), 2)
      << "the former persona's entries stay in the journal";
}

TEST_F(LifecycleTest, CoreReloadReplacesThePromptOnlyWhenTheCoreLoads) {
  Session s = open_ok(persona());
  ws_.write("personas/ada/identity.yaml", ws_.read("personas/ada/identity.yaml") + "# заметка\n");
  auto parts = s.reload_core_from_disk();
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(*parts, 6u);
  EXPECT_NE(s.system_prompt.find("# заметка"), std::string::npos);

  std::string before = s.system_prompt;
  fs::remove(persona() / "job.yaml");
  EXPECT_FALSE(s.reload_core_from_disk());
  EXPECT_EQ(s.system_prompt, before);
}

TEST_F(LifecycleTest, APersonaInsideAGitTreeOpensWithoutAVault) {
  fs::create_directories(root() / "repo" / ".git");
  ws_.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  fs::rename(root() / "personas", root() / "repo" / "personas");
  fs::path folder = root() / "repo" / "personas" / "ada";
  // The key store lives with the workspace root, which moved with the persona.
  fs::rename(root() / ".test-keys", root() / "repo" / ".test-keys");
  {
    Session s = open_ok(folder);
    EXPECT_FALSE(s.has_vault_guard());
    EXPECT_EQ(open_persona_refs(folder), 0u);
  }
  EXPECT_TRUE(fs::exists(folder / "memory.db"));
  EXPECT_FALSE(fs::exists(folder / "memory.db.vault"));
}

// A persona sealed earlier whose folder now lies in a git tree (a dotfiles repository made in the
// home folder, say) gets no vault, yet its memory is in memory.db.vault. Sharing that memory made
// an empty memory.db beside the container, and once the tree was gone the next open took it for a
// newer database left by a crash and sealed it over the whole memory.
TEST_F(LifecycleTest, AStrayVaultInAGitTreeIsNotSharedAsAnEmptyMemory) {
  {
    Session s = open_ok(persona());
    store_turn(s, "где ключи?", "в ящике стола");
  }
  expect_sealed();
  const std::string container = ws_.read("personas/ada/memory.db.vault");
  ws_.write(".git/HEAD", "ref: refs/heads/main\n");
  auto shared = share_unsealed_memory(persona(), clock_);
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_FALSE(shared->has_value());
  EXPECT_FALSE(plain("memory.db"));
  EXPECT_EQ(ws_.read("personas/ada/memory.db.vault"), container);
}

TEST(JournalPath, ComesFromTheGrandparentOfThePersonaFolder) {
  struct Case {
    std::string folder;
    std::optional<std::string> path;
  } cases[] = {
      {"/ws/personas/ada", "/ws/journal/ada.journal.yaml"},
      {"/ws/personas/ada/", "/ws/journal/ada.journal.yaml"},
      {"/ws/personas/\xff\xfe", "/ws/journal/ivra.journal.yaml"},
      {"/", std::nullopt},
      {"/ada", std::nullopt},
      {"ada", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = journal_path_of(c.folder);
    if (c.path) {
      ASSERT_TRUE(p) << c.folder;
      EXPECT_EQ(p->string(), *c.path);
    } else {
      ASSERT_FALSE(p) << c.folder;
      EXPECT_EQ(p.error(), "путь журнала");
    }
  }
}

TEST(EngineEnvironment, DefaultsFillOnlyUnsetVariables) {
  // The defaults run once per process, and a forked child inherits a parent that may already have
  // run them (other tests in this program do), so each case runs in a freshly started copy of the
  // test program: the "threadsafe" death-test style re-executes it for this test alone.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* preset_dim;
    const char* dim;
    const char* topics;
  } cases[] = {{nullptr, "1536", "off"}, {"3072", "3072", "off"}};
  for (const auto& c : cases) {
    auto apply_and_check = [&c] {
      ::unsetenv("VEMORA_EMBED_MODEL");
      ::unsetenv("VEMO_TOPICS");
      if (c.preset_dim) ::setenv("VEMORA_EMBED_DIM", c.preset_dim, 1); else ::unsetenv("VEMORA_EMBED_DIM");
      apply_engine_env_defaults();
      auto value = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : "(unset)"); };
      bool good = value("VEMORA_EMBED_MODEL") == "text-embedding-3-large" && value("VEMORA_EMBED_DIM") == c.dim &&
                  value("VEMO_TOPICS") == c.topics;
      ::_exit(good ? 0 : 1);
    };
    EXPECT_EXIT(apply_and_check(), ::testing::ExitedWithCode(0), "") << (c.preset_dim ? c.preset_dim : "unset");
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace tolva::session::testing
