// The microphone through tolva-command-driver with a real ffmpeg recording its sine test source
// in place of a microphone, and the recording recognised by a loopback transcription endpoint:
// the WAV it receives, a restart that discards the first capture, a stop without a start, a
// missing ffmpeg, and the end of the program while a capture runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "keystore/keystore.h"
#include "shell_fixture.h"
#include "voice_fixture.h"

namespace tolva::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;
using testing::VoiceEnv;
using tolva::testing::FakeHttpServer;
using tolva::testing::Reply;
using tolva::testing::ScopedEnv;

// The processes whose command line names `needle`.
size_t processes_naming(const std::string& needle) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    // Through the stream, not an iterator on its buffer: a process that ends between the open and
    // the read fails the read (ESRCH), which a buffer iterator throws out of the test.
    std::ostringstream cmdline;
    cmdline << in.rdbuf();
    count += cmdline.str().find(needle) != std::string::npos;
  }
  return count;
}

// Waits (up to 20 s) until the recording in `folder` holds more than a header and a moment of
// sound. A stop sent while ffmpeg still starts up (a loaded machine) ends it with no sound.
bool wait_for_sound(const fs::path& folder) {
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code size_ec;
      if (it->path().extension() == ".wav" && it->file_size(size_ec) > 1644 && !size_ec) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class VoiceMicTest : public ::testing::Test {
 protected:
  VoiceMicTest() {
    server_.reply("POST", "/v1/audio/transcriptions", Reply::json(200, R"({"text":" синус "})"));
    EXPECT_TRUE(keystore::save(seeded_.root(), "stt/openai-key", "sk-mic"));
    EXPECT_TRUE(keystore::save(seeded_.root(), "stt/openai-base", server_.url()));
  }
  std::unique_ptr<DriverProcess> driver() {
    ScopedEnv mode("TOLVA_STT_MODE", "openai");
    ScopedEnv input("TOLVA_DRIVER_MIC_INPUT", "-re -f lavfi -i sine=frequency=440");
    return std::make_unique<DriverProcess>(seeded_.root());
  }
  json call(DriverProcess& d, const std::string& cmd, int id) {
    json answer = d.call(cmd, json::object(), id);
    answer.erase("id");
    return answer;
  }

  VoiceEnv env_;
  SeededRoot seeded_;
  FakeHttpServer server_;
};

TEST_F(VoiceMicTest, RealCaptureIsRecognisedAndRemoved) {
  auto d = driver();
  EXPECT_EQ(call(*d, "tolva_mic_stop", 1), json({{"ok", ""}})) << "a stop without a start";
  EXPECT_EQ(call(*d, "tolva_mic_start", 2), json({{"ok", nullptr}}));
  auto folders = env_.leftovers("tolva_mic_");
  ASSERT_EQ(folders.size(), 1u);
  const fs::path first = folders[0];
  EXPECT_EQ(processes_naming(first.string()), 1u) << "ffmpeg records into the folder";

  // A second start ends the first capture and deletes its folder.
  EXPECT_EQ(call(*d, "tolva_mic_start", 3), json({{"ok", nullptr}}));
  folders = env_.leftovers("tolva_mic_");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_NE(folders[0], first);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(processes_naming(first.string()), 0u);

  ASSERT_TRUE(wait_for_sound(folders[0]));
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(call(*d, "tolva_mic_stop", 4), json({{"ok", "синус"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s) << "\"q\" ends ffmpeg well before the kill";
  EXPECT_TRUE(env_.leftovers("tolva_mic_").empty());
  EXPECT_EQ(processes_naming(folders[0].string()), 0u);
  EXPECT_EQ(call(*d, "tolva_mic_stop", 5), json({{"ok", ""}}));
  d->finish();

  ASSERT_EQ(server_.request_count(), 1u) << "only the second capture is recognised";
  auto fields = testing::multipart_fields(server_.requests()[0]);
  ASSERT_FALSE(fields.empty());
  const std::string& wav = fields[0].value;
  ASSERT_GT(wav.size(), 1644u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(testing::wav_u32(wav, 20) >> 16, 1u) << "one channel";
  EXPECT_EQ(testing::wav_u32(wav, 24), 16000u);
  EXPECT_EQ(testing::wav_u32(wav, 32) >> 16, 16u) << "16-bit samples";
}

TEST_F(VoiceMicTest, MissingFfmpegLeavesNothing) {
  ScopedEnv none("TOLVA_DRIVER_FFMPEG_DIRS", "");
  auto d = driver();
  EXPECT_EQ(call(*d, "tolva_mic_start", 1), json({{"err", "ffmpeg не найден для записи с микрофона"}}));
  EXPECT_TRUE(env_.leftovers("tolva_mic").empty());
  EXPECT_EQ(call(*d, "tolva_mic_stop", 2), json({{"ok", ""}}));
  d->finish();
}

// An input the recorder cannot open (no sound server, no such device) fails the start, so the
// page takes the web view's own microphone instead of recording nothing; the attempt leaves no
// folder and no recording behind.
TEST_F(VoiceMicTest, UnusableInputFailsTheStart) {
  ScopedEnv mode("TOLVA_STT_MODE", "openai");
  ScopedEnv input("TOLVA_DRIVER_MIC_INPUT", "-f lavfi -i no_such_source");
  DriverProcess d(seeded_.root());
  json answer = call(d, "tolva_mic_start", 1);
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_TRUE(answer["err"].get<std::string>().starts_with(
      "запуск микрофона (ffmpeg): запись завершилась сразу, микрофон недоступен (exit code "))
      << answer["err"];
  EXPECT_TRUE(env_.leftovers("tolva_mic").empty());
  EXPECT_EQ(call(d, "tolva_mic_stop", 2), json({{"ok", ""}}));
  d.finish();
  EXPECT_EQ(server_.request_count(), 0u);
}

// A quit ends the recorder and removes its folder; a crash (SIGKILL, nothing of the program runs)
// must still end the recorder, which would otherwise record the microphone for up to 180 s.
TEST_F(VoiceMicTest, ProgramEndKillsARunningCapture) {
  struct Case {
    const char* name;
    bool crash;
  };
  for (const Case& c : {Case{"quit", false}, Case{"SIGKILL", true}}) {
    auto d = driver();
    EXPECT_EQ(call(*d, "tolva_mic_start", 1), json({{"ok", nullptr}})) << c.name;
    auto folders = env_.leftovers("tolva_mic_");
    ASSERT_EQ(folders.size(), 1u) << c.name;
    ASSERT_EQ(processes_naming(folders[0].string()), 1u) << c.name;
    if (c.crash) {
      d->kill_now();
      for (int i = 0; i < 300 && processes_naming(folders[0].string()) > 0; ++i) std::this_thread::sleep_for(10ms);
    } else {
      d->finish();
      EXPECT_TRUE(env_.leftovers("tolva_mic").empty()) << c.name;
    }
    EXPECT_EQ(processes_naming(folders[0].string()), 0u) << c.name;
    for (const auto& folder : folders) fs::remove_all(folder);
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

// A crash during a recording leaves its folder with the speech in it; the next start removes
// it, while the folder of a program still running stays.
TEST_F(VoiceMicTest, NextStartRemovesTheRecordingOfACrashedProgram) {
  auto crashed = driver();
  EXPECT_EQ(call(*crashed, "tolva_mic_start", 1), json({{"ok", nullptr}}));
  auto folders = env_.leftovers("tolva_mic_");
  ASSERT_EQ(folders.size(), 1u);
  const fs::path orphan = folders[0];
  crashed->kill_now();
  for (int i = 0; i < 300 && processes_naming(orphan.string()) > 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(orphan));
  const fs::path alive = env_.tmp() / ("tolva_mic_" + std::to_string(::getpid()) + "_" + std::string(32, 'a'));
  const fs::path other = env_.tmp() / "tolva_mic_notes";
  for (const fs::path& dir : {alive, other}) fs::create_directory(dir);

  auto d = driver();
  EXPECT_EQ(call(*d, "tolva_mic_start", 1), json({{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(alive)) << "a running program's recording";
  EXPECT_TRUE(fs::exists(other)) << "no recording's folder";
  folders = env_.leftovers("tolva_mic_");
  EXPECT_EQ(folders.size(), 3u);
  for (const fs::path& folder : folders) {
    if (folder != alive && folder != other) {
      ASSERT_TRUE(wait_for_sound(folder));
    }
  }
  EXPECT_EQ(call(*d, "tolva_mic_stop", 2), json({{"ok", "синус"}}));
  d->finish();
  EXPECT_EQ(env_.leftovers("tolva_mic_").size(), 2u);
}

}  // namespace
}  // namespace tolva::shell
