// The vector lanes inside recall, end to end through recall_with_provider: a turn that shares no
// word with the question is found by its vector alone, and the vector options act on the packet.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_embed_provider.h"
#include "support/temp_workspace.h"
#include "vec_fixture.h"
#include "vemora/recall/recall.h"

namespace tolva::vemora {
namespace {

using tolva::testing::FakeEmbedProvider;
using tolva::testing::ScopedEnv;

constexpr std::string_view kQuestion = "бюджет проекта на март";

class RecallVectors : public testing::VecFixture {
 protected:
  void SetUp() override {
    VecFixture::SetUp();
    std::vector<RawTurn> turns;
    const char* texts[] = {
        "Анна рассказала про отпуск в горах",
        "Пётр оплатил новый двухколёсный транспорт вчера",  // no word of the question
        "Обсуждали бюджет проекта на март",
    };
    for (int i = 0; i < 3; ++i) {
      turns.push_back(RawTurn{.source_ref = "t" + std::to_string(i), .channel = "chat", .kind = "say",
                              .author_role = "user", .session_ref = "s1",
                              .at = "2025-02-2" + std::to_string(i) + "T10:00:00Z", .text = texts[i]});
    }
    ingest("session", turns);
    ingest("file", {RawTurn{.source_ref = "notes/bike.md#1", .kind = "note", .text = "Список покупок на весну"}});
    add(id_of("t0"), {0.3f, 0.954f});
    add(id_of("t1"), {1.0f, 0.0f});  // the turn the question means, in other words
    add(id_of("t2"), {0.0f, 1.0f});
    add(id_of("notes/bike.md#1"), {0.9f, 0.436f});
    provider_.answer(std::string(kQuestion), {{1.0f, 0.0f}});
  }

  RecallPacket recall(const EmbedProvider* provider) {
    RecallQuery q;
    q.text = std::string(kQuestion);
    q.limit = 12;
    q.now = "2025-03-01T12:00:00Z";
    return recall_with_provider(conn(), q, provider, engine_->services(), clock_);
  }
  const Hit* hit(const RecallPacket& p, std::string_view ref) {
    auto it = std::find_if(p.hits.begin(), p.hits.end(), [&](const Hit& h) { return h.source_ref == ref; });
    return it == p.hits.end() ? nullptr : &*it;
  }
  // True when the vector-only turn comes before the turn that holds the question's words.
  bool vector_first() {
    const RecallPacket p = recall(&provider_);
    const Hit *vector = hit(p, "t1"), *words = hit(p, "t2");
    EXPECT_TRUE(vector && words);
    return vector && words && vector < words;
  }

  FakeEmbedProvider provider_{"emb", "2"};
  ScopedEnv no_min_words_{"VEMO_VEC_MIN_WORDS", nullptr};
};

TEST_F(RecallVectors, TheVectorFindsWhatNoWordDoes) {
  const RecallPacket without = recall(nullptr);
  EXPECT_FALSE(hit(without, "t1"));
  EXPECT_TRUE(hit(without, "t2"));
  const RecallPacket with = recall(&provider_);
  ASSERT_TRUE(hit(with, "t1"));
  EXPECT_EQ(hit(with, "t1")->tags, std::vector<std::string>{"rrf"});
  EXPECT_FALSE(hit(with, "t0"));  // similarity 0.3, below the cut of 0.32
  EXPECT_EQ(provider_.calls(), 1);
  EXPECT_EQ(one("SELECT fails FROM vec_health"), "0");

  ScopedEnv long_only("VEMO_VEC_MIN_WORDS", "20");
  EXPECT_FALSE(hit(recall(&provider_), "t1"));
}

TEST_F(RecallVectors, SimilarityCutAndConfidenceGateTheLane) {
  {
    ScopedEnv cut("VEMO_VEC_SIMCUT", "1.5");
    EXPECT_FALSE(hit(recall(&provider_), "t1"));
  }
  {
    // Not confident, the turn must cover the question's words, which it does not.
    ScopedEnv confident("VEMO_VEC_CONFIDENT", "1.5");
    EXPECT_FALSE(hit(recall(&provider_), "t1"));
  }
  EXPECT_TRUE(hit(recall(&provider_), "t1"));
}

TEST_F(RecallVectors, WeightsOfTheVectorLane) {
  EXPECT_FALSE(vector_first());
  ScopedEnv heavy("VEMO_VEC_MULT", "100");
  EXPECT_TRUE(vector_first());
  ScopedEnv flat("VEMO_VEC_K", "1000000");
  EXPECT_FALSE(vector_first());
}

TEST_F(RecallVectors, OwnerFileSlotsTagTheFileHead) {
  auto tags_of = [&](const RecallPacket& p) {
    const Hit* h = hit(p, "notes/bike.md#1");
    return h ? h->tags : std::vector<std::string>{"<absent>"};
  };
  ScopedEnv slots("VEMO_FILE_VEC_SLOTS", "1");
  EXPECT_EQ(tags_of(recall(&provider_)), std::vector<std::string>{"file-vec"});
  // Without a slot, or below the slot's similarity, the note competes in the fused list instead.
  {
    ScopedEnv none("VEMO_FILE_VEC_SLOTS", "0");
    EXPECT_EQ(tags_of(recall(&provider_)), std::vector<std::string>{"rrf"});
  }
  ScopedEnv min_sim("VEMO_FILE_VEC_MIN_SIM", "0.95");
  EXPECT_EQ(tags_of(recall(&provider_)), std::vector<std::string>{"rrf"});
}

}  // namespace
}  // namespace tolva::vemora
