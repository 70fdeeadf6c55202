// The quota policy file: exact layout, strict reading with aliases, the whole default on any
// fault, normalising on load and save, the aside copy of an unreadable file and locked saves.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "quota/policy.h"
#include "quota_fixture.h"

namespace tolva::quota::test {
namespace {

// Puts policy files in place through the fixture's workspace or `save_policy`, then checks what
// loading, reading and saving make of them. `load_policy` returns a plain policy and falls back to
// the default, while `read_policy_json` and `read_policy_text` return a result whose error text
// can be checked. `save_policy` returns the normalised policy it stored and first renames a file
// it cannot read. The tests share `ws_` and `home()`, which name the same persona directory, so
// text written through the workspace path is what the policy functions open.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type bits, so a regular file with mode 0100600 compares equal to 0600.
  return st.st_mode & 0777;
}

// Matches by prefix, so a numbered copy such as one ending in `-2` is counted too. Directory
// iteration has no fixed order, so callers rely on the count or on there being a single entry.
std::vector<fs::path> aside_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("quota-policy.json.corrupt-")) out.push_back(entry.path());
  }
  return out;
}

using QuotaPolicyFile = QuotaTest;

TEST_F(QuotaPolicyFile, MissingFileGivesDefaultsAndSaveWritesTheExactLayout) {
  const QuotaPolicy loaded = load_policy(home());
  EXPECT_EQ(loaded, QuotaPolicy{});
  // The comparison above would still pass if a default changed, because both sides would change
  // together. The literals pin the values themselves.
  EXPECT_EQ(loaded.weekly_token_limit, 1500000u);
  EXPECT_EQ(loaded.daily_token_limit, 350000u);
  EXPECT_EQ(loaded.background_daily_token_limit, 100000u);
  EXPECT_EQ(loaded.cooldown_threshold_pct, 80);
  EXPECT_TRUE(loaded.hard_stop_at_100);
  EXPECT_EQ(loaded.economy_model_spec, "");

  ASSERT_TRUE(save_policy(home(), loaded));
  // Compared byte for byte: field order, two-space indent and no newline after the closing brace
  // are all part of the format.
  EXPECT_EQ(ws_.read("personas/ava/quota-policy.json"),
            "{\n"
            "  \"weekly_token_limit\": 1500000,\n"
            "  \"daily_token_limit\": 350000,\n"
            "  \"background_daily_token_limit\": 100000,\n"
            "  \"cooldown_threshold_pct\": 80,\n"
            "  \"hard_stop_at_100\": true,\n"
            "  \"economy_model_spec\": \"\"\n"
            "}");
  EXPECT_EQ(mode_of(home() / kPolicyFile), 0600u);
  EXPECT_EQ(load_policy(home()), loaded);
}

TEST_F(QuotaPolicyFile, StoredFileIsReadStrictlyAndAnyFaultGivesTheWholeDefault) {
  QuotaPolicy aliased;
  aliased.daily_token_limit = 5000;  // 1000 raised to its bound
  aliased.cooldown_threshold_pct = 50;  // 20 raised to 50
  // Aggregate order is weekly, daily and background limits, threshold, hard stop, economy model.
  // Swapping fields in the struct would silently change the meaning of these initialisers.
  QuotaPolicy all_set{20000, 6000, 2000, 90, false, " openai:gpt-4o-mini "};  // loaded untrimmed
  // A two-element array fills the weekly and daily limits; the four fields after them keep their
  // defaults.
  QuotaPolicy from_array{20000, 6000, 100000, 80, true, ""};

  struct Case {
    const char* name;
    std::string text;
    QuotaPolicy expected;
  };
  // Several faulty rows pair the bad value with a good 7000, so a reader that kept the good field
  // would give a daily limit of 7000 instead of 350000. The threshold has two separate limits: 300
  // is a fault that discards the file, while 255 is accepted and then lowered to 99.
  const std::vector<Case> cases = {
      {"names, aliases, foreign key",
       R"({"daily_token_limit": 1000, "cooldownThresholdPct": 20, "colour": [1, {"x": null}]})", aliased},
      {"every field by alias, any order",
       R"({"economyModelSpec": " openai:gpt-4o-mini ", "hardStopAt100": false, "cooldownThresholdPct": 90,
           "backgroundDailyTokenLimit": 2000, "dailyTokenLimit": 6000, "weeklyTokenLimit": 20000})",
       all_set},
      {"array in field order", "[20000, 6000]", from_array},
      {"threshold above 255", R"({"cooldown_threshold_pct": 300})", QuotaPolicy{}},
      {"threshold 255 is in range and lowered", R"({"cooldown_threshold_pct": 255, "daily_token_limit": 7000})",
       QuotaPolicy{1500000, 7000, 100000, 99, true, ""}},
      {"negative limit", R"({"weekly_token_limit": -1, "daily_token_limit": 7000})", QuotaPolicy{}},
      {"limit with a fraction", R"({"daily_token_limit": 7000.0})", QuotaPolicy{}},
      {"limit with an exponent", R"({"daily_token_limit": 7e3})", QuotaPolicy{}},
      {"duplicate by name and alias", R"({"daily_token_limit": 7000, "dailyTokenLimit": 8000})", QuotaPolicy{}},
      {"duplicate by name", R"({"hard_stop_at_100": false, "hard_stop_at_100": false})", QuotaPolicy{}},
      {"switch as a number", R"({"hard_stop_at_100": 0})", QuotaPolicy{}},
      {"economy model as null", R"({"economy_model_spec": null})", QuotaPolicy{}},
      {"text after the object", R"({"daily_token_limit": 7000} x)", QuotaPolicy{}},
      {"not an object", R"("policy")", QuotaPolicy{}},
      {"not UTF-8", "{\"economy_model_spec\": \"\xff\"}", QuotaPolicy{}},
      {"empty file", "", QuotaPolicy{}},
  };
  for (const Case& c : cases) {
    // Each row overwrites the same file, so no row depends on what an earlier one left.
    ws_.write("personas/ava/quota-policy.json", c.text);
    EXPECT_EQ(load_policy(home()), c.expected) << c.name;
  }
}

TEST_F(QuotaPolicyFile, ReadingACommandArgumentReportsTheFault) {
  auto dup = read_policy_json(nlohmann::json::parse(R"({"daily_token_limit": 7000, "weeklyTokenLimit": 1})"));
  ASSERT_TRUE(dup);  // distinct fields under either name are fine
  EXPECT_EQ(dup->weekly_token_limit, 1u);  // not normalised by the reader
  auto wrong = read_policy_json(nlohmann::json::parse(R"({"cooldown_threshold_pct": 300})"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("300"), std::string::npos) << wrong.error();
  // Both spellings name one field, so this is a duplicate even though the keys differ. The message
  // uses the snake_case name although the alias comes first in the text.
  auto twice = read_policy_text(R"({"dailyTokenLimit": 1, "daily_token_limit": 2})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `daily_token_limit`"), std::string::npos) << twice.error();
}

TEST_F(QuotaPolicyFile, SaveNormalisesAndReturnsWhatWasStored) {
  // The three limits share the value 5 but have different lower bounds, so they become 10000, 5000
  // and 1000. The threshold drops from 100 to 99, and the model loses its outer spaces and
  // newline.
  QuotaPolicy wanted{5, 5, 5, 100, false, "  openai:gpt-4o-mini \n"};
  auto saved = save_policy(home(), wanted);
  ASSERT_TRUE(saved) << saved.error();
  const QuotaPolicy expected{10000, 5000, 1000, 99, false, "openai:gpt-4o-mini"};
  EXPECT_EQ(*saved, expected);
  EXPECT_EQ(load_policy(home()), expected);

  // Covers the lower end of the threshold range: 10 is raised to 50.
  wanted.cooldown_threshold_pct = 10;
  auto low = save_policy(home(), wanted);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->cooldown_threshold_pct, 50);
}

TEST_F(QuotaPolicyFile, UnreadableFileIsMovedAsideBeforeTheFirstSave) {
  // A clock that moves only when told makes the suffix of the aside copy predictable: 10:15:00 on
  // 7 March becomes 20260307T101500Z.
  ManualClock clock(at("2026-03-07T10:15:00Z"));
  // Well-formed JSON with an out-of-range threshold, so the aside copy is shown to depend on the
  // policy reader's verdict and not just on JSON syntax.
  const std::string broken = R"({"daily_token_limit": 7000, "cooldown_threshold_pct": 300})";
  ws_.write("personas/ava/quota-policy.json", broken);
  ASSERT_EQ(load_policy(home()), QuotaPolicy{});  // reads as the default, the file stays

  ASSERT_TRUE(save_policy(home(), QuotaPolicy{}, clock));
  EXPECT_EQ(ws_.read("personas/ava/quota-policy.json.corrupt-20260307T101500Z"), broken);
  EXPECT_EQ(load_policy(home()), QuotaPolicy{});

  // A second damaged file within the same second keeps the first copy.
  ws_.write("personas/ava/quota-policy.json", "[1, 2, 3, 4, 5, 6, 7]");
  // The clock has not moved, so the name of the first copy is already taken and this one gets the
  // suffix `-2`. The array is refused because it has seven elements for six fields.
  ASSERT_TRUE(save_policy(home(), QuotaPolicy{}, clock));
  EXPECT_EQ(ws_.read("personas/ava/quota-policy.json.corrupt-20260307T101500Z"), broken);
  EXPECT_EQ(ws_.read("personas/ava/quota-policy.json.corrupt-20260307T101500Z-2"), "[1, 2, 3, 4, 5, 6, 7]");

  // The stored file is sound now: later saves replace it without another aside copy.
  clock.advance(std::chrono::minutes(1));
  // With the clock a minute on, another aside copy would get a name of its own and raise the count
  // to three, so a count of two shows that none was made.
  ASSERT_TRUE(save_policy(home(), QuotaPolicy{20000, 6000, 2000, 70, true, ""}, clock));
  EXPECT_EQ(aside_files(home()).size(), 2u);
  EXPECT_EQ(load_policy(home()).cooldown_threshold_pct, 70);
}

TEST_F(QuotaPolicyFile, ConcurrentSavesKeepOneAsideCopyAndAlwaysOneWholePolicy) {
  ws_.write("personas/ava/quota-policy.json", "{ broken");
  std::vector<QuotaPolicy> candidates;
  // Every value already lies within its bounds and "m" needs no trimming, so normalising leaves
  // the candidates unchanged and the final file can be compared with them directly. The three
  // limits vary with `i`, so a mixture of two policies would match none of them.
  for (uint64_t i = 0; i < 8; ++i) candidates.push_back(QuotaPolicy{20000 + i, 6000 + i, 2000 + i, 60, false, "m"});

  std::atomic<bool> torn{false};
  std::atomic<bool> done{false};
  std::jthread reader([&] {
    while (!done) {
      auto bytes = read_file(home() / kPolicyFile);
      // A failed read and the original broken text are both passed over. Other bytes must parse as
      // a complete policy, so a half-written file sets `torn`.
      if (bytes && !bytes->starts_with("{ broken") && !read_policy_text(*bytes)) torn = true;
    }
  });
  {
    // The inner scope joins the eight writers when the vector is destroyed, so all 80 saves have
    // ended before `done` is set.
    std::vector<std::jthread> writers;
    for (const QuotaPolicy& p : candidates) {
      writers.emplace_back([&, p] {
        for (int round = 0; round < 10; ++round) ASSERT_TRUE(save_policy(home(), p));
      });
    }
  }
  // Must come before the join, because the reader's loop ends only when it sees this flag.
  done = true;
  reader.join();

  EXPECT_FALSE(torn);
  const auto asides = aside_files(home());
  // Just the first save to hold the lock should find the broken text; a second copy would mean two
  // saves had judged the same old file. The check is fatal because `front()` needs an element.
  ASSERT_EQ(asides.size(), 1u);
  EXPECT_EQ(*read_file(asides.front()), "{ broken");
  const QuotaPolicy last = load_policy(home());
  // Which writer finishes last is not fixed, so a match with any one candidate is enough.
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), last), candidates.end());
  // The lock file may stay, but a leftover temporary file under another name fails here.
  for (const auto& entry : fs::directory_iterator(home())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "quota-policy.json" || name == "quota-policy.json.lock" ||
                name.starts_with("quota-policy.json.corrupt-"))
        << "left behind: " << name;
  }
}

TEST_F(QuotaPolicyFile, WritingFailuresGiveTheSystemText) {
  // A regular file in the place of a parent directory makes the path impossible to create, which
  // gives a predictable system error.
  ws_.write("blocker", "a file where a folder should be");
  auto under_file = save_policy(ws_.path("blocker/ava"), QuotaPolicy{});
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Not a directory");

  // None of the parent folders exists yet, so the write has to create them as well.
  auto written = write_private_file(ws_.path("new/deep/folder/file.json"), "{}");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(mode_of(ws_.path("new/deep/folder/file.json")), 0600u);
}

}  // namespace
}  // namespace tolva::quota::test
