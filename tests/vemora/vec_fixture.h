// A memory with the vector tables, the label ("emb", "2") and a helper that stores vectors as
// the re-index command does, for the flat index and vector lane tests.
#pragma once

#include <string>
#include <vector>

#include "memory_fixture.h"
#include "vemora/vec/vec_tables.h"

namespace tolva::vemora::testing {

inline std::string blob_of(const std::vector<float>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

class VecFixture : public MemoryFixture {
 protected:
  void SetUp() override {
    MemoryFixture::SetUp();
    vec::ensure_schema(conn());
    ASSERT_TRUE(conn().exec("INSERT INTO vec_meta VALUES('model','emb'),('dim','2')"));
  }
  // One row of vecs: the node's window `win` holding v.
  void add(int64_t node, const std::vector<float>& v, int64_t win = 0) {
    auto s = conn().prepare("INSERT INTO vecs(node_id, win, dim, vec) VALUES(?1, ?2, ?3, ?4)");
    ASSERT_TRUE(s);
    s->bind(1, node).bind(2, win).bind(3, static_cast<int64_t>(v.size())).bind_blob(4, blob_of(v));
    ASSERT_TRUE(s->run());
  }
};

}  // namespace tolva::vemora::testing
