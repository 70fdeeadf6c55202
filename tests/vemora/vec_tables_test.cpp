// Vector tables, the label check that gates the vector lane, and the lane's health row.
#include <gtest/gtest.h>

#include "memory_fixture.h"
#include "support/fake_embed_provider.h"
#include "vemora/vec/vec_tables.h"

namespace tolva::vemora {
namespace {

using testing::MemoryFixture;
using LabelledProvider = tolva::testing::FakeEmbedProvider;

// Runs the vector table functions against the fixture's database, which both tests read and alter
// directly through SQL. The first resets the vector and label tables for each row of a case table
// and compares the block reason; the second is one long sequence on the health row, where each
// expectation depends on the calls and clock steps before it.
class VecTables : public MemoryFixture {};

TEST_F(VecTables, LaneBlockReasonComparesTheStoredLabel) {
  vec::ensure_schema(conn());
  vec::ensure_schema(conn());  // idempotent
  struct Case {
    std::string name;
    bool vectors;
    std::optional<std::string> model, dim;
    LabelledProvider provider;
    std::optional<std::string> reason;
  };
  // A missing dim row reads as "default", so it clashes with 1536 but matches a provider set to
  // "default". A missing model label blocks only when vectors exist, while a differing label
  // blocks even an empty store.
  const Case cases[] = {
      {"empty store without label", false, std::nullopt, std::nullopt, {"m", "8"}, std::nullopt},
      {"vectors without label", true, std::nullopt, "8", {"m", "8"},
       "у векторов нет метки модели (база до 0.15-хотфикса) — нужен vemo vec-reindex"},
      {"matching label", true, "text-emb", "1536", {"text-emb", "1536"}, std::nullopt},
      {"missing dim row", true, "text-emb", std::nullopt, {"text-emb", "1536"},
       "метка векторов text-emb/default не совпадает с env text-emb/1536 — нужен vemo vec-reindex"},
      {"default dim matches a missing row", true, "text-emb", std::nullopt, {"text-emb", "default"}, std::nullopt},
      {"other model", false, "a", "3", {"b", "3"}, "метка векторов a/3 не совпадает с env b/3 — нужен vemo vec-reindex"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn().exec("DELETE FROM vecs; DELETE FROM vec_meta;"));
    if (c.vectors) {
      // The blob is 1.0 as a little-endian 32-bit float, so one component fills the four bytes.
      ASSERT_TRUE(conn().exec("INSERT INTO vecs VALUES(1, 0, 1, x'0000803f')"));
    }
    // An absent value writes no row at all. A failed ASSERT here leaves only the lambda, and the
    // case carries on.
    auto put = [&](std::string_view k, const std::optional<std::string>& v) {
      if (!v) return;
      auto s = conn().prepare("INSERT INTO vec_meta VALUES(?1, ?2)");
      ASSERT_TRUE(s);
      s->bind_all(k, *v);
      ASSERT_TRUE(s->run());
    };
    put("model", c.model);
    put("dim", c.dim);
    EXPECT_EQ(vec::lane_block_reason(conn(), c.provider), c.reason) << c.name;
  }
  // Without the tables at all nothing is blocked and nothing fails.
  ASSERT_TRUE(conn().exec("DROP TABLE vecs; DROP TABLE vec_meta;"));
  EXPECT_TRUE(vec::vecs_empty(conn()));
  EXPECT_EQ(vec::lane_block_reason(conn(), LabelledProvider("m", "1")), std::nullopt);
}

TEST_F(VecTables, HealthRowRecordsRunsOfTheLane) {
  auto health = [&] {
    return one("SELECT last_ok_at, fails, last_fail_at, last_err, lane_off_since, lane_off_reason FROM vec_health");
  };
  // Stamps are local "%d.%m %H:%M:%S"; the fixture's clock reads 2025-03-01T10:20:30Z.
  const std::string first = vec::now_stamp(clock_);
  // Five characters of date, a space and eight of time make 14. Day and hour vary with the local
  // time zone, so only the month is compared.
  EXPECT_EQ(first.size(), 14u);
  EXPECT_EQ(first.substr(2, 4), ".03 ");

  vec::set_lane_off(conn(), std::string("first reason"), clock_);
  clock_.advance(std::chrono::seconds(7));
  const std::string later = vec::now_stamp(clock_);
  vec::set_lane_off(conn(), std::string("second reason"), clock_);
  // A second reason replaces the text but keeps the stamp of when the lane first went off.
  EXPECT_EQ(health(), "∅|0|∅|∅|" + first + "|second reason");
  vec::set_lane_off(conn(), std::nullopt, clock_);
  EXPECT_EQ(health(), "∅|0|∅|∅|∅|∅");

  std::string cyrillic;
  for (int i = 0; i < 300; ++i) cyrillic += "ж";
  for (int i = 0; i < 3; ++i) vec::record_fail(conn(), cyrillic, clock_);
  // The 600-byte message is cut to 240 bytes, and the three failures add up.
  EXPECT_EQ(health(), "∅|3|" + later + "|" + cyrillic.substr(0, 240) + "|∅|∅");  // 120 letters of 2 bytes
  clock_.advance(std::chrono::seconds(5));
  const std::string ok_at = vec::now_stamp(clock_);
  vec::record_ok(conn(), clock_);
  // Success zeroes the count and clears the error, yet the time of the last failure stays.
  EXPECT_EQ(health(), ok_at + "|0|" + later + "|∅|∅|∅");

  // A fresh database gets its row from the first record.
  ASSERT_TRUE(conn().exec("DROP TABLE vec_health"));
  vec::record_ok(conn(), clock_);
  // The clock has not moved, so ok_at still holds, while the old failure time went with the
  // dropped table.
  EXPECT_EQ(health(), ok_at + "|0|∅|∅|∅|∅");
  EXPECT_EQ(one("SELECT count(*) FROM vec_health"), "1");
}

}  // namespace
}  // namespace tolva::vemora
