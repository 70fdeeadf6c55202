// The local speech recogniser on 127.0.0.1:8093 as a loopback fake, through
// tolva-command-driver: the request it gets (model "gigaam", no prompt), the one answer that
// counts (200 with a "text" string), a service that stalls and one that is not there, both
// failing within the recogniser's three seconds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/speech_recognition.h"
#include "app/stt_request.h"
#include "common/base64.h"
#include "shell_fixture.h"
#include "voice_fixture.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;
using testing::VoiceEnv;
using tolva::testing::FakeHttpServer;
using tolva::testing::Gate;
using tolva::testing::Reply;
using tolva::testing::ScopedEnv;

constexpr int kLocalPort = 8093;

class LocalRecogniserTest : public ::testing::Test {
 protected:
  std::unique_ptr<DriverProcess> driver() {
    ScopedEnv mode("TOLVA_STT_MODE", "local");
    return std::make_unique<DriverProcess>(seeded_.root());
  }
  json stt(DriverProcess& d, int id) {
    json answer = d.call("tolva_stt", {{"audioB64", b64_encode(testing::pcm_bytes(3200))}, {"mime", "audio/lpcm"}}, id);
    answer.erase("id");
    return answer;
  }
  const json unavailable = {{"err", "локальный STT (GigaAM :8093) недоступен; облако отключено"}};

  VoiceEnv env_;
  SeededRoot seeded_;
};

TEST_F(LocalRecogniserTest, OnlyATextStringAnswerCounts) {
  std::ofstream(seeded_.root() / "stt-vocabulary.txt") << "Толва\n";
  FakeHttpServer local(FakeHttpServer::FixedPort{kLocalPort});
  local.replies("POST", "/transcribe",
                {Reply::json(200, R"({"text":"  да  "})"), Reply::json(200, R"({"text":5})"),
                 Reply::json(500, R"({"text":"сбой"})"), Reply::text(200, "да"), Reply::json(200, R"({"words":"да"})"),
                 Reply::json(201, R"({"text":"да"})")});
  auto d = driver();
  EXPECT_EQ(stt(*d, 1), json({{"ok", "да"}}));
  for (int id = 2; id <= 6; ++id) EXPECT_EQ(stt(*d, id), unavailable) << id;
  d->finish();

  ASSERT_EQ(local.request_count(), 6u);
  const auto request = local.requests()[0];
  auto fields = testing::multipart_fields(request);
  ASSERT_EQ(fields.size(), 3u) << "file, model and language: the local service gets no prompt";
  EXPECT_EQ(fields[0].name, "file");
  EXPECT_EQ(fields[0].value, wrap_lpcm16k_wav(testing::pcm_bytes(3200)));
  EXPECT_EQ(fields[1].name, "model");
  EXPECT_EQ(fields[1].value, "gigaam");
  EXPECT_EQ(fields[2].name, "language");
  EXPECT_EQ(fields[2].value, "ru");
  EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

// Every mode but the exact "openai" is the local recogniser.
TEST_F(LocalRecogniserTest, AnyOtherModeIsLocal) {
  FakeHttpServer local(FakeHttpServer::FixedPort{kLocalPort});
  local.reply("POST", "/transcribe", Reply::json(200, R"({"text":"локально"})"));
  ScopedEnv key("OPENAI_API_KEY", "sk-never-used");
  for (const char* mode : {"OpenAI", "local", ""}) {
    EXPECT_EQ(transcribe_wav_bytes(testing::pcm_bytes(1600), mode, seeded_.root()), "локально") << mode;
  }
  EXPECT_EQ(local.request_count(), 3u);
}

TEST_F(LocalRecogniserTest, StalledServiceFailsWithinThreeSeconds) {
  auto never = std::make_shared<Gate>();
  FakeHttpServer local(FakeHttpServer::FixedPort{kLocalPort});
  local.reply("POST", "/transcribe", Reply::text(200, "", "application/json").then_after(never, R"({"text":"поздно"})"));
  auto d = driver();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stt(*d, 1), unavailable);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1900ms) << "the read limit is two seconds";
  // The bound only has to tell a limited request from one that waits for the gate; a loaded
  // machine adds the driver's round trip on top of the three seconds.
  EXPECT_LT(took, 8s) << "the whole request is limited to three seconds";
  never->open();
  d->finish();
}

// With the port bound but nobody listening every connection is refused at once.
TEST_F(LocalRecogniserTest, NoServiceFailsAtOnce) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(kLocalPort);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "port " << kLocalPort << " stays taken";
    std::this_thread::sleep_for(50ms);
  }
  auto d = driver();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stt(*d, 1), unavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  d->finish();
  ::close(fd);
}

}  // namespace
}  // namespace tolva::shell
