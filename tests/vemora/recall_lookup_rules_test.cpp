// The small text rules and lookups that recall leans on, each edge case through the function that
// owns it: word trimming for file names and date windows, term groups, short and long name terms,
// the excluded ids and the label of a superseded node whose successor was erased.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "memory_fixture.h"
#include "vemora/recall/base_score.h"
#include "vemora/recall/date_windows.h"
#include "vemora/recall/hit_output.h"
#include "vemora/recall/query_terms.h"
#include "vemora/recall/word_tests.h"
#include "vemora/recall_settings.h"

namespace tolva::vemora::recall {
namespace {

using tolva::testing::ScopedEnv;
using vemora::testing::MemoryFixture;
using vemora::testing::turn;

constexpr int64_t kToday = 20250301;

class LookupRules : public MemoryFixture {};

TEST_F(LookupRules, EdgeCases) {
  auto excluded_ids = [](const char* value) {
    ScopedEnv env("VEMO_EXCLUDE_IDS", value);
    return read_recall_settings().ranked.excluded_ids;
  };
  // «b» superseded «a» and was erased since: «a» has no live successor.
  ingest("session", {turn("a", "chat", "say", "встреча в среду"), turn("b", "chat", "say", "встреча в четверг")});
  const int64_t a = id_of("a"), b = id_of("b");
  ASSERT_TRUE(conn().exec("INSERT INTO links(node_id, dst_id, etype) VALUES(" + std::to_string(b) + ", " +
                          std::to_string(a) + ", 'SUPERSEDES'); INSERT INTO node_marks(node_id, mark) VALUES(" +
                          std::to_string(b) + ", 'erased')"));
  N replaced;
  replaced.id = a;
  replaced.at_utc = "2025-01-05T10:00:00Z";
  const struct {
    const char* rule;
    std::function<bool()> holds;
  } cases[] = {
      {"guillemets are trimmed from file-name words", [] { return query_names_file("открой «plan.md»"); }},
      {"a full stop stays on a file-name word", [] { return !query_names_file("открой plan.md."); }},
      {"date-window words keep guillemets",
       [] { return parse_query_date_windows("что было «вчера»", kToday).empty(); }},
      {"date-window words lose parentheses",
       [] { return !parse_query_date_windows("что было (вчера)", kToday).empty(); }},
      {"an English term group: word, stem, loanword variants",
       [] { return term_group("deploying") == std::vector<std::string>{"deploying", "deploy", "депло"}; }},
      {"a term group repeats no text",
       [] { return term_group("deploy") == std::vector<std::string>{"deploy", "депло"}; }},
      {"a three-letter term only as a whole word",
       [] { return name_level({{"doc", false}}, "mydoc.txt") == 0 && name_level({{"doc", false}}, "my-doc.txt") == 1; }},
      {"a four-letter term also inside a word",
       [] { return name_level({{"plan", true}}, "roadplans.md") == 2; }},
      {"the higher level of the present terms",
       [] { return name_level({{"road", false}, {"plan", true}, {"zzz", true}}, "roadplan.md") == 2; }},
      {"excluded ids: trimmed decimals only", [&] { return excluded_ids(" 12 ,word,-3,,7") == IdSet{12, -3, 7}; }},
      {"excluded ids: no digits, no ids", [&] { return excluded_ids("+,-, ,1e3,0x10").empty(); }},
      {"a superseded node without a live successor is cancelled",
       [&] {
         return historical_label(conn(), replaced) ==
                "[HISTORICAL/SUPERSEDED valid_from=2025-01-05T10:00:00Z status=cancelled] ";
       }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.holds()) << c.rule;
}

}  // namespace
}  // namespace tolva::vemora::recall
