// tolva-office-tools given hostile files over stdio: small tables that would pad into gigabytes,
// a named pipe and a device where a document is expected, and a symbolic link that flips between
// a harmless file and a protected one while the server reads through it. Each call must end with
// a result or a clear refusal, and the server must go on answering.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/process.h"
#include "office/zip.h"
#include "support/paths.h"
#include "support/temp_workspace.h"

namespace tolva::office_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_call(int id, const std::string& path, uint64_t max_chars = 64000) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", "office_read_document"}, {"arguments", {{"path", path}, {"max_chars", max_chars}}}}}}
             .dump() +
         "\n";
}

struct Served {
  proc::ExitStatus status;
  std::vector<json> replies;
  std::string err;
  bool timed_out = false;
};

// Runs the server over the input; its memory is held to `rss_limit_mb` by the sanitizer's own
// limit (the run then dies, which the status shows).
Served serve(const std::string& input, int rss_limit_mb = 0, std::chrono::seconds limit = std::chrono::seconds(60)) {
  proc::Command command(tolva::testing::bin_dir() / "tolva-office-tools", {});
  command.total_timeout = limit;
  command.env_changes.emplace("TOLVA_ROOT", std::nullopt);
  command.env_changes.emplace("TOLVA_PERSONA", std::nullopt);
  command.env_changes.emplace("TOLVA_KEYSTORE", "test-file");  // no key-store choice remembered for the user
  if (rss_limit_mb > 0) {
    command.env_changes.emplace("ASAN_OPTIONS", "detect_leaks=0:hard_rss_limit_mb=" + std::to_string(rss_limit_mb));
  }
  auto out = proc::run(command, input, 64 << 20);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  Served served;
  if (!out) return served;
  served.status = out->status;
  served.err = out->stderr_text;
  served.timed_out = out->timed_out.has_value();
  size_t start = 0;
  while (start < out->stdout_text.size()) {
    size_t nl = out->stdout_text.find('\n', start);
    if (nl == std::string::npos) break;
    served.replies.push_back(json::parse(out->stdout_text.substr(start, nl - start)));
    start = nl + 1;
  }
  return served;
}

std::string reply_text(const json& reply) { return reply.at("result").at("content").at(0).at("text"); }
bool is_error(const json& reply) { return reply.at("result").at("isError").get<bool>(); }

TEST(HostileTables, SmallFilesThatPadIntoHugeTablesAreReadWithinTheCapOrRefused) {
  tolva::testing::TempWorkspace ws;
  // A line of 100,000 commas, then 100,000 one-cell lines: 300 KB of CSV.
  std::string csv(100000, ',');
  csv += '\n';
  for (int i = 0; i < 100000; ++i) csv += "x\n";
  const fs::path wide_csv = ws.write("wide.csv", csv);
  // 100,000 rows, each one cell at the last column XFD: a few KB once deflated.
  std::string sheet = "<worksheet><sheetData>";
  for (int i = 0; i < 100000; ++i) sheet += "<row><c r=\"XFD1\"><v>1</v></c></row>";
  sheet += "</sheetData></worksheet>";
  auto xlsx = office::zip_write_entries({{"xl/worksheets/sheet1.xml", sheet}});
  ASSERT_TRUE(xlsx) << xlsx.error();
  ASSERT_LT(xlsx->size(), 64u * 1024);
  const fs::path far_xlsx = ws.write("far.xlsx", *xlsx);
  // The same shape in the other reader: a row of 20,000 cells, then many one-cell rows.
  std::string tsv(20000, '\t');
  tsv += '\n';
  for (int i = 0; i < 100000; ++i) tsv += "y\n";
  const fs::path wide_tsv = ws.write("wide.tsv", tsv);

  const std::string input = read_call(1, wide_csv.string()) + read_call(2, far_xlsx.string()) +
                            read_call(3, wide_tsv.string()) + "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}\n";
  // A few hundred MB at most: the sanitizers' own memory and the files, never the padded tables.
  const Served served = serve(input, 768);
  ASSERT_TRUE(served.status.success()) << served.status.describe() << "\n" << served.err.substr(0, 3000);
  ASSERT_EQ(served.replies.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    const json& reply = served.replies[i];
    SCOPED_TRACE(reply.dump().substr(0, 600));
    if (is_error(reply)) {
      // A refusal names the limit it met.
      const std::string text = reply_text(reply);
      EXPECT_TRUE(text.find("столбц") != std::string::npos || text.find("ячеек") != std::string::npos) << text;
      continue;
    }
    const json result = json::parse(reply_text(reply));
    EXPECT_EQ(result["truncated"], true);
    EXPECT_LE(result["content"].get<std::string>().size(), 64000u * 4);
  }
  EXPECT_EQ(served.replies[3]["id"], 4);
}

TEST(HostileFiles, APipeOrADeviceIsRefusedAndTheServerGoesOn) {
  tolva::testing::TempWorkspace ws;
  const fs::path fifo = ws.path("pipe.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A device outside /dev (which the gate refuses by name): the null device made here.
  const fs::path device = ws.path("zero.txt");
  const bool have_device = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  const fs::path socket_path = ws.path("socket.txt");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const fs::path note = ws.write("note.txt", "Заметка");
  const std::string input = read_call(1, fifo.string()) + read_call(2, have_device ? device.string() : "/dev/zero") +
                            read_call(3, socket_path.string()) + read_call(4, note.string());
  const Served served = serve(input, 0, std::chrono::seconds(30));
  ASSERT_FALSE(served.timed_out) << "a read blocked on the pipe";
  ASSERT_EQ(served.replies.size(), 4u);
  EXPECT_TRUE(is_error(served.replies[0]));
  EXPECT_EQ(reply_text(served.replies[0]),
            "ошибка office_read_document: чтение " + fifo.string() + ": не обычный файл (именованный канал)");
  EXPECT_TRUE(is_error(served.replies[1]));
  if (have_device) {
    EXPECT_EQ(reply_text(served.replies[1]),
              "ошибка office_read_document: чтение " + device.string() + ": не обычный файл (устройство)");
  }
  EXPECT_EQ(reply_text(served.replies[2]),
            "ошибка office_read_document: чтение " + socket_path.string() + ": не обычный файл (сокет)");
  ::close(listener);
  EXPECT_FALSE(is_error(served.replies[3]));
  EXPECT_NE(reply_text(served.replies[3]).find("Заметка"), std::string::npos);
}

TEST(HostileFiles, ALinkThatFlipsToAProtectedFileIsNeverReadThrough) {
  tolva::testing::TempWorkspace ws;
  const fs::path harmless = ws.write("harmless.txt", "безобидный текст");
  const fs::path link = ws.path("flip.txt");
  const fs::path staged = ws.path("flip.next");
  auto secret = read_file("/etc/passwd");
  ASSERT_TRUE(secret && secret->find("root:") != std::string::npos);

  constexpr int kTries = 3000;
  std::string input;
  for (int i = 0; i < kTries; ++i) input += read_call(i, link.string(), 200);
  fs::create_symlink(harmless, link);
  std::atomic<bool> stop{false};
  // Renaming a fresh link over the name swaps the target in one step, so the name always exists.
  std::thread flipper([&] {
    for (bool to_secret = true; !stop.load(); to_secret = !to_secret) {
      std::error_code ec;
      fs::remove(staged, ec);
      fs::create_symlink(to_secret ? fs::path("/etc/passwd") : harmless, staged, ec);
      if (!ec) fs::rename(staged, link, ec);
    }
  });
  const Served served = serve(input);
  stop = true;
  flipper.join();
  ASSERT_TRUE(served.status.success()) << served.status.describe();
  ASSERT_EQ(served.replies.size(), size_t(kTries));
  int read_harmless = 0;
  for (const json& reply : served.replies) {
    const std::string text = reply_text(reply);
    ASSERT_EQ(text.find("root:"), std::string::npos) << "read through the link: " << text.substr(0, 300);
    if (!is_error(reply)) ++read_harmless;
  }
  EXPECT_GT(read_harmless, 0) << "the harmless file is still read";
}

}  // namespace
}  // namespace tolva::office_tools
