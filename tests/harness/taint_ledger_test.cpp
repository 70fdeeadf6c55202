// The taint ledger file against a real folder: hashing, checking, recording, the file's exact
// form and mode, damaged files, concurrent writers in threads and processes, and the tracker.
#include "harness/taint_ledger.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/temp_workspace.h"

namespace tolva::harness {
namespace {

using tolva::testing::TempWorkspace;

// Runs the ledger functions on real files in temporary folders and checks both their answers and
// the bytes left on disk. Recording trims and hashes its input and merges it into two sorted
// lists; checking later compares recalled references and snippet hashes with those lists and also
// looks for the marker in the text itself. A missing ledger means no taint, but one that cannot be
// read taints every check and refuses recording. The tracker at the end takes no folder and keeps
// its origins in memory.
std::string ledger_text(const TempWorkspace& ws) { return ws.read("taint_ledger.json"); }

TEST(TaintLedger, SnippetPrefixIsSixteenHexDigitsOfTheTrimmedText) {
  EXPECT_EQ(snippet_sha256_prefix("  abc\n"), "ba7816bf8f01cfea");
  EXPECT_EQ(snippet_sha256_prefix("abc"), "ba7816bf8f01cfea");
  // Empty text still gets a hash here. Skipping blank snippets is the work of recording and
  // checking, as the tests below show.
  EXPECT_EQ(snippet_sha256_prefix(""), "e3b0c44298fc1c14");
}

TEST(TaintLedger, RecordWritesTheSortedFileWithMode0600) {
  TempWorkspace ws;
  // Asked before anything is recorded, so a missing file must answer false rather than count as
  // damaged.
  EXPECT_FALSE(check_recalled_taint(ws.root(), {"r"}, {"text"}));
  // Four references leave two, because blanks are dropped after trimming. Three snippets leave
  // three prefixes: one for "abc", none for the blank one, and two for the marked one, which is
  // hashed both whole and without its marker.
  ASSERT_TRUE(record_tainted_memory_refs(ws.root(), {"  session-b ", "session-a", "", "  \n"},
                                         {"abc", "   ", "[TAINTED_ORIGIN]  слово"}));
  // Compares every byte, including the key order and the lack of a final line feed. The prefixes
  // stand in the order of their hash values, not of the snippets, so changing a sample text may
  // mean reordering them here.
  EXPECT_EQ(ledger_text(ws),
            "{\n"
            "  \"source_refs\": [\n"
            "    \"session-a\",\n"
            "    \"session-b\"\n"
            "  ],\n"
            "  \"sha256_prefixes\": [\n    \"" +
                snippet_sha256_prefix("[TAINTED_ORIGIN]  слово") + "\",\n    \"" + snippet_sha256_prefix("abc") +
                "\",\n    \"" + snippet_sha256_prefix("слово") + "\"\n  ]\n}");
  struct stat st {};
  ASSERT_EQ(::stat((ws.root() / "taint_ledger.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same sorted order as written out: prefixes sorted as bytes.
  auto loaded = load_ledger_raw(ws.root());
  // Two layers are tested: the outer one says whether reading worked, the inner one whether a
  // ledger exists.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_TRUE(std::is_sorted((*loaded)->sha256_prefixes.begin(), (*loaded)->sha256_prefixes.end()));
}

TEST(TaintLedger, CheckRules) {
  TempWorkspace ws;
  // One ledger serves the whole table, which works because checking adds nothing to it.
  ASSERT_TRUE(record_tainted_memory_refs(ws.root(), {" ref-1 "}, {"[TAINTED_ORIGIN]  слово", "чужой текст"}));
  struct Case {
    std::string name;
    std::vector<std::string> refs, snippets;
    bool tainted;
  } cases[] = {
      {"listed reference with a line feed", {"ref-1\n"}, {}, true},
      {"reference of another record", {"ref-2"}, {"чистый"}, false},
      {"the marked text recalled without the marker", {}, {"слово"}, true},
      {"the whole marked snippet", {}, {"  [TAINTED_ORIGIN]  слово  "}, true},
      {"a listed text, trimmed", {}, {"\tчужой текст\n"}, true},
      {"blank snippets are not hashed", {}, {"", "   "}, false},
      {"marker in the middle", {}, {"до [TAINTED_ORIGIN] после"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(check_recalled_taint(ws.root(), c.refs, c.snippets), c.tainted) << c.name;

  TempWorkspace empty;
  // The marker alone is enough, with no ledger on disk. The next line shows that the same
  // reference and word listed above mean nothing in a folder without one.
  EXPECT_TRUE(check_recalled_taint(empty.root(), {}, {"x[TAINTED_ORIGIN]"}));
  EXPECT_FALSE(check_recalled_taint(empty.root(), {"ref-1"}, {"слово"}));
}

TEST(TaintLedger, DamagedFilesTaintEveryCheckAndRefuseRecording) {
  // In order: broken JSON, a top level that is not an object, a string in place of a list, a list
  // item that is not a string, a repeated key, and text after the closing brace.
  const std::string cases[] = {
      "{not json",
      "[]",
      R"({"source_refs": "a"})",
      R"({"source_refs": [1]})",
      R"({"source_refs": [], "source_refs": []})",
      R"({"source_refs": []} x)",
  };
  for (const std::string& bytes : cases) {
    TempWorkspace ws;
    ws.write("taint_ledger.json", bytes);
    // Nothing is passed to look up, so the true answer can come only from the state of the file.
    EXPECT_TRUE(check_recalled_taint(ws.root(), {}, {})) << bytes;
    auto recorded = record_tainted_memory_refs(ws.root(), {"r"}, {});
    ASSERT_FALSE(recorded) << bytes;
    EXPECT_TRUE(recorded.error().starts_with("разбор " + (ws.root() / "taint_ledger.json").string() + ": "))
        << recorded.error();
    // Refusing must leave the bytes alone. A fresh ledger written over them would lose the old
    // marks, and later checks would stop reporting taint.
    EXPECT_EQ(ledger_text(ws), bytes);
  }
}

// A ledger whose state cannot be learnt (here a link that leads round to itself) is one that cannot
// be read: it taints every check instead of reading as no ledger at all, and recording leaves it.
TEST(TaintLedger, ALedgerThatCannotBeLookedAtTaintsEveryCheck) {
  TempWorkspace ws;
  const std::filesystem::path ledger = ws.root() / "taint_ledger.json";
  // Following a link to itself fails with a different error than a missing file does, which is
  // what lets the code tell the two apart.
  std::filesystem::create_symlink(ledger, ledger);
  EXPECT_TRUE(check_recalled_taint(ws.root(), {"r"}, {"text"}));
  auto recorded = record_tainted_memory_refs(ws.root(), {"r"}, {});
  ASSERT_FALSE(recorded);
  EXPECT_TRUE(recorded.error().starts_with("чтение " + ledger.string() + ": ")) << recorded.error();
  // Looks at the link itself without following it. A rename over this path would have replaced it
  // with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(ledger));

  // A link to nothing is no ledger, as a missing file is.
  TempWorkspace dangling;
  std::filesystem::create_symlink(dangling.root() / "gone.json", dangling.root() / "taint_ledger.json");
  EXPECT_FALSE(check_recalled_taint(dangling.root(), {"r"}, {"text"}));
}

// A ledger that cannot be put in place (a folder in its way) is told by the rename that failed,
// not as a failed write.
TEST(TaintLedger, AFailedRenameIsToldAsOne) {
  TempWorkspace ws;
  // A file cannot be renamed over a folder, so the last step of recording is the one that fails.
  std::filesystem::create_directories(ws.root() / "taint_ledger.json" / "x");
  auto renamed = record_tainted_memory_refs(ws.root(), {"r"}, {});
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().starts_with("переименование " + (ws.root() / "taint_ledger.json").string() + ": "))
      << renamed.error();
}

TEST(TaintLedger, StoredListsAreReadAsTheyAreAndRewrittenClean) {
  TempWorkspace ws;
  // Holds an unknown key, a repeated and unsorted list, and no prefix list at all. Loading accepts
  // all three.
  ws.write("taint_ledger.json", R"({"other": 5, "source_refs": ["b", "a", "b"]})");
  auto loaded = load_ledger_raw(ws.root());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->source_refs, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_TRUE((*loaded)->sha256_prefixes.empty());
  // Recording nothing still rewrites the file: "b", "a", "b" becomes "a", "b", the unknown key
  // goes, and the absent list is written as an empty one.
  ASSERT_TRUE(record_tainted_memory_refs(ws.root(), {}, {}));
  EXPECT_EQ(ledger_text(ws), "{\n  \"source_refs\": [\n    \"a\",\n    \"b\"\n  ],\n  \"sha256_prefixes\": []\n}");

  TempWorkspace none;
  auto absent = load_ledger_raw(none.root());
  // An absent ledger is a successful load holding no value, not an error.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(TaintLedger, MissingFolderIsNotCreated) {
  TempWorkspace ws;
  auto recorded = record_tainted_memory_refs(ws.root() / "gone", {"r"}, {});
  ASSERT_FALSE(recorded);
  EXPECT_TRUE(recorded.error().starts_with("запись ")) << recorded.error();
  EXPECT_FALSE(std::filesystem::exists(ws.root() / "gone"));
}

TEST(TaintLedger, ConcurrentWritersInThreadsAndProcessesLoseNothing) {
  TempWorkspace ws;
  constexpr int kPerWriter = 15;
  constexpr int kProcesses = 3;
  constexpr int kThreads = 4;
  auto write_many = [&](const std::string& who) {
    for (int i = 0; i < kPerWriter; ++i) {
      // Each writer uses its own names, so an update lost between reading and replacing the file
      // shows up as a missing item in the totals below.
      auto s = record_tainted_memory_refs(ws.root(), {who + "-" + std::to_string(i)}, {who + " text " + std::to_string(i)});
      if (!s) return false;
    }
    return true;
  };
  // Children are forked before any thread starts.
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Ends the child at once. Returning instead would let it run the rest of the test as a second
    // copy of the parent, and _exit also skips the exit handlers and stdio buffers inherited from
    // it.
    if (pid == 0) ::_exit(write_many("proc" + std::to_string(p)) ? 0 : 1);
    children.push_back(pid);
  }
  // Ints rather than bools, because vector<bool> packs its elements into shared words and threads
  // writing neighbouring ones would race.
  std::vector<int> thread_ok(kThreads, 0);
  {
    // The jthreads join when this block closes, so thread_ok is complete before it is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] { thread_ok[t] = write_many("thread" + std::to_string(t)); });
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int ok_flag : thread_ok) EXPECT_TRUE(ok_flag);

  auto loaded = load_ledger_raw(ws.root());
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "absent" : loaded.error());
  // Three processes and four threads with 15 records each make 105, for references and for
  // prefixes alike.
  EXPECT_EQ((*loaded)->source_refs.size(), size_t{(kProcesses + kThreads) * kPerWriter});
  EXPECT_EQ((*loaded)->sha256_prefixes.size(), size_t{(kProcesses + kThreads) * kPerWriter});
  EXPECT_TRUE(check_recalled_taint(ws.root(), {"proc2-14"}, {}));
  EXPECT_TRUE(check_recalled_taint(ws.root(), {}, {"thread3 text 0"}));
  // The lock file may stay behind, but a leftover temporary file fails the test.
  for (const auto& entry : std::filesystem::directory_iterator(ws.root())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "taint_ledger.json" || name == "taint_ledger.json.lock") << name;
  }
}

TEST(TaintLedger, StaleTemporaryFilesAreSwept) {
  TempWorkspace ws;
  // Two temporary name forms must go: the hidden one with a random-looking suffix and the plain
  // `.tmp` one. An unrelated file in the same folder has to survive.
  ws.write(".taint_ledger.json.tmp-Ab12Cd", "{half");
  ws.write("taint_ledger.json.tmp", "{half");
  ws.write("notes.txt", "keep");
  sweep_stale_ledger_temps(ws.root());
  EXPECT_FALSE(std::filesystem::exists(ws.path(".taint_ledger.json.tmp-Ab12Cd")));
  EXPECT_FALSE(std::filesystem::exists(ws.path("taint_ledger.json.tmp")));
  EXPECT_TRUE(std::filesystem::exists(ws.path("notes.txt")));
}

TEST(TurnTaintTracker, KeepsDistinctOriginsInFirstOrder) {
  TurnTaintTracker tracker;
  EXPECT_TRUE(tracker.is_clean());
  EXPECT_EQ(tracker.sources_summary(), "");
  tracker.add(TaintOrigin::tainted_memory_recall);
  EXPECT_EQ(tracker.sources_summary(), "tainted_memory_recall");
  tracker.add(TaintOrigin::web_fetch);
  // A repeated origin is neither listed twice nor moved, so the recall stays ahead of web_fetch in
  // the summary.
  tracker.add(TaintOrigin::tainted_memory_recall);
  EXPECT_EQ(tracker.sources_summary(), "tainted_memory_recall, web_fetch");
  tracker.reset();
  EXPECT_TRUE(tracker.is_clean());
  EXPECT_EQ(tracker.sources_summary(), "");
}

}  // namespace
}  // namespace tolva::harness
