// Recall with the pack switched on, over a memory whose pack the full build wrote: a digest of a
// session merges into the ranked hits with its text, the nodes the pack stands in for stay out of
// the recent road, and a digest one of whose sources was erased or redacted afterwards is not
// shown.
#include <gtest/gtest.h>

#include <algorithm>

#include "pack_fixture.h"
#include "vemora/digest/pack_apply.h"

namespace tolva::vemora::testing {
namespace {

using tolva::testing::ScopedEnv;

class PackRecall : public PackFixture {
 protected:
  void SetUp() override {
    PackFixture::SetUp();
    // The user's words ('head') and the assistant's answers ('arm'); only the former are digested.
    // The channel is no kernel path, so no node is a kernel node that a repeat would not drop.
    std::vector<RawTurn> turns = {
        user("u1", "Решили класть испанскую плитку в ванной", "2025-02-01T10:00:00Z"),
        answer("a1", "Хорошо, испанская плитка в ванной", "2025-02-01T10:00:05Z"),
        user("u2", "Смету на плитку пришлёт прораб Григорий", "2025-02-01T10:01:00Z"),
        user("u3", "Смету на плитку пришлёт прораб Григорий", "2025-02-01T10:02:00Z"),
        user("u4", "Поговорим про отпуск в августе", "2025-02-01T10:03:00Z"),
    };
    ingest("session", turns);
    auto built = digest::build_pack(conn(), "2026");
    ASSERT_TRUE(built) << built.error();
    ASSERT_EQ(built->written, 1u);
  }

  static RawTurn session_turn(std::string ref, std::string kind, std::string role, std::string text, std::string at) {
    RawTurn t = turn(std::move(ref), "chat", std::move(kind), std::move(text));
    t.author_role = std::move(role);
    t.session_ref = "s1";
    t.at = std::move(at);
    return t;
  }
  static RawTurn user(std::string ref, std::string text, std::string at) {
    return session_turn(std::move(ref), "question", "user", std::move(text), std::move(at));
  }
  static RawTurn answer(std::string ref, std::string text, std::string at) {
    return session_turn(std::move(ref), "say", "ivra", std::move(text), std::move(at));
  }

  RecallPacket ask(std::string text) {
    RecallQuery q;
    q.text = std::move(text);
    q.limit = 5;
    q.now = "2025-03-01T10:00:00Z";
    return engine_->recall(q);
  }

  static const Hit* digest_hit(const RecallPacket& p) {
    auto it = std::find_if(p.hits.begin(), p.hits.end(), [](const Hit& h) {
      return std::find(h.tags.begin(), h.tags.end(), "digest") != h.tags.end();
    });
    return it == p.hits.end() ? nullptr : &*it;
  }
};

TEST_F(PackRecall, ADigestOfTheSessionMergesIntoTheHits) {
  EXPECT_EQ(pack_rows("SELECT n_src FROM digests"), (std::vector<std::string>{"4"}));  // the answer is not a source
  {
    ScopedEnv off("VEMO_PACK", nullptr);
    EXPECT_EQ(digest_hit(ask("смета плитка прораб")), nullptr);
  }
  ScopedEnv on("VEMO_PACK", "on");
  auto packet = ask("смета плитка прораб");
  const Hit* hit = digest_hit(packet);
  ASSERT_NE(hit, nullptr) << packet.hits.size();
  EXPECT_NE(hit->text.find("[выжимка s1#"), std::string::npos) << hit->text;
  EXPECT_NE(hit->text.find("Григорий"), std::string::npos) << hit->text;
}

// The digest lists names and topics and quotes decisions and promises only; the message it is
// anchored to, found by its own words, must still show them.
TEST_F(PackRecall, AHitTheDigestCoversStillShowsItsOwnWords) {
  ScopedEnv on("VEMO_PACK", "on");
  auto packet = ask("смета плитка прораб");
  const Hit* hit = digest_hit(packet);
  ASSERT_NE(hit, nullptr) << packet.hits.size();
  ASSERT_EQ(hit->source_ref, "u1");
  EXPECT_TRUE(hit->text.starts_with("[выжимка s1#")) << hit->text;
  EXPECT_TRUE(hit->text.ends_with(" Решили класть испанскую плитку в ванной")) << hit->text;
}

TEST_F(PackRecall, NodesThePackStandsInForStayOutOfTheRecentRoad) {
  // u3 repeats u2 word for word: the digest stands in for it.
  EXPECT_EQ(pack_rows("SELECT layer, ref_id, reason FROM pack_decay"),
            (std::vector<std::string>{"node|" + std::to_string(id_of("u3")) + "|dup"}));
  ScopedEnv recent("VEMO_RECENT", "10");
  auto refs = [&] {
    std::vector<std::string> out;
    for (const auto& h : ask("что было недавно").hits) out.push_back(h.source_ref);
    return out;
  };
  {
    ScopedEnv off("VEMO_PACK", nullptr);
    auto all = refs();
    EXPECT_NE(std::find(all.begin(), all.end(), "u3"), all.end());
  }
  ScopedEnv on("VEMO_PACK", "1");
  auto kept = refs();
  EXPECT_EQ(std::find(kept.begin(), kept.end(), "u3"), kept.end());
  EXPECT_NE(std::find(kept.begin(), kept.end(), "u2"), kept.end());
}

TEST_F(PackRecall, ADigestQuotingAnErasedNodeIsNotShown) {
  ScopedEnv on("VEMO_PACK", "yes");
  ASSERT_NE(digest_hit(ask("смета плитка прораб")), nullptr);
  // Erasure and redaction change only the main database; the pack still holds the digest.
  mark(id_of("u4"), "erased");
  EXPECT_EQ(pack_rows("SELECT count(*) FROM digests"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(digest_hit(ask("смета плитка прораб")), nullptr);
}

TEST_F(PackRecall, ADigestQuotingARedactedNodeIsNotShown) {
  ScopedEnv on("VEMO_PACK", "yes");
  exec("UPDATE nodes SET text='[REDACTED_BY_OWNER]' WHERE id=" + std::to_string(id_of("u1")));
  EXPECT_EQ(digest_hit(ask("смета плитка прораб")), nullptr);
}

}  // namespace
}  // namespace tolva::vemora::testing
