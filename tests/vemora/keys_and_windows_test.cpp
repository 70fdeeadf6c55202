// Issue keys with their look-alikes, recent windows with their error texts, the reference clock's
// bounds and the recent-time question test.
#include <gtest/gtest.h>

#include "support/temp_workspace.h"
#include "vemora/context/recent_window.h"
#include "vemora/receipts/issue_keys.h"

namespace tolva::vemora {
namespace {

using tolva::testing::ScopedEnv;
using Strings = std::vector<std::string>;

// The limit of 10 in the table loop is never reached, so each row tests only what counts as a key,
// the order of the keys and the removal of repeats; the limit itself is tested after the loop.
TEST(IssueKeys, KeysAndLookAlikes) {
  struct Case {
    const char* text;
    Strings keys;
  };
  // Near pairs mark the borders. ABC-12.txt keeps its key while ABC-12.5 gives none, because a
  // digit follows the full stop. ABC-123-45 yields ABC-123, yet ABC-123-4567 yields nothing. A
  // Latin one-letter prefix fails in B-52 and X-1 but passes in A-1234, while the Cyrillic Т-34 is
  // kept. An eleven-letter prefix or a number of eight digits is refused whole, not cut down to a
  // shorter key.
  const Case cases[] = {
      {"см. PROJ-1042 и PROJ-1042", {"PROJ-1042"}},
      {"UTF-8, SHA-256, ISO-8601, WINDOWS-1251, GMT-3, HTTP-2", {}},
      {"utf-8", {}},
      {"ЗАДАЧА-45 и Т-34", {"ЗАДАЧА-45", "Т-34"}},
      {"B-52 X-1 A-1234", {"A-1234"}},
      {"ABC-12345678", {}},
      {"ABCDEFGHIJK-12", {}},
      {"xABC-123 _ABC-123 X-ABC-123", {}},
      {"ABC-123_ ABC-123a", {}},
      {"ABC-12.5", {}},
      {"ABC-12. Next", {"ABC-12"}},
      {"ABC-12.txt", {"ABC-12"}},
      {"CVE-2024-12345", {"CVE-2024-12345"}},
      {"CVE-2024-12345678", {}},
      {"ABC-123-fix", {"ABC-123"}},
      {"ABC-123-45", {"ABC-123"}},
      {"ABC-123-4567", {}},
      {"id DEAD-1234-ABCD-EF01", {}},
      {"(PROJ-7), «ЗАДАЧА-9»: ok", {"PROJ-7", "ЗАДАЧА-9"}},
      {"ёжPROJ-7", {}},  // a Cyrillic letter before the key is still a word
  };
  for (const auto& c : cases) EXPECT_EQ(receipts::issue_keys(c.text, 10), c.keys) << c.text;

  EXPECT_TRUE(receipts::issue_keys("PROJ-1 PROJ-2", 0).empty());
  EXPECT_EQ(receipts::issue_keys("PROJ-1 PROJ-2", 1), Strings{"PROJ-1"});
  // The limit counts accepted keys, not candidates: UTF-8 is dropped without using the single
  // place, so PROJ-1 still fits.
  EXPECT_EQ(receipts::issue_keys("UTF-8 PROJ-1 PROJ-2", 1), Strings{"PROJ-1"});

  for (const char* yes : {"PROJ-7", "CVE-2024-1", "ЗАДАЧА-45"}) EXPECT_TRUE(receipts::is_issue_key(yes)) << yes;
  // The whole text must be the key. Nothing is trimmed, so a leading blank is enough to fail, and
  // so is a trailing word that issue_keys would skip over.
  for (const char* no : {"PROJ-7 done", "proj-7", "UTF-8", "", " PROJ-7"}) {
    EXPECT_FALSE(receipts::is_issue_key(no)) << no;
  }
}

TEST(RecentWindows, ParseAndErrorTexts) {
  using context::RecentWindow;
  using K = RecentWindow::Kind;
  // An empty window marks a row that must fail; only then is the error text compared.
  struct Case {
    std::string input;
    std::optional<RecentWindow> window;
    std::string error;
  };
  // Units are converted to minutes, so 3D is 3 * 1440 = 4320. Values that are merely large are
  // clamped: 50000 becomes 10000 entries, and 4000d, which is 5760000 minutes, becomes 5256000
  // (3650 days). Extreme numbers fail instead, with a text that depends on the form: a bare 2^64
  // is a too large N, while a nineteen-digit week count gets the general format error. Error texts
  // quote the input as given, including its leading blank.
  const Case cases[] = {
      {"90m", RecentWindow{K::Minutes, 90}, ""},
      {"2h", RecentWindow{K::Minutes, 120}, ""},
      {" 3D ", RecentWindow{K::Minutes, 4320}, ""},
      {"1w", RecentWindow{K::Minutes, 10080}, ""},
      {"5 d", RecentWindow{K::Minutes, 7200}, ""},
      {"+5m", RecentWindow{K::Minutes, 5}, ""},
      {"25", RecentWindow{K::Count, 25}, ""},
      {"50000", RecentWindow{K::Count, 10000}, ""},
      {"4000d", RecentWindow{K::Minutes, 5256000}, ""},
      {"  ", std::nullopt, "--recent: пустое окно"},
      {"0", std::nullopt, "--recent: N должно быть > 0"},
      {"0h", std::nullopt, "--recent: окно должно быть > 0, получено «0h»"},
      {" -5d", std::nullopt, "--recent: окно должно быть > 0, получено « -5d»"},
      {"5x", std::nullopt, "--recent: неизвестная единица в «5x» (d|h|m|w)"},
      {"5ч", std::nullopt, "--recent: неизвестная единица в «5ч» (d|h|m|w)"},
      {"d", std::nullopt, "--recent: ожидается Nd|Nh|Nm|Nw|N, получено «d»"},
      {"-d", std::nullopt, "--recent: ожидается Nd|Nh|Nm|Nw|N, получено «-d»"},
      {"1h30m", std::nullopt, "--recent: ожидается Nd|Nh|Nm|Nw|N, получено «1h30m»"},
      {"18446744073709551616", std::nullopt, "--recent: слишком большое N «18446744073709551616»"},
      {"9999999999999999999w", std::nullopt, "--recent: ожидается Nd|Nh|Nm|Nw|N, получено «9999999999999999999w»"},
      {"999999999999999w", std::nullopt, "--recent: окно «999999999999999w» слишком велико"},
  };
  for (const auto& c : cases) {
    auto r = context::parse_recent_window(c.input);
    if (c.window) {
      // The assertion stops the test before a failed result is dereferenced; the streamed
      // r.error() is evaluated only when the assertion fails.
      ASSERT_TRUE(r) << c.input << ": " << r.error();
      EXPECT_EQ(*r, *c.window) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  {
    ScopedEnv env("VEMO_RECENT", "2h");
    EXPECT_EQ(context::recent_window_from_env(), (RecentWindow{K::Minutes, 120}));
  }
  // Values that parse_recent_window would reject with an error give simply no window here, so a
  // caller cannot tell a bad setting from an absent one.
  for (const char* bad : {"", "  ", "0", "zz"}) {
    ScopedEnv env("VEMO_RECENT", bad);
    EXPECT_FALSE(context::recent_window_from_env()) << bad;
  }
  ScopedEnv unset("VEMO_RECENT", nullptr);
  EXPECT_FALSE(context::recent_window_from_env());
}

TEST(RecentWindows, TimestampsAndReferenceClock) {
  using context::format_minute;
  using context::parse_ts;
  // Keeps a value inherited from the environment out of the clocks resolved below.
  ScopedEnv no_asof("VEMO_ASOF_TS", nullptr);
  struct Case {
    const char* text;
    std::optional<std::string> minute;
  };
  // Seconds are dropped and a bare date stands for its last minute. A bad time falls back to the
  // date, but a bad date such as 30 February is refused even when its time is valid.
  const Case cases[] = {
      {"2024-05-01T10:15:42Z", "2024-05-01T10:15"},
      {" 2024-05-01 10:15 ", "2024-05-01T10:15"},
      {"2024-05-01", "2024-05-01T23:59"},
      {"2024-05-01T25:00", "2024-05-01T23:59"},  // no valid time: the end of the date
      {"2024-05", std::nullopt},
      {"2024-02-30T10:00", std::nullopt},
      {"вчера вечером", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = parse_ts(c.text);
    // Comparing presence first makes it safe to dereference c.minute below.
    ASSERT_EQ(t.has_value(), c.minute.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(format_minute(*t), *c.minute) << c.text;
    }
  }

  auto fixed = context::RefClock::resolve(std::nullopt, "2024-05-01T10:15:00Z");
  ASSERT_TRUE(fixed.is_fixed());
  context::RecentWindow hour{context::RecentWindow::Kind::Minutes, 60};
  EXPECT_EQ(fixed.lower_bound(hour, "self"), "2024-05-01T09:15");
  // The bound is text made for ordering, not a real time: 99~ sorts after every second of minute
  // 10:15, so 10:15:59Z is inside and 10:16:00Z is outside.
  EXPECT_EQ(fixed.hi_bound("claude"), "2024-05-01T10:15:99~");
  // A count window has no lower time limit; "0" sorts before any timestamp whose year begins with
  // 1 to 9.
  EXPECT_EQ(fixed.lower_bound({context::RecentWindow::Kind::Count, 5}, "self"), "0");
  EXPECT_TRUE(context::in_minutes_window(fixed, 60, "self", "2024-05-01T10:15:59Z"));
  // The lower bound is inclusive.
  EXPECT_TRUE(context::in_minutes_window(fixed, 60, "self", "2024-05-01T09:15"));
  EXPECT_FALSE(context::in_minutes_window(fixed, 60, "self", "2024-05-01T10:16:00Z"));
  EXPECT_FALSE(context::in_minutes_window(fixed, 60, "self", "2024-05-01T09:14:59Z"));
  // A record without a timestamp is never inside a minutes window.
  EXPECT_FALSE(context::in_minutes_window(fixed, 60, "self", ""));
  // The largest window reaches ten years back without trouble.
  EXPECT_EQ(fixed.lower_bound({context::RecentWindow::Kind::Minutes, context::kMaxWindowMinutes}, "self"),
            "2014-05-04T10:15");

  // Under Now every kind is measured in UTC (never the local time), two minutes ahead.
  auto now = context::RefClock::now(/*local=*/parse_ts("2024-05-01T13:15").value(),
                                    /*utc=*/parse_ts("2024-05-01T10:15").value());
  for (std::string_view kind : {"claude", "self", "session"}) {
    EXPECT_EQ(now.hi_bound(kind), "2024-05-01T10:17:99~") << kind;
    EXPECT_TRUE(context::in_minutes_window(now, 30, kind, "2024-05-01T10:16:30Z")) << kind;
    // 13:00 lies within the half hour before the local 13:15, so it would pass if the local time
    // were used.
    EXPECT_FALSE(context::in_minutes_window(now, 30, kind, "2024-05-01T13:00:00Z")) << kind;
  }

  // With no usable reference the clock reads the injected clock.
  ManualClock manual(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours{10});
  auto read = context::RefClock::resolve(std::nullopt, "not a time", manual);
  EXPECT_FALSE(read.is_fixed());
  // The manual clock stands at 10:00, and the two minutes of lead give 10:02.
  EXPECT_EQ(read.hi_bound("agy"), "2024-05-01T10:02:99~");

  // The as-of time (VEMO_ASOF_TS) wins over the reference and also caps the window from above.
  auto pinned = context::RefClock::resolve("2024-05-01T10:10:00Z", "2024-06-01T00:00:00Z");
  EXPECT_EQ(pinned.hi_bound("self"), "2024-05-01T10:10:99~");
  EXPECT_EQ(pinned.as_of_bound(), "2024-05-01T10:10:00Z");
  EXPECT_TRUE(context::in_minutes_window(pinned, 60, "self", "2024-05-01T10:09:59Z"));
  // The as-of cap is exclusive and applies beside hi_bound: 10:10:00Z sorts below 10:10:99~ but is
  // not earlier than the as-of text, so it is out.
  EXPECT_FALSE(context::in_minutes_window(pinned, 60, "self", "2024-05-01T10:10:00Z"));
  // An as-of text that is no time leaves the reference in charge but still bounds; one of nine
  // bytes or fewer does neither.
  auto bounded = context::RefClock::resolve("2024-05-00T10:10", "2024-05-01T10:15:00Z");
  EXPECT_EQ(bounded.hi_bound("self"), "2024-05-01T10:15:99~");
  // The reference alone would admit 10:14. It is refused because 2024-05-01 sorts after the as-of
  // text 2024-05-00T10:10, which still caps as plain text.
  EXPECT_FALSE(context::in_minutes_window(bounded, 60, "self", "2024-05-01T10:14:00Z"));
  auto short_text = context::RefClock::resolve("2024-05-0", "2024-05-01T10:15:00Z");
  EXPECT_EQ(short_text.as_of_bound(), std::nullopt);
  EXPECT_TRUE(context::in_minutes_window(short_text, 60, "self", "2024-05-01T10:14:00Z"));
}

TEST(RecentWindows, RecentMetaQuestions) {
  struct Case {
    const char* question;
    bool recent;
  };
  // A recent-time phrase is not enough: a word that looks like a file, path or version, such as
  // notes.md, src/main, rc2 or v2, turns the answer to false. Letter case and surrounding
  // punctuation do not matter.
  const Case cases[] = {
      {"Где мы остановились?", true},
      {"где мы остановились в файле notes.md", false},
      {"what did we just change in src/main", false},
      {"что сделали в rc2 только что", false},
      {"Что было последним?", true},
      {"WHERE WERE WE", true},
      {"что нового в проекте", false},
      {"только что: «готово» — ок", true},
      {"что мы сейчас делали с main.py", false},
      {"last thing, v2", false},
      {"только что правили «notes.md»,", false},  // quotes and comma stripped before the test
      {"только что: (ок)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(context::is_recent_meta_query(c.question), c.recent) << c.question;
}

}  // namespace
}  // namespace tolva::vemora
