// Atomic private writes, the sidecar lock and the SQLite handle on real files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/fault_points.h"
#include "common/files.h"
#include "common/sqlite.h"
#include "support/file_mode.h"
#include "support/file_size_limit.h"
#include "support/stopped_at.h"
#include "support/temp_workspace.h"

namespace tolva {
namespace {

using testing::FileSizeLimit;
using testing::mode_of;
using testing::TempWorkspace;

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
  TempWorkspace ws;
  fs::path target = ws.path("state.json");
  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(*read_file(target), "second");
  EXPECT_EQ(mode_of(target), 0600u);
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(ws.root())) ++entries;
  EXPECT_EQ(entries, 1u);
  auto missing_dir = write_file_atomic(ws.path("nope/x"), "y");
  EXPECT_FALSE(missing_dir);
}

std::vector<std::string> g_points;
void record_point(std::string_view point) { g_points.emplace_back(point); }

TEST(Files, AtomicWritePassesItsFaultPointsInOrder) {
  TempWorkspace ws;
  g_points.clear();
  faults::set_hook(record_point);
  auto written = write_file_atomic(ws.path("big.bin"), std::string((size_t{5} << 19) + 1, 'x'));  // 2.5 MiB
  faults::set_hook(nullptr);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(g_points, (std::vector<std::string>{"write:big.bin", "write:big.bin", "write:big.bin", "sync:big.bin",
                                                "rename:big.bin", "sync:folder"}));
}

TEST(Files, LeftoversOfAKilledWriteAreTheWritersOwnTemporariesOnly) {
  TempWorkspace ws;
  for (const char* name : {".state.json.tmp-AbC123", ".state.json.tmp-abc", ".other.tmp-AbC123", "state.json"}) {
    ASSERT_TRUE(write_file_atomic(ws.path(name), "x"));
  }
  EXPECT_EQ(atomic_write_leftovers(ws.path("state.json")), std::vector<fs::path>{ws.path(".state.json.tmp-AbC123")});
  EXPECT_TRUE(atomic_write_leftovers(ws.path("missing/state.json")).empty());
}

// Sets a file's modification time `age` into the past.
void age_file(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The leftovers that a writer in the middle of its write saw once it had aged its own temporary
// and swept the folder; set by the fault hook below.
std::vector<fs::path> g_seen_mid_write;
fs::path g_swept_target;
void sweep_mid_write(std::string_view point) {
  if (point != "write:swept.bin" || !g_seen_mid_write.empty()) return;
  for (const fs::path& mine : atomic_write_leftovers(g_swept_target)) age_file(mine, std::chrono::hours(1));
  remove_abandoned_leftovers(g_swept_target);
  g_seen_mid_write = atomic_write_leftovers(g_swept_target);
}

TEST(Files, AbandonedLeftoversGoAndALiveWritersTemporaryStays) {
  TempWorkspace ws;
  const fs::path target = ws.path("swept.bin");
  // What writers killed an hour ago and a moment ago left, and a look-alike of another target.
  for (const char* name : {".swept.bin.tmp-Old111", ".swept.bin.tmp-New222", ".other.bin.tmp-Old333"}) {
    ASSERT_TRUE(write_file_atomic(ws.path(name), "x"));
  }
  age_file(ws.path(".swept.bin.tmp-Old111"), std::chrono::hours(1));
  age_file(ws.path(".other.bin.tmp-Old333"), std::chrono::hours(1));
  remove_abandoned_leftovers(target);
  EXPECT_EQ(atomic_write_leftovers(target), std::vector<fs::path>{ws.path(".swept.bin.tmp-New222")});
  EXPECT_TRUE(fs::exists(ws.path(".other.bin.tmp-Old333")));

  // A writer at work holds its temporary, however old it looks.
  fs::remove(ws.path(".swept.bin.tmp-New222"));
  g_swept_target = target;
  g_seen_mid_write.clear();
  faults::set_hook(sweep_mid_write);
  auto written = write_file_atomic(target, std::string(size_t{3} << 20, 'v'));
  faults::set_hook(nullptr);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(g_seen_mid_write.size(), 1u);
  EXPECT_EQ(fs::file_size(target), size_t{3} << 20);
  EXPECT_TRUE(atomic_write_leftovers(target).empty());
}

// Settings and state files are replaced by this writer alone (Telegram state, drafts, schedules):
// the copy a killed save left must go with a later save of the same file, not stay for good.
TEST(Files, AWriteRemovesTheTemporaryAKilledWriteOfItsTargetLeft) {
  TempWorkspace ws;
  const fs::path target = ws.path("state.json");
  ASSERT_TRUE(write_file_atomic(target, "old"));
  for (const char* point : {"write:state.json", "sync:state.json"}) {
    SCOPED_TRACE(point);
    ASSERT_TRUE(testing::stopped_at(point, [&] { (void)write_file_atomic(target, "killed"); }));
    const std::vector<fs::path> left = atomic_write_leftovers(target);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(*read_file(target), "old");

    // Written a moment ago it may still be a live writer's; an old one is abandoned.
    ASSERT_TRUE(write_file_atomic(target, "fresh"));
    EXPECT_EQ(atomic_write_leftovers(target), left);
    age_file(left[0], std::chrono::hours(1));
    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_TRUE(atomic_write_leftovers(target).empty());
    EXPECT_EQ(*read_file(target), "new");
    ASSERT_TRUE(write_file_atomic(target, "old"));
  }

  // A named pipe of a leftover's name (a folder others may write to, such as a shared one holding
  // a document) is no leftover: the save must not wait on it for a writer, and it stays.
  const fs::path pipe = ws.path(".state.json.tmp-Pipe11");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  age_file(pipe, std::chrono::hours(1));
  auto saving = std::async(std::launch::async, [&] { return write_file_atomic(target, "past the pipe"); });
  if (saving.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    UniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));  // lets the test end
    ADD_FAILURE() << "the save waited on the pipe";
  }
  ASSERT_TRUE(saving.get());
  EXPECT_EQ(*read_file(target), "past the pipe");
  EXPECT_EQ(atomic_write_leftovers(target), std::vector<fs::path>{pipe});
}

TEST(Files, DetailedWriteNamesTheFailingStageAndLeavesNoTemporary) {
  TempWorkspace ws;
  struct Case {
    const char* name;
    fs::path target;
    WriteStage stage;
    bool path_is_target;
    const char* system_text;
  };
  // A folder in the way of the target makes the final move fail while the temporary file exists.
  ASSERT_TRUE(create_private_dir(ws.path("occupied/inside")));
  std::vector<Case> cases = {
      {"missing folder", ws.path("absent/state.json"), WriteStage::create_temp, false, "No such file or directory"},
      {"folder on the target", ws.path("occupied"), WriteStage::replace, true, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_file_atomic_detailed(c.target, "bytes");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().stage, c.stage);
    EXPECT_EQ(written.error().system_text, c.system_text);
    if (c.path_is_target) {
      EXPECT_EQ(written.error().path, c.target);
    } else {
      EXPECT_EQ(written.error().path.parent_path(), c.target.parent_path());
      EXPECT_TRUE(written.error().path.filename().string().starts_with(".state.json.tmp-"));
    }
  }
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(ws.root())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"occupied"});
  EXPECT_TRUE(fs::is_directory(ws.path("occupied/inside")));

  auto plain = write_file_atomic(ws.path("occupied"), "bytes");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Is a directory");
}

TEST(Files, DetailedWriteThatCannotFinishKeepsTheOldFile) {
  TempWorkspace ws;
  fs::path target = ws.path("state.json");
  ASSERT_TRUE(write_file_atomic(target, "old"));
  std::expected<void, WriteFailure> written;
  {
    FileSizeLimit limit(8);
    written = write_file_atomic_detailed(target, std::string(64, 'n'));
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().stage, WriteStage::write);
  EXPECT_EQ(written.error().system_text, "File too large");
  EXPECT_TRUE(written.error().path.filename().string().starts_with(".state.json.tmp-"));
  EXPECT_EQ(*read_file(target), "old");
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(ws.root())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(Files, DetailedWriteIntoReadOnlyFolderFailsAtTheTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempWorkspace ws;
  ASSERT_TRUE(create_private_dir(ws.path("ro")));
  fs::permissions(ws.path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  auto written = write_file_atomic_detailed(ws.path("ro/state.json"), "bytes");
  fs::permissions(ws.path("ro"), fs::perms::owner_all);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().stage, WriteStage::create_temp);
  EXPECT_EQ(written.error().system_text, "Permission denied");
}

TEST(Files, EnsurePrivateFileCreatesOrTightensWithoutTouchingContent) {
  TempWorkspace ws;
  fs::path fresh = ws.path("fresh.sqlite");
  ASSERT_TRUE(ensure_private_file(fresh));
  EXPECT_EQ(mode_of(fresh), 0600u);
  EXPECT_EQ(fs::file_size(fresh), 0u);

  fs::path loose = ws.path("loose.sqlite");
  ASSERT_TRUE(write_file_atomic(loose, "kept", 0644));
  ASSERT_EQ(mode_of(loose), 0644u);
  ASSERT_TRUE(ensure_private_file(loose));
  EXPECT_EQ(mode_of(loose), 0600u);
  EXPECT_EQ(*read_file(loose), "kept");

  // A symbolic link is refused rather than followed to a file elsewhere.
  fs::create_symlink(loose, ws.path("link.sqlite"));
  EXPECT_FALSE(ensure_private_file(ws.path("link.sqlite")));
  EXPECT_FALSE(ensure_private_file(ws.path("absent/x.sqlite")));
}

TEST(Files, PrivateDirGetsMode700AndReadReportsSystemErrors) {
  TempWorkspace ws;
  ASSERT_TRUE(create_private_dir(ws.path("a/b")));
  EXPECT_EQ(mode_of(ws.path("a/b")), 0700u);
  auto r = read_file(ws.path("absent"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

// A mapping keeps the content it was made on even after the file is replaced by a rename.
TEST(Files, MappedFileReadsInPlaceAndRefusesWhatIsNoRegularFile) {
  TempWorkspace ws;
  ASSERT_TRUE(write_file_atomic(ws.path("data"), "mapped bytes"));
  ASSERT_TRUE(write_file_atomic(ws.path("empty"), ""));
  auto mapped = MappedFile::open(ws.path("data"));
  ASSERT_TRUE(mapped) << mapped.error();
  ASSERT_TRUE(write_file_atomic(ws.path("data"), "new"));
  MappedFile moved = std::move(*mapped);
  EXPECT_EQ(moved.bytes(), "mapped bytes");
  auto empty = MappedFile::open(ws.path("empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());
  struct Case {
    const char* name;
    const char* error;
  };
  ASSERT_TRUE(create_private_dir(ws.path("folder")));
  ASSERT_EQ(::mkfifo(ws.path("pipe").c_str(), 0600), 0);
  for (const Case& c : {Case{"absent", "No such file or directory"}, Case{"folder", "Is a directory"},
                        Case{"pipe", "Invalid argument"}}) {
    // A named pipe must be refused at once, not waited on for a writer.
    auto opening = std::async(std::launch::async, [&] { return MappedFile::open(ws.path(c.name)); });
    if (opening.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
      UniqueFd writer(::open(ws.path(c.name).c_str(), O_WRONLY | O_NONBLOCK));  // lets the test end
      ADD_FAILURE() << c.name << ": the open waited";
    }
    auto r = opening.get();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
}

// Dropped pages come back from the file the mapping was made on, not from a file renamed over it;
// ranges past the end or not covering a whole page are harmless.
TEST(Files, MappedFileReadsDroppedPagesAgain) {
  TempWorkspace ws;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::string content;
  for (size_t i = 0; content.size() < 3 * page + 100; ++i) content += std::to_string(i) + ",";
  ASSERT_TRUE(write_file_atomic(ws.path("data"), content));
  auto mapped = MappedFile::open(ws.path("data"));
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(mapped->bytes(), content);  // every page mapped
  ASSERT_TRUE(write_file_atomic(ws.path("data"), std::string(content.size(), 'x')));
  mapped->drop_pages(page / 2, 2 * page);
  mapped->drop_pages(10, 20);
  mapped->drop_pages(content.size(), 5);
  mapped->drop_pages(page, std::numeric_limits<size_t>::max());
  EXPECT_EQ(mapped->bytes(), content);
}

TEST(Files, CappedReadRefusesWhatIsLargerThanTheCap) {
  TempWorkspace ws;
  ASSERT_TRUE(write_file_atomic(ws.path("ten"), "0123456789"));
  ASSERT_TRUE(create_private_dir(ws.path("folder")));
  struct Case {
    fs::path path;
    uint64_t limit;
    std::optional<std::string> bytes;  // nullopt: refused
    bool too_large;
    std::string system_text;
  };
  const Case cases[] = {
      {ws.path("ten"), 10, "0123456789", false, ""},
      {ws.path("ten"), 9, std::nullopt, true, ""},
      {ws.path("folder"), 100, std::nullopt, false, "Is a directory"},
      {ws.path("absent"), 100, std::nullopt, false, "No such file or directory"},
      // An endless device has no size to check first: the cap stops it as the bytes arrive.
      {"/dev/zero", 100000, std::nullopt, true, ""},
  };
  for (const Case& c : cases) {
    auto r = read_file_capped(c.path, c.limit);
    SCOPED_TRACE(c.path.string() + " cap " + std::to_string(c.limit));
    if (c.bytes) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.bytes);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().too_large, c.too_large);
    EXPECT_EQ(r.error().system_text, c.system_text);
  }
}

// A named pipe left where a file belongs (a damaged data root) must not hold the reader until
// some writer comes: with no writer it reads as empty; with one it reads what the writer sends.
TEST(Files, ReadOfANamedPipeDoesNotWaitForAWriter) {
  TempWorkspace ws;
  const fs::path pipe = ws.path("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return read_file(pipe); });
  const bool answered = reading.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!answered) {
    // Release a reader stuck in open() so the test itself ends.
    UniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_TRUE(answered) << "read_file waited for a writer";
  auto r = reading.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "");

  // A writer already there (its text in the pipe, its end open a while longer) is read to its end.
  UniqueFd writer(::open(pipe.c_str(), O_RDWR));
  ASSERT_TRUE(writer.valid());
  ASSERT_TRUE(write_all(writer.get(), "sent through the pipe"));
  std::jthread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    (void)writer.close();
  });
  auto sent = read_file(pipe);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, "sent through the pipe");
}

TEST(Files, LockSerialisesReadChangeWrite) {
  TempWorkspace ws;
  fs::path counter = ws.path("counter");
  ASSERT_TRUE(write_file_atomic(counter, "0"));
  auto bump = [&] {
    for (int i = 0; i < 50; ++i) {
      auto lock = FileLock::acquire(counter);
      ASSERT_TRUE(lock);
      int value = std::stoi(*read_file(counter));
      ASSERT_TRUE(write_file_atomic(counter, std::to_string(value + 1)));
    }
  };
  std::thread a(bump), b(bump);
  a.join();
  b.join();
  EXPECT_EQ(*read_file(counter), "100");
}

TEST(Files, TryLockDoesNotWaitAndIsFreeAgainOnceTheHolderGoes) {
  TempWorkspace ws;
  fs::path target = ws.path("memory");
  auto first = FileLock::try_acquire(target);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(fs::exists(ws.path("memory.lock")));
  // Another open of the lock file (as another process makes) finds it held and does not wait.
  auto second = FileLock::try_acquire(target);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
  first->reset();
  auto third = FileLock::try_acquire(target);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->has_value());
  // A lock file that cannot be made is an error, not "held".
  auto missing = FileLock::try_acquire(ws.path("no/such/folder/memory"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), errno_text(ENOENT));
}

TEST(Files, PathLockSerialisesThreadsWhateverSpellingOfThePathTheyUse) {
  TempWorkspace ws;
  ASSERT_TRUE(create_private_dir(ws.path("real")));
  fs::create_directory_symlink(ws.path("real"), ws.path("alias"));
  ASSERT_TRUE(write_file_atomic(ws.path("real/counter"), "0"));
  auto bump = [&](const fs::path& spelling) {
    for (int i = 0; i < 50; ++i) {
      auto lock = PathLock::acquire(spelling);
      ASSERT_TRUE(lock) << lock.error();
      int value = std::stoi(*read_file(spelling));
      ASSERT_TRUE(write_file_atomic(spelling, std::to_string(value + 1)));
    }
  };
  std::thread a(bump, ws.path("real/counter")), b(bump, ws.path("alias/../alias/counter")),
      c(bump, ws.path("real/./counter"));
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(*read_file(ws.path("real/counter")), "150");
  EXPECT_EQ(mode_of(ws.path("real/counter.lock")), 0600u);
}

TEST(Files, Utf8ReadRefusesOtherBytesAndPathTextReplacesThem) {
  TempWorkspace ws;
  ASSERT_TRUE(write_file_atomic(ws.path("good"), "привет"));
  ASSERT_TRUE(write_file_atomic(ws.path("bad"), "a\xff" "b"));
  EXPECT_EQ(*read_utf8_file(ws.path("good")), "привет");
  EXPECT_EQ(read_utf8_file(ws.path("bad")), fail("stream did not contain valid UTF-8"));
  EXPECT_EQ(read_utf8_file(ws.path("absent")), fail("No such file or directory"));
  EXPECT_EQ(path_text(fs::path("/tmp/a\xff/b")), "/tmp/a\uFFFD/b");
}

TEST(Sqlite, BoundValuesTransactionsAndErrors) {
  TempWorkspace ws;
  auto db = sql::Db::open(ws.path("m.db"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, note TEXT)"));
  {
    auto tx = sql::Transaction::begin_immediate(*db);
    ASSERT_TRUE(tx);
    auto ins = db->prepare("INSERT INTO t(name, note) VALUES (?, ?)");
    ASSERT_TRUE(ins);
    ins->bind_all("x'); DROP TABLE t; --", std::optional<std::string>{});
    ASSERT_TRUE(ins->run());
    ASSERT_TRUE(tx->commit());
  }
  {
    auto tx = sql::Transaction::begin_immediate(*db);
    ASSERT_TRUE(db->exec("INSERT INTO t(name) VALUES ('rolled back')"));
  }  // not committed
  auto q = db->prepare("SELECT name, note FROM t");
  ASSERT_TRUE(q);
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(q->text(0), "x'); DROP TABLE t; --");
  EXPECT_FALSE(q->optional_text(1));
  EXPECT_FALSE(*q->step());
  auto bad = db->prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such column: nope");
}

}  // namespace
}  // namespace tolva
