// A main memory with a semantic sidecar beside it for the semantic search tests: nodes written
// straight into the main database and a sidecar writer bound to it.
#pragma once

#include "memory_fixture.h"
#include "support/fake_embed_provider.h"
#include "support/sem_sidecar.h"

namespace tolva::vemora::testing {

class SemFixture : public MemoryFixture {
 protected:
  void SetUp() override {
    MemoryFixture::SetUp();
    auto w = tolva::testing::SemSidecarWriter::create(sidecar_path());
    ASSERT_TRUE(w) << w.error();
    sidecar_.emplace(std::move(*w));
  }

  std::filesystem::path sidecar_path() { return ws_.path("mem.db.sem.db"); }
  tolva::testing::SemSidecarWriter& sidecar() { return *sidecar_; }

  // A node of the main database; the first one's uid binds the sidecar.
  int64_t add_node(std::string_view text, std::string_view at = "2025-02-01T10:00:00Z", std::string_view tier = "head") {
    auto stmt = conn().prepare(
        "INSERT INTO nodes(uid, at_utc, recorded_at, kind, session_ref, source_kind, source_ref, text, text_sha256, "
        "origin_tier) VALUES(?1, ?2, ?2, 'say', 's', 'session', ?1, ?3, '', ?4)");
    EXPECT_TRUE(stmt) << stmt.error();
    if (!stmt) return -1;
    stmt->bind_all("uid-" + std::to_string(++uid_), at, text, tier);
    auto s = stmt->run();
    EXPECT_TRUE(s) << s.error();
    return sqlite3_last_insert_rowid(conn().raw());
  }

  std::string uid_of(int64_t id) {
    auto stmt = conn().prepare("SELECT uid FROM nodes WHERE id=?1");
    stmt->bind(1, id);
    auto row = stmt->step();
    return row && *row ? stmt->text(0) : std::string();
  }

  void bind_sidecar(std::string_view model = "test-embed", std::string_view dim = "4") {
    ASSERT_TRUE(sidecar().bind(uid_of(1), model, dim));
  }

  // A vector row whose stored norm is exactly 1, so that its cosine with a unit query is its
  // first component as written.
  void unit_vector(std::string_view table, int64_t id, float first) {
    auto stmt = sidecar().db().prepare("INSERT INTO " + std::string(table) + " VALUES(?1, 4, 1.0, ?2)");
    ASSERT_TRUE(stmt) << stmt.error();
    stmt->bind(1, id);
    stmt->bind_blob(2, tolva::testing::float_blob({first, 0.0f, 0.0f, 0.0f}));
    ASSERT_TRUE(stmt->run());
  }

  std::optional<tolva::testing::SemSidecarWriter> sidecar_;
  int uid_ = 0;
};

}  // namespace tolva::vemora::testing
