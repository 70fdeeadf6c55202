// The flat vector index file: its layout, the fingerprint's hashes and the rules that keep,
// rebuild or drop the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/fault_points.h"
#include "common/files.h"
#include "support/temp_workspace.h"
#include "vec_fixture.h"
#include "vemora/vec/flat_index.h"
#include "vemora/vec/vec_tables.h"

namespace tolva::vemora {
namespace {

template <class T>
T at(const std::string& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

class FlatIndexTest : public testing::VecFixture {
 protected:
  void add_many(int64_t from, int64_t count) {
    ASSERT_TRUE(conn().exec("BEGIN"));
    for (int64_t i = from; i < from + count; ++i) add(i, {1.0f, static_cast<float>(i % 7)});
    ASSERT_TRUE(conn().exec("COMMIT"));
  }
  std::string path() { return *vec::vecflat_path(conn()); }
  uint64_t file_n() { return at<uint64_t>(*read_file(path()), 8); }
};

TEST_F(FlatIndexTest, FileLayoutByteForByte) {
  add(7, {0.5f, -1.0f, 0.25f});
  add(9, {0.0f, 2.0f, 0.0f});
  add(11, {1.0f, NAN, 0.0f});  // not finite: all codes 0
  ASSERT_TRUE(conn().exec("INSERT INTO vec_meta VALUES('gen','g1')"));
  auto index = vec::vecflat_load_or_build(conn());
  ASSERT_TRUE(index);
  auto bytes = read_file(path());
  ASSERT_TRUE(bytes);
  const size_t n = 3, d = 3;
  ASSERT_EQ(bytes->size(), 56 + n * (16 + d));
  EXPECT_EQ(at<uint32_t>(*bytes, 0), 3u);
  EXPECT_EQ(at<uint32_t>(*bytes, 4), 0x5EC7F1A7u);
  EXPECT_EQ(at<uint64_t>(*bytes, 8), n);
  EXPECT_EQ(at<uint64_t>(*bytes, 16), d);
  EXPECT_EQ(at<int64_t>(*bytes, 24), 1);       // min rowid
  EXPECT_EQ(at<int64_t>(*bytes, 32), 3);       // max rowid
  EXPECT_EQ(at<int64_t>(*bytes, 40), 7 + 9 + 11);
  EXPECT_EQ(at<int64_t>(*bytes, 56), 7);
  EXPECT_EQ(at<int64_t>(*bytes, 64), 9);
  EXPECT_EQ(at<int64_t>(*bytes, 72), 11);
  EXPECT_NEAR(at<float>(*bytes, 80), std::sqrt(1.3125f), 1e-6);
  EXPECT_FLOAT_EQ(at<float>(*bytes, 84), 2.0f);
  EXPECT_FLOAT_EQ(at<float>(*bytes, 92), 1.0f / 127.0f);  // scale of the first
  EXPECT_FLOAT_EQ(at<float>(*bytes, 96), 2.0f / 127.0f);
  const size_t codes = 56 + 16 * n;
  const std::vector<int8_t> want = {64, -127, 32, 0, 127, 0, 0, 0, 0};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(static_cast<int8_t>((*bytes)[codes + i]), want[i]) << i;
  EXPECT_EQ(index->ids, (std::vector<int64_t>{7, 9, 11}));
  EXPECT_EQ(index->codes(1)[1], 127);

  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(atomic_write_leftovers(path()).empty());
}

// Hashes of the generation (and, when no 'gen' row can be written, of the first rows) against
// CPython 3.11's hash() of the same byte streams under PYTHONHASHSEED=0, zero-key SipHash-1-3.
TEST_F(FlatIndexTest, FingerprintHashesMatchAnIndependentSipHash) {
  ASSERT_TRUE(conn().exec("DELETE FROM nodes"));
  add(7, {0.5f, -1.0f});
  add(8, {1.0f, 0.0f});
  ASSERT_TRUE(conn().exec("INSERT INTO vec_meta VALUES('gen','g1')"));
  auto fp = vec::vecs_fingerprint(conn(), false, 0);
  EXPECT_EQ(fp.count, 2);
  EXPECT_EQ(fp.sum_node_id, 15);
  EXPECT_EQ(fp.generation_hash, 0x164cd6962677218eULL);

  ASSERT_TRUE(conn().exec("DELETE FROM vec_meta WHERE k='gen'; CREATE TRIGGER no_gen BEFORE INSERT ON vec_meta "
                          "WHEN NEW.k='gen' BEGIN SELECT RAISE(IGNORE); END"));
  EXPECT_EQ(vec::vecs_fingerprint(conn(), true, 2).generation_hash, 0x48a7c6f13e7d95e4ULL);

  // Without the trigger the first fingerprint writes a generation "{pid}-{ns}-{seq}-{count}".
  ASSERT_TRUE(conn().exec("DROP TRIGGER no_gen"));
  (void)vec::vecs_fingerprint(conn(), false, 0);
  const std::string gen = one("SELECT v FROM vec_meta WHERE k='gen'");
  EXPECT_EQ(gen.substr(gen.size() - 2), "-2") << gen;
  EXPECT_EQ(std::count(gen.begin(), gen.end(), '-'), 3) << gen;
}

TEST_F(FlatIndexTest, KeepsTheFileUntilMoreThanOneRowInTwentyIsNew) {
  add_many(1, 1000);
  ASSERT_TRUE(vec::vecflat_load_or_build(conn()));
  EXPECT_EQ(file_n(), 1000u);
  add_many(1001, 50);  // 20 × 50 = 1000, not more than 1050: kept, the new rows not scanned
  auto kept = vec::vecflat_load_or_build(conn());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 1000u);
  add_many(1051, 6);  // 20 × 56 = 1120 > 1056: rebuilt
  auto rebuilt = vec::vecflat_load_or_build(conn());
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->size(), 1056u);
}

TEST_F(FlatIndexTest, RebuildsOnChangedRowsGenerationOrVersion) {
  add_many(1, 10);
  ASSERT_TRUE(vec::vecflat_load_or_build(conn()));
  auto first_ids = [&] { return at<int64_t>(*read_file(path()), 56); };

  // The same count but another sum of node ids.
  ASSERT_TRUE(conn().exec("UPDATE vecs SET node_id=100 WHERE rowid=1"));
  ASSERT_TRUE(vec::vecflat_load_or_build(conn()));
  EXPECT_EQ(first_ids(), 100);

  // The 'gen' row deleted: a new generation is written and the file rebuilt.
  const auto old_hash = at<uint64_t>(*read_file(path()), 48);
  ASSERT_TRUE(conn().exec("DELETE FROM vec_meta WHERE k='gen'"));
  ASSERT_TRUE(vec::vecflat_load_or_build(conn()));
  EXPECT_NE(one("SELECT v FROM vec_meta WHERE k='gen'"), "<none>");
  EXPECT_NE(at<uint64_t>(*read_file(path()), 48), old_hash);

  // A version-2 word with a matching header is rebuilt to version 3; so is a truncated file.
  for (size_t keep : {size_t{0}, size_t{30}, size_t{60}}) {
    std::string bytes = *read_file(path());
    if (keep == 0) {
      bytes[0] = 2;
    } else {
      bytes.resize(keep);
    }
    ASSERT_TRUE(write_file_atomic(path(), bytes));
    auto index = vec::vecflat_load_or_build(conn());
    ASSERT_TRUE(index) << keep;
    EXPECT_EQ(index->size(), 10u);
    EXPECT_EQ(at<uint32_t>(*read_file(path()), 0), 3u);
  }
}

void die_writing_index(std::string_view point) {
  if (point == "write:mem.db.vecflat") ::_exit(0);
}

// A lane run killed while it writes the file leaves a temporary as large as the index; the next
// build removes it once no writer holds it, and keeps one that a live writer may still own.
TEST_F(FlatIndexTest, ABuildKilledMidWriteLeavesNoTemporaryForGood) {
  add_many(1, 300);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto own = Engine::open(path().substr(0, path().size() - 8));
    faults::set_hook(die_writing_index);
    if (own) (void)vec::vecflat_load_or_build(own->conn());
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the build never reached its write";
  const auto left = atomic_write_leftovers(path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path()));

  const std::string fresh = (std::filesystem::path(path()).parent_path() / ".mem.db.vecflat.tmp-Fresh1").string();
  std::ofstream(fresh) << "x";
  std::filesystem::last_write_time(left[0], std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  auto index = vec::vecflat_load_or_build(conn());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->size(), 300u);
  EXPECT_EQ(atomic_write_leftovers(path()), std::vector<std::filesystem::path>{fresh});
}

// The re-index command rewrites every vector and the generation while a lane run builds the
// file: the file must describe the rows it holds, so that the next run sees it is stale.
TEST_F(FlatIndexTest, AFileBuiltWhileTheVectorsAreRewrittenIsNotBelievedAfterwards) {
  add_many(1, 200);
  ASSERT_TRUE(conn().exec("INSERT INTO vec_meta VALUES('gen', 'g1')"));
  auto rewriter = Conn::open(ws_.path("mem.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(rewriter) << rewriter.error();
  struct Race {
    Conn* rewriter;
    bool done = false;
  } race{&*rewriter};
  // Fires once the build's scan of vecs has begun and holds its rows.
  sqlite3_progress_handler(
      conn().raw(), 50,
      [](void* data) -> int {
        auto* r = static_cast<Race*>(data);
        if (!r->done) {
          r->done = true;
          EXPECT_TRUE(r->rewriter->exec(
              "BEGIN; UPDATE vecs SET node_id=node_id+1000; UPDATE vec_meta SET v='g2' WHERE k='gen'; COMMIT"));
        }
        return 0;
      },
      &race);
  const auto built = vec::vecflat_build_q8(conn(), path());
  sqlite3_progress_handler(conn().raw(), 0, nullptr, nullptr);
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(race.done);

  auto index = vec::vecflat_load_or_build(conn());
  ASSERT_TRUE(index);
  ASSERT_EQ(index->size(), 200u);
  EXPECT_EQ(index->ids.front(), 1001) << "the ids of the rows as they are now";
}

TEST_F(FlatIndexTest, TwoDimensionsKeepTheFirstRowsDimension) {
  add(1, {1.0f, 0.0f});
  add(2, {0.0f, 1.0f, 0.0f});
  add(3, {0.0f, 1.0f});
  auto index = vec::vecflat_load_or_build(conn());
  ASSERT_TRUE(index);  // the post-build check counts the rows of the index dimension only
  EXPECT_EQ(index->ids, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(index->dim, 2u);
  // Later runs use the file while those rows stay as they are.
  const auto written = std::filesystem::last_write_time(path());
  add(4, {0.0f, 0.0f, 1.0f});
  ASSERT_TRUE(vec::vecflat_load_or_build(conn()));
  EXPECT_EQ(std::filesystem::last_write_time(path()), written);
}

// The aggregates count only rows of the first row's dimension with blobs of that length, whether
// every row is such a row (read from the whole table) or not (read through the filter); a sum that
// overflows leaves all four at 0 either way.
TEST_F(FlatIndexTest, FingerprintAggregatesCountOnlyTheKeptRows) {
  struct Step {
    const char* name;
    const char* sql;
  };
  const Step steps[] = {
      {"empty", ""},
      {"rows of one dimension", "INSERT INTO vecs VALUES(5, 0, 2, zeroblob(8)), (9, 1, 2, zeroblob(8)), (2, 0, 2, zeroblob(8))"},
      {"a row of a larger dimension", "INSERT INTO vecs VALUES(40, 0, 3, zeroblob(12))"},
      {"only that row gone", "DELETE FROM vecs WHERE node_id=40"},
      {"a row of a smaller dimension", "INSERT INTO vecs VALUES(41, 0, 1, zeroblob(4))"},
      {"a blob too short", "DELETE FROM vecs WHERE node_id=41; INSERT INTO vecs VALUES(42, 0, 2, zeroblob(7))"},
      {"a blob too long", "DELETE FROM vecs WHERE node_id=42; INSERT INTO vecs VALUES(43, 0, 2, zeroblob(9))"},
      {"a text dimension", "DELETE FROM vecs WHERE node_id=43; INSERT INTO vecs VALUES(44, 0, 'two', zeroblob(8))"},
      {"sums that overflow", "DELETE FROM vecs WHERE node_id=44; INSERT INTO vecs VALUES(9223372036854775807, 0, 2, "
                             "zeroblob(8))"},
  };
  // The filtered aggregate as it stands; a failing statement reads as four zeros.
  auto filtered = [&]() -> std::string {
    auto stmt = conn().prepare(
        "SELECT count(*), coalesce(min(rowid),0), coalesce(max(rowid),0), coalesce(sum(node_id),0) FROM vecs "
        "WHERE dim=(SELECT dim FROM vecs ORDER BY rowid LIMIT 1) AND length(vec)=4*dim");
    if (!stmt) return "unprepared";
    auto row = stmt->step();
    if (!row) return "0|0|0|0";
    return stmt->text(0) + "|" + stmt->text(1) + "|" + stmt->text(2) + "|" + stmt->text(3);
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(conn().exec(step.sql)) << step.name;
    const auto fp = vec::vecs_fingerprint(conn(), false, 0);
    const std::string got = std::to_string(fp.count) + "|" + std::to_string(fp.min_rowid) + "|" +
                            std::to_string(fp.max_rowid) + "|" + std::to_string(fp.sum_node_id);
    EXPECT_EQ(got, filtered()) << step.name;
  }
  EXPECT_EQ(filtered(), "0|0|0|0");  // the last step's sum overflows
}

TEST_F(FlatIndexTest, NoIndexForEmptyZeroDimensionOrNamelessStores) {
  add_many(1, 3);
  ASSERT_TRUE(vec::vecflat_load_or_build(conn()));
  ASSERT_TRUE(std::filesystem::exists(path()));
  ASSERT_TRUE(conn().exec("DELETE FROM vecs"));
  EXPECT_FALSE(vec::vecflat_load_or_build(conn()));
  EXPECT_FALSE(std::filesystem::exists(path()));

  add(1, {});
  EXPECT_FALSE(vec::vecflat_load_or_build(conn()));
  auto built = vec::vecflat_build_q8(conn(), path());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "dim=0");

  auto memory = Engine::open(":memory:");
  ASSERT_TRUE(memory);
  EXPECT_FALSE(vec::vecflat_path(memory->conn()));
  tolva::testing::ScopedEnv debug("VEMO_DEBUG", "");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(vec::vecflat_load_or_build(memory->conn()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vecflat] db.path()=None\n");
}

}  // namespace
}  // namespace tolva::vemora
