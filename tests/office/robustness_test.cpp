// Malformed input and misbehaving converters: real documents cut short and with bytes changed
// must give a value or an error text, never a crash (the test build runs under ASan/UBSan); a
// converter that hangs is stopped at its deadline together with what it started.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <thread>

#include "common/unicode.h"
#include "fixtures.h"
#include "office/converter.h"
#include "office/document_reader.h"
#include "office/pdf_text.h"
#include "office/table_readers.h"
#include "office/zip.h"
#include "support/fake_path.h"
#include "support/temp_workspace.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every prefix at a stride, and the whole file with one byte changed at a stride.
std::vector<std::string> damaged_copies(const std::string& bytes, size_t stride) {
  std::vector<std::string> out;
  for (size_t cut = 0; cut < bytes.size(); cut += stride) out.push_back(bytes.substr(0, cut));
  for (size_t at = 0; at < bytes.size(); at += stride) {
    std::string copy = bytes;
    copy[at] = static_cast<char>(copy[at] ^ 0x5A);
    out.push_back(std::move(copy));
  }
  return out;
}

TEST(Robustness, DamagedPackagesAndPdfsGiveValuesOrErrors) {
  const auto& fx = testing::office_fixtures();
  size_t errors = 0, values = 0;
  for (const auto& copy : damaged_copies(file_bytes(fx.lo_docx), 37)) {
    auto text = read_docx_bytes(copy);
    (text ? values : errors)++;
  }
  for (const auto& source : {fx.lo_xlsx, fx.py_xlsx}) {
    for (const auto& copy : damaged_copies(file_bytes(source), 37)) {
      auto sheets = read_xlsx_bytes(copy);
      (sheets ? values : errors)++;
    }
  }
  for (const auto& copy : damaged_copies(file_bytes(fx.lo_pdf), 211)) {
    auto text = extract_pdf_text_bytes(copy);
    (text ? values : errors)++;
  }
  EXPECT_GT(errors, 0u);
  EXPECT_GT(values, 0u);
}

TEST(Robustness, HangingConverterIsStoppedWithItsChildren) {
  tolva::testing::TempWorkspace ws;
  const fs::path pid_file = ws.path("child.pid");
  const fs::path script = tolva::testing::write_script(
      ws.path("hang.sh"), "sleep 300 &\necho $! > '" + pid_file.string() + "'\necho started\nwait\n");
  auto run = run_converter(script, {}, std::chrono::milliseconds(500), 1 << 20);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->exited_ok);
  const pid_t grandchild = static_cast<pid_t>(std::stol(ws.read("child.pid")));
  // The sleep shared the converter's process group, so it was killed too (at most a zombie
  // waiting for its reaper remains). A kill is delivered asynchronously: on a loaded machine the
  // process may still be running for a moment, so its state is watched for a bounded time.
  auto state_of = [&]() -> std::optional<std::string> {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;  // gone
    return line;
  };
  std::optional<std::string> line = state_of();
  for (int i = 0; i < 200 && line && (*line)[line->rfind(')') + 2] != 'Z'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    line = state_of();
  }
  if (line) {
    EXPECT_EQ((*line)[line->rfind(')') + 2], 'Z') << *line;
  }

  auto missing = run_converter(ws.path("no-such-program"), {}, std::chrono::seconds(5), 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Robustness, ConvertersReadTheOpenedFileAndNeverItsName) {
  tolva::testing::TempWorkspace ws;
  tolva::testing::FakePath fake;
  // A converter that prints its arguments one per line, then the file it was told to read, shows
  // exactly what it was given: the descriptor the gate checked, never a name that could be taken
  // for an option or changed since.
  fake.add("antiword", "for a in \"$@\"; do echo \"arg:$a\"; done\ncat \"$3\"\n");
  const fs::path doc = ws.write("-o evil.doc", "содержимое");
  auto result = read_document(doc.string(), 200);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->content, "arg:-m\narg:UTF-8.txt\narg:/proc/self/fd/0\nсодержимое");
}

TEST(Robustness, EndlessConverterOutputIsCutAtWhatTheCallerKeeps) {
  tolva::testing::TempWorkspace ws;
  tolva::testing::FakePath fake;
  fake.add("antiword", "while :; do echo 'строка без конца'; done\n");
  const fs::path doc = ws.write("endless.doc", "x");
  auto result = read_document(doc.string(), 200);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->truncated);
  EXPECT_GT(result->chars_total, 200u);
  EXPECT_EQ(utf8::length(result->content), 200u);
  EXPECT_TRUE(result->content.starts_with("строка без конца\nстрока")) << result->content;
}

}  // namespace
}  // namespace tolva::office
