// Recall options from the environment and the reference dates: the as-of key, the query's date,
// the local live date and the UTC today key.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "memory_fixture.h"
#include "support/temp_workspace.h"
#include "vemora/recall/options.h"

namespace tolva::vemora::recall {
namespace {

using tolva::testing::ScopedEnv;

// Every variable the options read, unset for the life of the object.
class CleanEnv {
 public:
  CleanEnv()
      : a_("VEMO_SNIPPET_CHARS", nullptr), b_("VEMO_ASOF_TS", nullptr), c_("VEMO_LIVE_NOW", nullptr),
        d_("VEMO_EXCLUDE_SESSIONS", nullptr), e_("VEMO_EXCLUDE_IDS", nullptr), f_("VEMO_SER_CAP", nullptr),
        g_("VEMO_HISTORICAL", nullptr), h_("VEMO_FILLER_STOP", nullptr), i_("VEMO_SEM", nullptr),
        j_("VEMO_TEMPORAL_WINDOW", nullptr), k_("VEMO_NAME_IDF_MAX_DF", nullptr), l_("VEMO_VEC_SIMCUT", nullptr) {}

 private:
  ScopedEnv a_, b_, c_, d_, e_, f_, g_, h_, i_, j_, k_, l_;
};

// 2025-03-01T10:20:30Z.
const ManualClock kClock{vemora::testing::fixed_time()};

RecallOptions read(const std::optional<std::string>& now = std::nullopt, size_t limit = 0) {
  RecallQuery q;
  q.now = now;
  q.limit = limit;
  return vemora::testing::env_options(q, kClock);
}

TEST(RecallOptions, SnippetWidth) {
  CleanEnv env;
  const std::pair<const char*, std::optional<size_t>> cases[] = {
      {"39", std::nullopt},  {"16001", std::nullopt}, {"40", 40},   {" +40 ", 40},
      {" 16000\n", 16000},   {"-50", std::nullopt},   {"4 0", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv v("VEMO_SNIPPET_CHARS", value);
    EXPECT_EQ(read().snippet_width, expected) << "'" << value << "'";
  }
  EXPECT_EQ(read().snippet_width, std::nullopt);
}

TEST(RecallOptions, AsOfSourcesByPriority) {
  CleanEnv env;
  struct Case {
    const char* asof_ts;   // VEMO_ASOF_TS, or null
    const char* now;       // the query's reference time, or null
    const char* live;      // VEMO_LIVE_NOW, or null
    std::optional<std::string> as_of_text;
    std::optional<int64_t> as_of_key;
    int64_t today;
  };
  const Case cases[] = {
      {"2024-05-01T08:00:00Z", nullptr, nullptr, "2024-05-01T08:00:00Z", 20240501, 20240501},
      {"2024/05/01", nullptr, nullptr, "2024/05/01", 20240501, 20240501},
      {"2024-13-45", nullptr, nullptr, "2024-13-45", 20241345, 20241345},
      {"2024-5-1", nullptr, nullptr, std::nullopt, std::nullopt, 20250301},
      // Kept as text, but no date: the next source gives the key.
      {"garbage-text", "2024-06-02T00:00:00Z", nullptr, "garbage-text", 20240602, 20240602},
      {nullptr, "2024-05-01T08:00:00Z", nullptr, std::nullopt, 20240501, 20240501},
      {"2024-05-01", "2023-01-01T00:00:00Z", nullptr, "2024-05-01", 20240501, 20240501},
      // Below 19000102: rejected; with VEMO_LIVE_NOW the local date is used, today stays UTC.
      {nullptr, "1900-01-01T00:00:00Z", " On ", std::nullopt, 20250301, 20250301},
      {nullptr, "1900-01-01T00:00:00Z", "y", std::nullopt, std::nullopt, 20250301},
      {nullptr, nullptr, nullptr, std::nullopt, std::nullopt, 20250301},
  };
  for (const auto& c : cases) {
    ScopedEnv a("VEMO_ASOF_TS", c.asof_ts);
    ScopedEnv l("VEMO_LIVE_NOW", c.live);
    auto o = read(c.now ? std::optional<std::string>(c.now) : std::nullopt);
    std::string name = std::string(c.asof_ts ? c.asof_ts : "-") + " / " + (c.now ? c.now : "-");
    EXPECT_EQ(o.as_of_text, c.as_of_text) << name;
    EXPECT_EQ(o.as_of_key, c.as_of_key) << name;
    EXPECT_EQ(o.as_of_present(), c.as_of_key.has_value()) << name;
    EXPECT_EQ(today_key(o, kClock), c.today) << name;
  }
}

TEST(RecallOptions, LiveDateIsLocalTodayIsUtc) {
  CleanEnv env;
  vemora::testing::ScopedZone zone("Etc/GMT+12");  // 12 hours behind UTC: still 28 February there
  ScopedEnv l("VEMO_LIVE_NOW", "1");
  auto o = read();
  EXPECT_EQ(o.as_of_key, 20250228);
  EXPECT_EQ(today_key(o, kClock), 20250301);
  {
    // A zone changed while the program runs (the owner travels) counts at once, no restart.
    ScopedEnv travelled("TZ", "UTC0");  // back in UTC: 1 March there
    EXPECT_EQ(read().as_of_key, 20250301);
  }
  const ManualClock before_epoch{TimePoint{} - std::chrono::hours{48}};
  EXPECT_EQ(today_key(RecallOptions{}, before_epoch), 19700101);
}

TEST(RecallOptions, CutsInsideCharactersGiveNoDate) {
  EXPECT_EQ(as_of_key_of("2024-05-01"), 20240501);
  EXPECT_EQ(as_of_key_of("+024-+5--1"), 240499);  // signs are read, bytes 4 and 7 are not looked at
  EXPECT_EQ(as_of_key_of("2024\xD0\x96""5-01"), std::nullopt);  // byte 5 continues a character
  EXPECT_EQ(as_of_key_of("2024-05-0\xD0\x96"), std::nullopt);   // byte 10 continues a character
  EXPECT_EQ(query_date_key_of("2024-05-01"), 20240501);
  EXPECT_EQ(query_date_key_of("1900-01-02"), 19000102);
  EXPECT_EQ(query_date_key_of("2024-05-0"), std::nullopt);
  EXPECT_EQ(query_date_key_of("2024-05-0\xD0\x96"), std::nullopt);
}

TEST(RecallOptions, ExclusionsCapAndLimit) {
  CleanEnv env;
  ScopedEnv s("VEMO_EXCLUDE_SESSIONS", "a, b\nc,,");
  ScopedEnv i("VEMO_EXCLUDE_IDS", " 12 , x, -3,,7,99999999999999999999");
  auto o = read(std::nullopt, 0);
  EXPECT_EQ(o.excluded_sessions, (std::unordered_set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(o.excluded_ids, (IdSet{12, -3, 7}));
  EXPECT_EQ(o.k, 12u);
  EXPECT_EQ(read(std::nullopt, 5).k, 5u);
  const std::pair<const char*, std::optional<unsigned>> caps[] = {
      {"0", 1u}, {"100", 32u}, {"abc", std::nullopt}, {" 7 ", 7u}, {"-1", std::nullopt}};
  for (const auto& [value, expected] : caps) {
    ScopedEnv c("VEMO_SER_CAP", value);
    EXPECT_EQ(read().series_cap, expected) << value;
  }
}

TEST(RecallOptions, SwitchRules) {
  CleanEnv env;
  const std::pair<const char*, bool> opt_in[] = {{" YES ", true}, {"y", false}, {"1", true},
                                                 {"", false},     {"true", true}, {"on\t", true}};
  for (const auto& [value, expected] : opt_in) {
    ScopedEnv h("VEMO_HISTORICAL", value);
    EXPECT_EQ(read().historical, expected) << "'" << value << "'";
  }
  const std::pair<const char*, bool> default_on[] = {{"Off", false}, {"", true},      {" no ", false},
                                                     {"0", false},   {"maybe", true}, {"FALSE", false}};
  for (const auto& [value, expected] : default_on) {
    ScopedEnv v("VEMO_SEM", value);
    EXPECT_EQ(read().semantic, expected) << "'" << value << "'";
  }
  ScopedEnv bad("VEMO_TEMPORAL_WINDOW", "\xFF off");  // not valid text: on
  EXPECT_TRUE(read().temporal_window);
  EXPECT_TRUE(read().filler_stop);
  ScopedEnv asof("VEMO_ASOF_TS", "2024-05-01T\xFF");  // unreadable: as if unset
  EXPECT_EQ(read().as_of_text, std::nullopt);
  EXPECT_EQ(read().as_of_key, std::nullopt);
}

TEST(RecallOptions, FloatOptionsRefuseNonFiniteValues) {
  CleanEnv env;
  const std::pair<const char*, double> cases[] = {
      {"0.3", 0.3}, {" 0.5 ", 0.5}, {"inf", 0.15}, {"nan", 0.15}, {"1e999", 0.15},
      {"0", 0.15},  {"1.5", 0.15},  {"0x1p-2", 0.15}, {"abc", 0.15}, {"1", 1.0},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv v("VEMO_NAME_IDF_MAX_DF", value);
    EXPECT_DOUBLE_EQ(read().name_idf_max_df, expected) << value;
  }
  // 32-bit options: a finite double beyond the float range is no value, the range's edge is.
  const std::pair<const char*, std::optional<float>> narrow[] = {
      {"1e300", std::nullopt}, {"-1e300", std::nullopt}, {"3.5e38", std::nullopt},
      {"3.4e38", 3.4e38f},     {"-3.4e38", -3.4e38f},    {"1e-50", 0.0f},
      {"0.25", 0.25f},
  };
  for (const auto& [value, expected] : narrow) {
    ScopedEnv v("VEMO_VEC_SIMCUT", value);
    EXPECT_EQ(env_float32("VEMO_VEC_SIMCUT", false), expected) << value;
    EXPECT_EQ(read().vec_simcut, expected.value_or(0.32f)) << value;
  }
  ScopedEnv v("VEMO_NAME_IDF_MAX_DF", " 0.25");
  EXPECT_EQ(env_float("VEMO_NAME_IDF_MAX_DF", false), std::nullopt);  // untrimmed options take no blanks
  EXPECT_EQ(env_float("VEMO_NAME_IDF_MAX_DF", true), 0.25);
}

}  // namespace
}  // namespace tolva::vemora::recall
