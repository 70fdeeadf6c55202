// The journal on real files: exact entry bytes, escaping round trips, and the repair of torn tails
// (an ASCII cut, a cut inside a Cyrillic letter, a tail larger than one read-back chunk).
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <sys/stat.h>

#include "common/files.h"
#include "common/time_format.h"
#include "support/temp_workspace.h"

namespace tolva::journal {
namespace {

using testing::TempWorkspace;

const TimePoint kT0 = *parse_rfc3339("2025-03-09T07:05:41Z");
constexpr std::string_view kTornText =
    "восстановление: недописанная запись сохранена в .torn рядом с журналом, файл урезан без "
    "переписывания";

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::string slurp(const fs::path& p) { return read_file(p).value_or("<unreadable>"); }

std::vector<fs::path> torn_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".torn-") != std::string::npos) out.push_back(e.path());
  }
  return out;
}

class JournalTest : public ::testing::Test {
 protected:
  TempWorkspace ws;
  ManualClock clock{kT0};
  fs::path journal = ws.path("journal/vela.journal.yaml");
};

TEST_F(JournalTest, FirstAppendCreatesPrivateFolderAndExactEntry) {
  ASSERT_TRUE(append(journal, "summon-act", "призвана", clock));
  EXPECT_EQ(slurp(journal),
            "- at: \"2025-03-09T07:05:41Z\"\n  kind: summon-act\n  text: |\n    призвана\n  end: ok\n");
  EXPECT_EQ(mode_of(journal.parent_path()), 0700u);
  EXPECT_EQ(mode_of(journal), 0600u);
}

TEST_F(JournalTest, BodiesRoundTripThroughEscaping) {
  const std::string tricky = std::string("  a\\b\n\tc\r");
  ASSERT_TRUE(append(journal, "turn", "", clock));
  ASSERT_TRUE(append(journal, "turn", tricky, clock));
  ASSERT_TRUE(append(journal, "turn", "строка\n\n  отступ\n- at: fake\n  end: ok\u2028x", clock));
  std::string raw = slurp(journal);
  EXPECT_NE(raw.find("  text: |\n    \n  end: ok\n"), std::string::npos);
  EXPECT_NE(raw.find("    \\u{0020}\\u{0020}a\\\\b\n    \tc\\u{000d}\n"), std::string::npos);
  auto entries = read_entries(journal);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].text, "");
  EXPECT_EQ((*entries)[1].text, tricky);
  EXPECT_EQ((*entries)[2].text, "строка\n\n  отступ\n- at: fake\n  end: ok\u2028x");
  EXPECT_EQ((*entries)[2].at, "2025-03-09T07:05:41Z");
}

TEST(JournalEscaping, UnescapeKeepsWhatIsNotAValidEscape) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"\\u{41}", "A"},          {"\\u{+41}", "A"},          {"\\u{1F600}", "😀"},
      {"\\u{110000}", "\\u{110000}"}, {"\\u{}", "\\u{}"},     {"\\u{1234567}", "\\u{1234567}"},
      {"\\u{d800}", "\\u{d800}"}, {"\\q", "\\q"},             {"end\\", "end\\"},
      {"\\\\u{41}", "\\u{41}"},  {"\\u{41", "\\u{41"},        {"\\uZ", "\\uZ"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_text(c.in), c.out) << c.in;
  EXPECT_EQ(escape_text("\x01\x7f\u0085\uFFFE"), "\\u{0001}\\u{007f}\\u{0085}\\u{fffe}");
}

// A journal with two complete entries followed by a cut one. The repair keeps both entries and
// saves exactly the cut bytes, also when the cut came before the new entry's marker was whole.
struct TornCase {
  const char* name;
  std::string cut_tail;
  size_t entries_read_before_repair = 2;  // a cut entry is invisible unless its end line made it
};
void PrintTo(const TornCase& c, std::ostream* os) { *os << c.name; }

class TornTailTest : public JournalTest, public ::testing::WithParamInterface<TornCase> {};

TEST_P(TornTailTest, NextAppendCutsBackAndRecordsTheRepair) {
  ASSERT_TRUE(append(journal, "turn", "первый", clock));
  ASSERT_TRUE(append(journal, "turn", "второй", clock));
  std::string good = slurp(journal);
  {
    std::string damaged = good + GetParam().cut_tail;
    ASSERT_TRUE(write_file_atomic(journal, damaged));
  }
  auto before = read_entries(journal);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size(), GetParam().entries_read_before_repair);

  clock.advance(std::chrono::seconds(60));
  ASSERT_TRUE(append(journal, "turn", "третий", clock));

  auto torn = torn_files(journal.parent_path());
  ASSERT_EQ(torn.size(), 1u);
  EXPECT_EQ(torn[0].filename(), "vela.journal.torn-20250309T070641Z");
  EXPECT_EQ(slurp(torn[0]), GetParam().cut_tail);
  EXPECT_EQ(mode_of(torn[0]), 0600u);

  auto entries = read_entries(journal);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[1].text, "второй");
  EXPECT_EQ((*entries)[2].kind, "torn");
  EXPECT_EQ((*entries)[2].text, kTornText);
  EXPECT_EQ((*entries)[2].at, "2025-03-09T07:06:41Z");
  EXPECT_EQ((*entries)[3].text, "третий");
  EXPECT_TRUE(slurp(journal).starts_with(good)) << "earlier entries are never rewritten";
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TornTailTest,
    ::testing::Values(
        TornCase{"AsciiCut", "- at: \"2025-03-09T07:06:00Z\"\n  kind: turn\n  text: |\n    hal"},
        TornCase{"InsideCyrillicLetter",
                 std::string("- at: \"2025-03-09T07:06:00Z\"\n  kind: turn\n  text: |\n    пр") + "\xD0"},
        TornCase{"NoFinalLineFeed",
                 "- at: \"2025-03-09T07:06:00Z\"\n  kind: turn\n  text: |\n    x\n  end: ok", 3},
        TornCase{"InsideTheEntryMarker", "- a"},
        TornCase{"AfterTheFirstByte", "-"},
        TornCase{"LargerThanOneReadChunk",
                 "- at: \"2025-03-09T07:06:00Z\"\n  kind: turn\n  text: |\n    " +
                     std::string(200 * 1024, 'z') + "\n    tail"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalTest, ContentWithoutAnyEntryStartIsSavedAndEmptied) {
  fs::create_directories(journal.parent_path());
  ASSERT_TRUE(write_file_atomic(journal, "garbage without entries\nmore\n"));
  ASSERT_TRUE(append(journal, "turn", "новый", clock));
  auto torn = torn_files(journal.parent_path());
  ASSERT_EQ(torn.size(), 1u);
  EXPECT_EQ(slurp(torn[0]), "garbage without entries\nmore\n");
  auto entries = read_entries(journal);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u) << "no torn entry in this case";
  EXPECT_EQ((*entries)[0].text, "новый");
}

TEST_F(JournalTest, TwoRepairsInOneSecondKeepBothTornFiles) {
  ASSERT_TRUE(append(journal, "turn", "a", clock));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(write_file_atomic(journal, slurp(journal) + "- at: \"x\"\n  kind: turn\n"));
    ASSERT_TRUE(append(journal, "turn", "b", clock));
  }
  EXPECT_EQ(torn_files(journal.parent_path()).size(), 2u);
}

TEST_F(JournalTest, BadBytesSpoilOnlyTheirOwnEntry) {
  ASSERT_TRUE(append(journal, "turn", "до", clock));
  std::string raw = slurp(journal);
  raw += "- at: \"2025-03-09T07:05:42Z\"\n  kind: turn\n  text: |\n    \xFF\xFE ok\n  end: ok\n";
  ASSERT_TRUE(write_file_atomic(journal, raw));
  ASSERT_TRUE(append(journal, "turn", "после", clock));
  auto entries = read_entries(journal);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[1].text, "\uFFFD\uFFFD ok");
  EXPECT_EQ((*entries)[2].text, "после");
  EXPECT_TRUE(torn_files(journal.parent_path()).empty());
}

// The journal is meant to be read by people, and an editor may save it with a byte order mark
// before its first line. That line still opens the first entry: before, the summoning act was
// missing from the history, and a journal holding only it was moved whole into a torn file.
TEST_F(JournalTest, AByteOrderMarkBeforeTheFirstEntryHidesNothing) {
  ASSERT_TRUE(append(journal, "summon-act", "призвана", clock));
  ASSERT_TRUE(write_file_atomic(journal, "\xEF\xBB\xBF" + slurp(journal)));
  ASSERT_TRUE(append(journal, "turn", "первый ход", clock));
  auto entries = read_entries(journal);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> texts;
  for (const JournalEntry& entry : *entries) texts.push_back(entry.kind + ": " + entry.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"summon-act: призвана", "turn: первый ход"}));
  EXPECT_TRUE(torn_files(journal.parent_path()).empty());
}

// Two sessions of one persona may write at once. An entry still on its way (half of it in the
// file while its writer holds the journal) is not a torn tail: the other writer waits for it and
// appends after it, and nothing is cut off.
TEST_F(JournalTest, AnEntryOnItsWayIsWaitedForNotCutOff) {
  const fs::path model = ws.path("model/vela.journal.yaml");
  ASSERT_TRUE(append(model, "turn", "первый ход, ещё пишется", clock));
  const std::string first = slurp(model);
  ASSERT_TRUE(append(journal, "summon-act", "призвана", clock));

  std::promise<void> half_written;
  std::thread writer([&] {
    auto held = PathLock::acquire(journal);
    ASSERT_TRUE(held) << held.error();
    std::ofstream out(journal, std::ios::app | std::ios::binary);
    out << first.substr(0, first.size() / 2) << std::flush;
    half_written.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    out << first.substr(first.size() / 2) << std::flush;
  });
  half_written.get_future().wait();
  const Status second = append(journal, "turn", "второй ход", clock);
  writer.join();
  ASSERT_TRUE(second) << second.error();

  auto entries = read_entries(journal);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> texts;
  for (const JournalEntry& entry : *entries) texts.push_back(entry.kind + ": " + entry.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"summon-act: призвана", "turn: первый ход, ещё пишется",
                                             "turn: второй ход"}));
  EXPECT_TRUE(torn_files(journal.parent_path()).empty());
}

TEST_F(JournalTest, ReadingAMissingJournalFails) {
  auto r = read_entries(journal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
}  // namespace tolva::journal
