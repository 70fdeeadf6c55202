// Pack search over a real pack: the prefix query through digest_fts, coverage of the query's word
// groups in a digest's first 900 characters, and the order of the hits.
#include <gtest/gtest.h>

#include "pack_fixture.h"
#include "vemora/digest/pack_apply.h"
#include "vemora/digest/pack_search.h"
#include "vemora/digest/pack_store.h"

namespace tolva::vemora::testing {
namespace {

using Groups = std::vector<std::vector<std::string>>;

class PackSearch : public PackFixture {
 protected:
  void SetUp() override {
    PackFixture::SetUp();
    add_node("s1", "2025-01-01T10:00:00Z", "первая");
  }

  // Writes digests with these texts (and source counts); the n-th gets id n + 1.
  void digests(const std::vector<std::pair<std::string, int>>& texts) {
    std::vector<digest::DigestPlan> plans;
    for (size_t i = 0; i < texts.size(); ++i) {
      digest::DigestPlan p;
      p.gkey = "s" + std::to_string(1000 + i) + "#*";
      p.session_ref = "s";
      p.text = texts[i].first;
      p.anchor_id = static_cast<int64_t>(100 + i);
      p.last_at = "2025-01-01";
      for (int s = 0; s < texts[i].second; ++s) p.sources.push_back({s + 1, "member"});
      p.src_hash = p.text + "/" + std::to_string(texts[i].second);
      plans.push_back(std::move(p));
    }
    auto rw = digest::open_rw(conn());
    ASSERT_TRUE(rw && *rw);
    digest::ApplyReport r;
    ASSERT_TRUE(digest::apply(**rw, {plans, nullptr, std::nullopt, {}}, r));
  }

  std::vector<std::string> found(const Groups& groups, size_t k) {
    auto view = digest::open_view(conn());
    EXPECT_TRUE(view);
    if (!view) return {};
    std::vector<std::string> out;
    for (const auto& h : digest::search(*view, groups, k)) {
      out.push_back(std::to_string(h.digest_id) + ":" + std::to_string(h.matched_groups));
    }
    return out;
  }
};

TEST_F(PackSearch, CountsTheGroupsADigestCoversAndRanksByThem) {
  digests({{"Отпуск в августе и билеты на поезд", 3},
           {"Билеты куплены", 2},
           {"Поезд ушёл, отпуск перенесли", 2},
           {"Про ремонт кухни", 1}});
  // Three groups: отпуск, билет (a prefix of "билеты"), поезд.
  const Groups groups = {{"отпуск"}, {"билет", "bilet"}, {"поезд"}};
  EXPECT_EQ(found(groups, 10), (std::vector<std::string>{"1:3", "3:2", "2:1"}));
  EXPECT_EQ(found(groups, 1), (std::vector<std::string>{"1:3"}));
  // Equal coverage: fewer sources first, then the lower id.
  digests({{"Отпуск", 3}, {"Отпуск", 2}, {"Отпуск", 2}});
  EXPECT_EQ(found({{"отпуск"}}, 10), (std::vector<std::string>{"2:1", "3:1", "1:1"}));
}

TEST_F(PackSearch, AnAlternativeMustStartAWordOfTheDigest) {
  digests({{"Переносим базу в облако", 1}, {"Обсудили кухонный гарнитур", 1}});
  // "обла" starts "облако"; "лако" lies inside it and covers nothing; a capital never matches the
  // lower-cased digest.
  EXPECT_EQ(found({{"обла"}}, 5), (std::vector<std::string>{"1:1"}));
  EXPECT_TRUE(found({{"лако"}}, 5).empty());
  EXPECT_TRUE(found({{"Облако"}}, 5).empty());
  // A stem of a digest word counts too: "кухон" is in the stems appended to the words.
  EXPECT_EQ(found({{"кухон"}}, 5), (std::vector<std::string>{"2:1"}));
}

TEST_F(PackSearch, NothingIsSearchedForKZeroOrShortTerms) {
  digests({{"Отпуск в августе", 1}});
  EXPECT_TRUE(found({{"отпуск"}}, 0).empty());
  EXPECT_TRUE(found({{"от", "в"}, {"ав"}}, 5).empty());
  // Quotes are taken out of a term before it is searched (left in, they would break the query and
  // find nothing); coverage compares the alternatives as given, so the plain one covers.
  EXPECT_EQ(found({{"от\"пуск\"", "отпуск"}}, 5), (std::vector<std::string>{"1:1"}));
  EXPECT_TRUE(found({{"от\"пуск\""}}, 5).empty());
  // A term left empty by that, or FTS syntax, finds nothing and fails nothing.
  EXPECT_TRUE(found({{"\"\"\""}}, 5).empty());
}

TEST_F(PackSearch, OnlyTheFirst900CharactersCount) {
  std::string filler;
  for (int i = 0; i < 450; ++i) filler += "ж ";  // 900 characters
  digests({{filler + "камбала", 1}, {"камбала", 1}});
  EXPECT_EQ(found({{"камбала"}}, 5), (std::vector<std::string>{"2:1"}));
}

TEST_F(PackSearch, ASmallKRanksAllFetchedRowsBeforeCutting) {
  std::vector<std::pair<std::string, int>> texts;
  for (int i = 0; i < 40; ++i) texts.push_back({"отпуск номер " + std::to_string(i), 1});
  texts[33].first += " билеты поезд";
  texts[37].first += " билеты";
  digests(texts);
  EXPECT_EQ(found({{"отпуск"}, {"билет"}, {"поезд"}}, 5),
            (std::vector<std::string>{"34:3", "38:2", "1:1", "2:1", "3:1"}));
}

}  // namespace
}  // namespace tolva::vemora::testing
