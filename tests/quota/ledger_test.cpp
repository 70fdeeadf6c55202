// The usage ledger: day and ISO-week keys on the local clock, token and cost estimates, the
// snapshot's sums, percentages and flags, the schema and permissions of quota.sqlite, and rows
// recorded from many threads at once.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "common/sqlite.h"
#include "quota/quota.h"
#include "quota_fixture.h"

namespace tolva::quota::test {
namespace {

using QuotaLedger = QuotaTest;

TEST(QuotaDayKeys, LocalDateAndIsoWeekOfThatDate) {
  struct Case {
    // POSIX zone texts count the other way round: "MSK-3" is three hours ahead of UTC and "EST5"
    // five hours behind.
    const char* tz;
    const char* utc;
    // Stays in UTC whatever the zone, while the two keys follow the local date. The fraction is
    // left out when zero, and otherwise has three or six digits here.
    const char* timestamp;
    const char* day;
    // An ISO week belongs to the year its Thursday falls in. 2027-01-01 is a Friday whose week has
    // its Thursday on 2026-12-31, hence 2026-W53; Monday 2024-12-30 has its Thursday in 2025,
    // hence 2025-W01.
    const char* week;
  };
  const std::vector<Case> cases = {
      {"UTC", "2027-01-01T12:00:00Z", "2027-01-01T12:00:00+00:00", "2027-01-01", "2026-W53"},
      {"UTC", "2024-12-30T00:00:00Z", "2024-12-30T00:00:00+00:00", "2024-12-30", "2025-W01"},
      {"UTC", "2026-03-08T23:59:59.5Z", "2026-03-08T23:59:59.500+00:00", "2026-03-08", "2026-W10"},  // Sunday
      {"UTC", "2026-03-09T00:00:00.000001Z", "2026-03-09T00:00:00.000001+00:00", "2026-03-09", "2026-W11"},
      // Three hours ahead of UTC: the local date has already turned.
      {"MSK-3", "2026-03-08T21:30:00Z", "2026-03-08T21:30:00+00:00", "2026-03-09", "2026-W11"},
      // Five hours behind: still the old year, and its ISO week 53.
      {"EST5", "2021-01-01T03:00:00Z", "2021-01-01T03:00:00+00:00", "2020-12-31", "2020-W53"},
      {"EST5", "2021-01-01T06:00:00Z", "2021-01-01T06:00:00+00:00", "2021-01-01", "2020-W53"},
      {"UTC", "2021-01-04T00:00:00Z", "2021-01-04T00:00:00+00:00", "2021-01-04", "2021-W01"},
  };
  for (const Case& c : cases) {
    // The zone must be in force before the keys are computed, and it lasts for this case only.
    ScopedTimeZone tz(c.tz);
    ManualClock clock(at(c.utc));
    const DayWeekKeys keys = current_day_week_keys(clock);
    EXPECT_EQ(keys.timestamp, c.timestamp) << c.tz << " " << c.utc;
    EXPECT_EQ(keys.day_key, c.day) << c.tz << " " << c.utc;
    EXPECT_EQ(keys.week_key, c.week) << c.tz << " " << c.utc;
  }
}

TEST(QuotaEstimates, TokensCountCharactersNotBytes) {
  // One token for each three characters begun: "abc" gives 1, "abcd" 2. "привет" has 6 characters
  // in 12 bytes, so counting bytes would give 4 instead of 2.
  const std::vector<std::pair<std::string, uint64_t>> cases = {
      {"", 0}, {"a", 1}, {"abc", 1}, {"abcd", 2}, {"0123456789", 4}, {"привет", 2}, {"привет мир", 4}, {"日本語", 1},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(estimate_tokens(text), tokens) << text;
}

TEST(QuotaEstimates, CostFollowsTheFirstMatchingModelClass) {
  struct Case {
    // Matched without regard to case or outer blanks. The order of the classes decides when
    // several fit: "o3-mini" and "gemini-pro" are taken as economy.
    const char* selector;
    uint64_t prompt;
    uint64_t completion;
    // Millionths of a dollar. The economy class costs a quarter for each prompt token and 1 for
    // each completion token: 1000 and 500 give 250 + 500 = 750.
    uint64_t micros;
  };
  const std::vector<Case> cases = {
      {"deepseek:deepseek-chat", 1000, 500, 750},
      {"openai:gpt-4o", 1000, 500, 10500},
      {"  Claude:OPUS-4  ", 100, 100, 9000},
      {"openai:o3-mini", 100, 100, 125},  // economy before premium
      {"google:gemini-pro", 100, 100, 125},  // "gemini" contains "mini"
      {"dsh", 100, 100, 125},
      {"dsh:x", 100, 100, 1800},  // "dsh" only as the whole selector
      {"claude:haiku", 100, 100, 125},
      {"openai:o3", 100, 100, 9000},
      {"memory", 1000, 1000, 0},
      {"memory-only", 1000, 1000, 0},
      {"echo", 1000, 1000, 0},
      {"gemma3:4b", 1000, 1000, 0},
      {"my-echo", 100, 100, 1800},  // "echo" only as the whole selector
      {"   ", 1000, 1000, 0},
      {"openai:gpt-4o", 1, 1, 18},  // 3 + 15: each quotient rounded down on its own
      {"deepseek", 3, 3, 3},        // 0 + 3
      {"opus", UINT64_MAX, 0, UINT64_MAX / 100},  // saturated product
  };
  // With 3 and 3 tokens the prompt part is 75 / 100 = 0 and the completion part 3. Adding before
  // dividing would give the same here but not in general, so the expected values keep the two
  // roundings apart.
  for (const Case& c : cases) EXPECT_EQ(estimate_cost_micros(c.selector, c.prompt, c.completion), c.micros) << c.selector;
}

TEST_F(QuotaLedger, EmptyLedgerGivesZerosAndTheLoadedPolicy) {
  ManualClock clock(at("2026-03-07T10:00:00Z"));
  auto snap = current_snapshot(home(), clock);
  ASSERT_TRUE(snap) << snap.error();
  // Compared as text, which also fixes the order of the keys, the costs written as 0.0 rather than
  // 0, and the default limits that the tests below calculate with.
  EXPECT_EQ(snapshot_json(*snap).dump(),
            R"({"dayKey":"2026-03-07","weekKey":"2026-W10","dayTokens":0,"weekTokens":0,"backgroundDayTokens":0,)"
            R"("dayPct":0,"weekPct":0,"backgroundDayPct":0,"maxPct":0,"weekCostUsd":0.0,"dayCostUsd":0.0,)"
            R"("cooldownActive":false,"hardStopped":false,"isEstimated":true,"policy":{"weekly_token_limit":1500000,)"
            R"("daily_token_limit":350000,"background_daily_token_limit":100000,"cooldown_threshold_pct":80,)"
            R"("hard_stop_at_100":true,"economy_model_spec":""}})");
}

TEST_F(QuotaLedger, DayUseAgainstTheDefaultLimits) {
  struct Case {
    uint64_t tokens;
    uint64_t day_pct;
    bool cooldown;
    bool hard_stop;
  };
  // Percentages are rounded down and both limits are inclusive. 279999 * 100 / 350000 gives 79 and
  // no flag, 280000 gives 80 and the cooldown; 349999 is still 99, and only 350000 stops.
  const std::vector<Case> cases = {
      {279999, 79, false, false}, {280000, 80, true, false}, {349999, 99, true, false},
      {350000, 100, true, true},  {700000, 200, true, true},
  };
  for (const Case& c : cases) {
    // A workspace for each case, since the day's tokens would otherwise add up from case to case.
    testing::TempWorkspace ws;
    ManualClock clock(at("2026-03-07T10:00:00Z"));
    // The returned snapshot already includes the row just written. With no completion tokens the
    // whole count is priced at the prompt rate of 3.
    auto snap = record_token_event(ws.root(), "interactive", "openai:gpt-4o", c.tokens, 0, false, clock);
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(snap->day_tokens, c.tokens);
    EXPECT_EQ(snap->day_pct, c.day_pct) << c.tokens;
    EXPECT_EQ(snap->max_pct, c.day_pct) << c.tokens;
    EXPECT_EQ(snap->cooldown_active, c.cooldown) << c.tokens;
    EXPECT_EQ(snap->hard_stopped, c.hard_stop) << c.tokens;
    // Against the weekly limit even 700000 tokens are just 46 percent, so the largest percentage
    // is the day's in every case.
    EXPECT_EQ(snap->week_pct, c.tokens * 100 / 1500000);
    EXPECT_DOUBLE_EQ(snap->day_cost_usd, static_cast<double>(c.tokens * 3) / 1000000.0);
  }
}

TEST_F(QuotaLedger, HardStopSwitchedOffKeepsOnlyTheCooldown) {
  // The same limits as the defaults, with only the hard stop turned off. The policy is saved first
  // because the snapshot loads it.
  ASSERT_TRUE(save_policy(home(), QuotaPolicy{1500000, 350000, 100000, 80, false, ""}));
  ManualClock clock(at("2026-03-07T10:00:00Z"));
  auto snap = record_token_event(home(), "telegram", "x", 420000, 0, false, clock);
  ASSERT_TRUE(snap);
  // 420000 of 350000 tokens is 120 percent: the figure is not capped at 100, and the cooldown
  // holds beyond it.
  EXPECT_EQ(snap->max_pct, 120u);
  EXPECT_TRUE(snap->cooldown_active);
  EXPECT_FALSE(snap->hard_stopped);
}

TEST_F(QuotaLedger, BackgroundUseHasItsOwnPercentageOnly) {
  ManualClock clock(at("2026-03-07T10:00:00Z"));
  // "schedule" and "companion" both count as background: 90000 + 60000 = 150000, which is 150
  // percent of the limit of 100000.
  ASSERT_TRUE(record_token_event(home(), "schedule", "memory", 90000, 0, false, clock));
  ASSERT_TRUE(record_token_event(home(), "companion", "memory", 60000, 0, true, clock));
  auto snap = record_token_event(home(), "interactive", "memory", 1000, 0, false, clock);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->background_day_tokens, 150000u);
  EXPECT_EQ(snap->background_day_pct, 150u);
  EXPECT_EQ(snap->day_tokens, 151000u);
  // Background tokens are part of the day's total: 151000 * 100 / 350000 = 43.
  EXPECT_EQ(snap->day_pct, 43u);
  // The 150 percent of background use is left out of the maximum. Both flags are derived from the
  // maximum, so neither is set.
  EXPECT_EQ(snap->max_pct, 43u);
  EXPECT_FALSE(snap->cooldown_active);
  EXPECT_FALSE(snap->hard_stopped);
}

TEST_F(QuotaLedger, DaysTurnAtLocalMidnightAndWeeksAtLocalMonday) {
  ScopedTimeZone tz("MSK-3");
  {
    // A zone changed while the program runs counts from the next turn on, without a restart.
    testing::ScopedEnv travelled("TZ", "EST5");
    // 03:00 UTC is 22:00 of the day before, five hours behind. In the outer zone it would already
    // be 06:00 on the 9th.
    EXPECT_EQ(current_day_week_keys(ManualClock(at("2026-03-09T03:00:00Z"))).day_key, "2026-03-08");
  }
  ManualClock clock(at("2026-03-08T20:59:00Z"));  // Sunday 23:59 local
  // Ten characters make 4 tokens and the empty answer none, all on Sunday's keys.
  ASSERT_TRUE(record_turn_usage(home(), "interactive", "deepseek:deepseek-chat", "0123456789", "", false, clock));
  clock.set(at("2026-03-08T21:01:00Z"));  // Monday 00:01 local
  // Six characters make 2 tokens and "abc" makes 1. Day and week both turned two minutes after the
  // first row, so Monday's sums hold these 3 alone. The true is stored in cooled_down.
  auto monday = record_turn_usage(home(), "interactive", "deepseek:deepseek-chat", "012345", "abc", true, clock);
  ASSERT_TRUE(monday) << monday.error();
  EXPECT_EQ(monday->day_key, "2026-03-09");
  EXPECT_EQ(monday->week_key, "2026-W11");
  EXPECT_EQ(monday->day_tokens, 3u);
  EXPECT_EQ(monday->week_tokens, 3u);

  // Back to Sunday evening, local time: the sums are chosen by the clock's own keys, so Monday's
  // row is not among them although it was written already.
  clock.set(at("2026-03-08T20:00:00Z"));
  auto sunday = current_snapshot(home(), clock);
  ASSERT_TRUE(sunday);
  EXPECT_EQ(sunday->day_tokens, 4u);
  EXPECT_EQ(sunday->week_tokens, 4u);

  // The rows are read directly, since the snapshots show sums but not what was stored with each
  // turn.
  auto db = open_db(home());
  ASSERT_TRUE(db);
  auto rows = db->prepare(
      "SELECT ts_utc, day_key, week_key, source, model_spec, prompt_tokens, completion_tokens, total_tokens, "
      "cost_micros, cooled_down FROM usage_events ORDER BY id");
  ASSERT_TRUE(rows);
  std::vector<std::string> seen;
  while (*rows->step()) {
    std::string line;
    for (int c = 0; c < rows->column_count(); ++c) line += rows->text(c) + "|";
    seen.push_back(line);
  }
  // The second row's time is still the 8th in UTC while its day is the 9th. Both cost 1: 4 prompt
  // tokens give 100 / 100 = 1; 2 give 50 / 100 = 0, and the completion token adds 1.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "2026-03-08T20:59:00+00:00|2026-03-08|2026-W10|interactive|deepseek:deepseek-chat|4|0|4|1|0|",
                      "2026-03-08T21:01:00+00:00|2026-03-09|2026-W11|interactive|deepseek:deepseek-chat|2|1|3|1|1|",
                  }));
}

TEST_F(QuotaLedger, HugeCountsSaturateInsteadOfReadingAsNothingUsed) {
  ManualClock clock(at("2026-03-07T10:00:00Z"));
  // Adding the one completion token would wrap the total to 0 in plain 64-bit arithmetic, and the
  // day would look unused.
  ASSERT_TRUE(record_token_event(home(), "schedule", "openai:gpt-4o", UINT64_MAX, 1, false, clock));
  auto snap = record_token_event(home(), "schedule", "openai:gpt-4o", UINT64_MAX / 2, 0, false, clock);
  ASSERT_TRUE(snap) << snap.error();
  // SQLite integers are signed, so a stored count cannot exceed INT64_MAX. The sum must not fall
  // below that.
  EXPECT_GE(snap->day_tokens, uint64_t{INT64_MAX});
  // The tokens are multiplied by 100 before the division, and that product stops at UINT64_MAX.
  EXPECT_EQ(snap->day_pct, UINT64_MAX / 350000);
  EXPECT_TRUE(snap->hard_stopped);
  // Each row's cost is about UINT64_MAX / 100 micros, or 1.8e11 dollars. Passing 3e11 takes both
  // rows.
  EXPECT_GT(snap->day_cost_usd, 3e11);
}

TEST_F(QuotaLedger, LedgerFilesAreOwnerOnlyAndTheSchemaIsInPlace) {
  auto db = open_db(home());  // the persona folder does not exist yet
  ASSERT_TRUE(db) << db.error();
  // cooled_down is left out although it may not be null, so the insert also proves that it has a
  // default. Writing makes sure the two side files exist.
  ASSERT_TRUE(db->exec("INSERT INTO usage_events (ts_utc, day_key, week_key, source, model_spec, prompt_tokens, "
                       "completion_tokens, total_tokens, cost_micros) VALUES ('t', 'd', 'w', 's', 'm', 1, 1, 2, 0)"));
  // db must still be open here: SQLite removes the -wal and -shm files when the last connection
  // closes.
  for (const char* name : {"quota.sqlite", "quota.sqlite-wal", "quota.sqlite-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((home() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // The flag at the end of each line is 1 for a column that refuses null. id shows 0, as a primary
  // key declared without NOT NULL.
  auto columns = db->prepare("SELECT name || ' ' || type || ' ' || \"notnull\" FROM pragma_table_info('usage_events')");
  ASSERT_TRUE(columns);
  std::vector<std::string> seen;
  while (*columns->step()) seen.push_back(columns->text(0));
  EXPECT_EQ(seen, (std::vector<std::string>{"id INTEGER 0", "ts_utc TEXT 1", "day_key TEXT 1", "week_key TEXT 1",
                                            "source TEXT 1", "model_spec TEXT 1", "prompt_tokens INTEGER 1",
                                            "completion_tokens INTEGER 1", "total_tokens INTEGER 1",
                                            "cost_micros INTEGER 1", "cooled_down INTEGER 1"}));
  auto mode = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(mode->text(0), "wal");
  auto indexes = db->prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_usage_%' ORDER BY name");
  ASSERT_TRUE(indexes);
  std::vector<std::string> names;
  while (*indexes->step()) names.push_back(indexes->text(0));
  EXPECT_EQ(names, (std::vector<std::string>{"idx_usage_day", "idx_usage_week"}));
}

TEST_F(QuotaLedger, LedgerThatCannotOpenFailsWithItsTexts) {
  // SQLite cannot open a folder as a database, which makes the failure certain whatever rights the
  // test runs with.
  fs::create_directories(home() / kLedgerFile);  // a folder in the database's place
  auto snap = current_snapshot(home());
  ASSERT_FALSE(snap);
  // Only the start is fixed: the action and the path. What follows is the database's own text.
  EXPECT_TRUE(snap.error().starts_with("открытие " + (home() / kLedgerFile).string() + ": ")) << snap.error();
  auto recorded = record_turn_usage(home(), "interactive", "m", "a", "b", false);
  ASSERT_FALSE(recorded);
  // Recording fails in the same way as reading, with the same text, so a turn that could not be
  // counted is reported and not passed over.
  EXPECT_EQ(recorded.error(), snap.error());
}

// A ledger whose pages are damaged still opens (its schema page is whole), but its sums cannot
// be read: the snapshot fails with the database's text instead of reading as nothing used, and
// the file is left as it is for the user to mend.
TEST_F(QuotaLedger, DamagedLedgerFailsInsteadOfReadingAsNothingUsed) {
  ManualClock clock(at("2026-03-07T10:00:00Z"));
  // Enough rows and index entries for the file to grow past its first page; the size check below
  // makes sure of it.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(record_token_event(home(), "interactive", "openai:gpt-4o", 8000, 0, false, clock));
  }
  std::string bytes = ws_.read("personas/ava/" + std::string(kLedgerFile));
  ASSERT_GT(bytes.size(), 8192u);
  // Keeps the first 4096 bytes, the header and the schema table, so opening succeeds and the
  // damage shows only when rows are read.
  bytes.replace(4096, bytes.size() - 4096, std::string(bytes.size() - 4096, '\xAB'));  // all but the schema page
  ws_.write("personas/ava/" + std::string(kLedgerFile), bytes);

  auto snap = current_snapshot(home(), clock);
  ASSERT_FALSE(snap) << "day tokens read as " << snap->day_tokens;
  EXPECT_EQ(snap.error(), "чтение quota.sqlite: database disk image is malformed");
  // Compared byte for byte: a failed read may neither rebuild nor empty the file.
  EXPECT_EQ(ws_.read("personas/ava/" + std::string(kLedgerFile)), bytes);
}

TEST_F(QuotaLedger, RowsRecordedFromManyThreadsAreAllCounted) {
  ManualClock clock(at("2026-03-07T10:00:00Z"));
  constexpr int kThreads = 8;
  constexpr int kRows = 25;
  {
    // The enclosing block ends before the sums are read. A jthread joins when destroyed, so all
    // rows are written by then.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it while the thread runs; the rest outlives
      // the threads and is shared by reference.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRows; ++i) {
          auto snap = record_token_event(home(), t % 2 ? "schedule" : "interactive", "deepseek", 10, 5, false, clock);
          // A failure here leaves only this lambda and so ends one thread. The missing rows then
          // show in the sums below.
          ASSERT_TRUE(snap) << snap.error();
        }
      });
    }
  }
  auto snap = current_snapshot(home(), clock);
  ASSERT_TRUE(snap);
  // 8 threads with 25 rows of 15 tokens: 3000. The odd-numbered half writes as "schedule", which
  // makes 1500 in the background.
  EXPECT_EQ(snap->day_tokens, uint64_t{kThreads * kRows * 15});
  EXPECT_EQ(snap->background_day_tokens, uint64_t{kThreads / 2 * kRows * 15});
  // Each row is rounded on its own before it is summed: 10 prompt tokens cost 2, not 2.5. The 200
  // rows make 1400 micros.
  EXPECT_DOUBLE_EQ(snap->day_cost_usd, kThreads * kRows * 7 / 1000000.0);  // 2 + 5 each
}

// The first turns of a new persona may record at the same moment: every writer that opens the new
// ledger together with others succeeds.
TEST(QuotaLedgerSetUp, WritersOpeningANewLedgerTogetherAllSucceed) {
  ManualClock clock(at("2026-03-07T10:00:00Z"));
  constexpr int kWriters = 6;
  // Whether the writers really meet while the file is being set up depends on timing, so the start
  // is repeated many times.
  for (int round = 0; round < 40; ++round) {
    // A new folder in each round, because only the first opening creates the ledger.
    tolva::testing::TempWorkspace ws;
    {
      std::vector<std::jthread> writers;
      for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&] {
          auto snap = record_token_event(ws.root(), "companion", "deepseek", 10, 5, false, clock);
          // A check that does not stop the thread: every writer's own failure is shown, with its
          // text.
          EXPECT_TRUE(snap) << snap.error();
        });
      }
    }
    auto snap = current_snapshot(ws.root(), clock);
    ASSERT_TRUE(snap) << snap.error();
    // 6 writers with 15 tokens each make 90. A row lost without an error would show here.
    EXPECT_EQ(snap->day_tokens, uint64_t{kWriters * 15}) << "round " << round;
  }
}

}  // namespace
}  // namespace tolva::quota::test
