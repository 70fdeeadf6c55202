// Speech synthesis through tolva-command-driver: the mute switch and the empty text, the cloud
// voice table as the loopback speech endpoint receives it, the speech cache on disk (its key,
// the sizes that count, pruning, the switch that turns it off), the endpoint's failures, and the
// system voices through a real espeak-ng and a stand-in that logs its arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "app/speech_synthesis.h"
#include "app/tts_cache.h"
#include "common/base64.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/process.h"
#include "fake_path.h"
#include "file_mode.h"
#include "keystore/keystore.h"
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
using tolva::testing::Reply;
using tolva::testing::ScopedEnv;

constexpr std::string_view kFemale = "Женский голос, живой и деловой. Уверенно, по делу, тёплый тон без сюсюканья.";
constexpr std::string_view kSoft =
    "Говори мягко и нежно, тепло и заботливо, с естественным темпом и короткими паузами.";

std::string audio_of(size_t n, char fill = 'a') { return std::string(n, fill); }

std::string cache_name(std::string_view voice, std::string_view speed, std::string_view instructions,
                       std::string_view text, std::string_view format = "mp3", std::string_view ext = "mp3") {
  std::string key = "v1|gpt-4o-mini-tts|" + std::string(format) + "|" + std::string(voice) + "|" +
                    std::string(speed) + "|" + std::string(instructions) + "|" + std::string(text);
  return sha256_hex(key) + "." + std::string(ext);
}

class VoiceTtsTest : public ::testing::Test {
 protected:
  void save(std::string_view account, std::string_view value) {
    ASSERT_TRUE(keystore::save(seeded_.root(), account, value));
  }
  // The speech base and key in the key store, as the settings window saves them.
  void use_server(const FakeHttpServer& server) {
    save("stt/openai-base", server.url());
    save("stt/openai-key", "sk-speech-slot");
  }
  fs::path cache_dir() const { return seeded_.root() / ".tts-cache"; }

  VoiceEnv env_;
  SeededRoot seeded_;
};

TEST_F(VoiceTtsTest, MuteSwitchAndEmptyText) {
  struct Case {
    const char* mute;
    std::string text;
    json answer;
  } cases[] = {
      {"1", "   ", {{"ok", ""}}},
      {"1", "привет", {{"ok", ""}}},
      {"true", "   ", {{"err", "пустой текст для озвучки"}}},
      {" 1", "", {{"err", "пустой текст для озвучки"}}},
      {nullptr, "\t\n", {{"err", "пустой текст для озвучки"}}},
  };
  for (const Case& c : cases) {
    ScopedEnv mute("TOLVA_MUTE_AUDIO", c.mute);
    DriverProcess driver(seeded_.root());
    json answer = driver.call("tolva_tts", {{"text", c.text}}, 1);
    answer.erase("id");
    EXPECT_EQ(answer, c.answer) << (c.mute ? c.mute : "(unset)") << " / " << c.text;
    driver.finish();
  }
}

// Each voice as the endpoint receives it: the body's keys in sorted order, the speed as a
// number, instructions only where the voice has them, the key saved in the window as the
// bearer although no OPENAI_API_KEY is set. An unknown voice reads marin's cache file.
TEST_F(VoiceTtsTest, CloudVoicesReachTheEndpointAndTheCache) {
  FakeHttpServer server;
  server.reply("POST", "/v1/audio/speech", Reply::text(200, audio_of(64), "audio/mpeg"));
  DriverProcess driver(seeded_.root());
  json saved = driver.call("tolva_save_api_key",
                           {{"provider", "openai"}, {"apiKey", "sk-window-1"}, {"baseUrl", server.url()}, {"validate", false}}, 1);
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();

  struct Case {
    std::string voice;
    std::string text;
    std::string body;
  } cases[] = {
      {" Marin ", "  привет  ",
       R"({"input":"привет","instructions":")" + std::string(kFemale) +
           R"(","model":"gpt-4o-mini-tts","response_format":"mp3","speed":1.1,"voice":"marin"})"},
      {"coral", "раз", R"({"input":"раз","instructions":")" + std::string(kSoft) +
                           R"(","model":"gpt-4o-mini-tts","response_format":"mp3","speed":1.0,"voice":"coral"})"},
      {"ash", "два", R"({"input":"два","model":"gpt-4o-mini-tts","response_format":"mp3","speed":1.0,"voice":"ash"})"},
      {"ECHO", "два", R"({"input":"два","model":"gpt-4o-mini-tts","response_format":"mp3","speed":1.0,"voice":"echo"})"},
      {"ballad", "два",
       R"({"input":"два","model":"gpt-4o-mini-tts","response_format":"mp3","speed":1.0,"voice":"ballad"})"},
  };
  int id = 10;
  for (const Case& c : cases) {
    json set = driver.call("tolva_set_voice", {{"engine", "openai"}, {"voice", c.voice}}, ++id);
    EXPECT_EQ(set["ok"], nullptr) << set.dump();
    const size_t before = server.request_count();
    json answer = driver.call("tolva_tts", {{"text", c.text}}, ++id);
    EXPECT_EQ(answer["ok"], b64_encode(audio_of(64))) << c.voice << ": " << answer.dump();
    ASSERT_EQ(server.request_count(), before + 1) << c.voice;
    const auto request = server.requests().back();
    EXPECT_EQ(request.body, c.body) << c.voice;
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-window-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }

  // A voice in no row speaks as marin and finds marin's file: no request.
  const size_t before = server.request_count();
  driver.call("tolva_set_voice", {{"engine", "openai"}, {"voice", "nobody-knows"}}, ++id);
  json cached = driver.call("tolva_tts", {{"text", "привет"}}, ++id);
  EXPECT_EQ(cached["ok"], b64_encode(audio_of(64)));
  EXPECT_EQ(server.request_count(), before);
  driver.finish();

  // The cache's files are named by the key text, the speed of 1.0 written as "1".
  EXPECT_EQ(tolva::testing::mode_of(cache_dir()), 0700u);
  for (const std::string& name : {cache_name("marin", "1.1", kFemale, "привет"), cache_name("coral", "1", kSoft, "раз"),
                                  cache_name("ash", "1", "", "два")}) {
    EXPECT_TRUE(fs::is_regular_file(cache_dir() / name)) << name;
    EXPECT_EQ(tolva::testing::mode_of(cache_dir() / name), 0600u) << name;
  }
}

// The id of a process that has ended.
pid_t ended_process_id() {
  auto child = proc::Child::spawn(proc::Command("/bin/true"));
  EXPECT_TRUE(child.has_value()) << child.error();
  if (!child) return 0;
  const pid_t pid = child->pid();
  EXPECT_TRUE(child->wait().has_value());
  return pid;
}

// A file of 31 bytes is not answered and is replaced; one of 32 bytes is answered unchanged. A
// store that makes 251 files removes the oldest one only; temporary files do not count. The
// temporary file of a writer killed mid-write goes once it is a minute old; one of a running
// process stays, as does a fresh one.
TEST_F(VoiceTtsTest, CacheSizesAndPruning) {
  FakeHttpServer server;
  server.reply("POST", "/v1/audio/speech", Reply::text(200, audio_of(40, 'n'), "audio/mpeg"));
  use_server(server);
  fs::create_directories(cache_dir());
  const fs::path short_file = cache_dir() / cache_name("marin", "1.1", kFemale, "коротко");
  const fs::path exact_file = cache_dir() / cache_name("marin", "1.1", kFemale, "ровно");
  std::ofstream(short_file, std::ios::binary) << audio_of(31, 's');
  std::ofstream(exact_file, std::ios::binary) << audio_of(32, 'e');
  const auto old_time = fs::file_time_type::clock::now() - 1000h;
  fs::last_write_time(short_file, old_time + 10h);
  fs::last_write_time(exact_file, old_time + 10h);
  for (int i = 0; i < 247; ++i) {
    const fs::path file = cache_dir() / ("filler-" + std::to_string(i) + ".mp3");
    std::ofstream(file) << audio_of(32);
    fs::last_write_time(file, old_time + std::chrono::hours(20 + i));
  }
  const fs::path oldest = cache_dir() / "oldest.mp3";
  std::ofstream(oldest) << audio_of(32);
  fs::last_write_time(oldest, old_time);
  const fs::path in_flight = cache_dir() / ".tmp-1-abc.mp3";
  std::ofstream(in_flight) << audio_of(32);
  fs::last_write_time(in_flight, old_time - 10h);
  const std::string ended = std::to_string(ended_process_id());
  const fs::path abandoned = cache_dir() / (".tmp-" + ended + "-0123456789abcdef0123456789abcdef.mp3");
  std::ofstream(abandoned) << audio_of(32);
  fs::last_write_time(abandoned, fs::file_time_type::clock::now() - 2min);
  const fs::path just_left = cache_dir() / (".tmp-" + ended + "-fedcba9876543210fedcba9876543210.mp3");
  std::ofstream(just_left) << audio_of(32);

  DriverProcess driver(seeded_.root());
  json exact = driver.call("tolva_tts", {{"text", "ровно"}}, 1);
  EXPECT_EQ(exact["ok"], b64_encode(audio_of(32, 'e')));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(fs::exists(oldest)) << "250 files: nothing is pruned before a store";

  json replaced = driver.call("tolva_tts", {{"text", "коротко"}}, 2);
  EXPECT_EQ(replaced["ok"], b64_encode(audio_of(40, 'n')));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(fs::file_size(short_file), 40u);
  EXPECT_TRUE(fs::exists(oldest)) << "replacing a file keeps the count at 250";

  json fresh = driver.call("tolva_tts", {{"text", "новое"}}, 3);
  EXPECT_EQ(fresh["ok"], b64_encode(audio_of(40, 'n')));
  driver.finish();
  EXPECT_FALSE(fs::exists(oldest)) << "the 251st file removes the oldest";
  EXPECT_TRUE(fs::exists(in_flight)) << "a temporary file of a running process is neither counted nor removed";
  EXPECT_FALSE(fs::exists(abandoned)) << "the temporary file of an ended writer is removed";
  EXPECT_TRUE(fs::exists(just_left)) << "a temporary file less than a minute old stays";
  EXPECT_TRUE(fs::exists(cache_dir() / "filler-0.mp3"));
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(cache_dir())) files += !entry.path().filename().string().starts_with(".tmp-");
  EXPECT_EQ(files, 250u);
}

// The variable (also empty) turns the cache off: every call asks the endpoint and nothing is
// stored. With the variable alone it is the base; an empty one leaves the stored base in use.
// The format's extension keeps only letters and digits, the body carries the format as given.
TEST_F(VoiceTtsTest, BaseVariableTurnsTheCacheOffAndFormatNamesTheFile) {
  FakeHttpServer server;
  server.reply("POST", "/v1/audio/speech", Reply::text(200, audio_of(48), "audio/ogg"));
  save("stt/openai-key", "sk-speech-slot");
  {
    ScopedEnv base("TOLVA_OPENAI_BASE_URL", server.url().c_str());
    DriverProcess driver(seeded_.root());
    for (int id : {1, 2}) EXPECT_EQ(driver.call("tolva_tts", {{"text", "снова"}}, id)["ok"], b64_encode(audio_of(48)));
    driver.finish();
  }
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_FALSE(fs::exists(cache_dir()));
  {
    save("stt/openai-base", server.url() + "/v1/");
    ScopedEnv base("TOLVA_OPENAI_BASE_URL", "");
    DriverProcess driver(seeded_.root());
    EXPECT_EQ(driver.call("tolva_tts", {{"text", "снова"}}, 1)["ok"], b64_encode(audio_of(48)));
    driver.finish();
  }
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_FALSE(fs::exists(cache_dir()));
  {
    ScopedEnv format("TOLVA_TTS_FORMAT", " audio/opus ");
    DriverProcess driver(seeded_.root());
    EXPECT_EQ(driver.call("tolva_tts", {{"text", "опус"}}, 1)["ok"], b64_encode(audio_of(48)));
    driver.finish();
  }
  EXPECT_EQ(json::parse(server.requests().back().body)["response_format"], "audio/opus");
  EXPECT_TRUE(fs::exists(cache_dir() / cache_name("marin", "1.1", kFemale, "опус", "audio/opus", "audioopus")));
  EXPECT_EQ(tts_cache_extension("!?/"), "mp3");
}

TEST_F(VoiceTtsTest, EndpointFailures) {
  FakeHttpServer server;
  server.reply("POST", "/v1/audio/speech", Reply::text(204, ""));
  server.reply("POST", "/err/v1/audio/speech", Reply::json(500, R"({"error":"down"})"));
  server.reply("POST", "/short/v1/audio/speech", Reply::text(200, audio_of(31)));
  server.reply("POST", "/huge/v1/audio/speech", Reply::text(200, audio_of(kTtsAudioMax + 1)));
  server.reply("POST", "/cut/v1/audio/speech", Reply::text(200, "").then(audio_of(20)).cut());
  save("stt/openai-key", "sk-speech-slot");
  struct Case {
    std::string base;  // empty: no stored base
    std::string error;
    bool requested;
  } cases[] = {
      {server.url(), "озвучка OpenAI: пустой или слишком короткий аудиопоток", true},
      {server.url() + "/err", "озвучка OpenAI: HTTP 500", true},
      {server.url() + "/short", "озвучка OpenAI: пустой или слишком короткий аудиопоток", true},
      {server.url() + "/huge", "озвучка OpenAI: аудио превышает 32 МиБ", true},
      {server.url() + "/cut", "чтение аудио TTS: ", true},
      {"http://tts.example.com", "TTS сеть: Небезопасный адрес сервера: требуется HTTPS (http разрешён только для localhost)",
       false},
      {"http://127.0.0.1:1", "TTS сеть: ", false},
  };
  for (const Case& c : cases) {
    save("stt/openai-base", c.base);
    const size_t before = server.request_count();
    DriverProcess driver(seeded_.root());
    json answer = driver.call("tolva_tts", {{"text", "ошибка"}}, 1);
    ASSERT_TRUE(answer.contains("err")) << c.base << ": " << answer.dump().substr(0, 200);
    EXPECT_TRUE(answer["err"].get<std::string>().starts_with(c.error)) << c.base << ": " << answer["err"];
    EXPECT_EQ(server.request_count(), before + (c.requested ? 1 : 0)) << c.base;
    driver.finish();
  }
  EXPECT_TRUE(!fs::exists(cache_dir()) || fs::is_empty(cache_dir())) << "no failure is stored";

  ASSERT_TRUE(keystore::remove(seeded_.root(), "stt/openai-key"));
  DriverProcess driver(seeded_.root());
  EXPECT_EQ(driver.call("tolva_tts", {{"text", "ключ"}}, 1)["err"], std::string(kNoSpeechKey));
  driver.finish();
}

// The quit ends a speech request the endpoint holds: the program's end is not held for the
// request's 45 s, with a restart refused meanwhile. The request answers its network error.
TEST_F(VoiceTtsTest, TheQuitEndsAHeldSpeechRequest) {
  FakeHttpServer server;
  auto held = std::make_shared<tolva::testing::Gate>();
  server.handle("POST", "/v1/audio/speech", [held](const tolva::testing::RecordedRequest&) {
    held->wait(5000ms);  // the answer, head and all, comes only once the test lets it
    return Reply::text(200, audio_of(64), "audio/mpeg");
  });
  use_server(server);
  DriverProcess driver(seeded_.root());
  driver.send({{"id", 1}, {"cmd", "tolva_tts"}, {"args", {{"text", "долгий ответ"}}}});
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  std::vector<json> rest;
  EXPECT_EQ(driver.finish_with_code(&rest), 0);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), (json{{"err", "TTS сеть: request cancelled"}, {"id", 1}})) << rest.back().dump().substr(0, 200);
  held->open();
}

// The quit ends a system voice still speaking (a long text takes espeak-ng minutes): the
// program's end is not held until the speech program is done. The run answers its failure and
// leaves no folder behind.
TEST_F(VoiceTtsTest, TheQuitEndsASystemVoiceRun) {
  tolva::testing::TempWorkspace bin;
  const fs::path started = bin.path("started");
  const fs::path speaker =
      tolva::testing::write_script(bin.path("speaker"), "touch \"" + started.string() + "\"\nexec sleep 300\n");
  ScopedEnv program("TOLVA_DRIVER_ESPEAK", speaker.c_str());
  DriverProcess driver(seeded_.root());
  driver.call("tolva_set_voice", {{"engine", "say"}, {"voice", "yuri"}}, 1);
  driver.send({{"id", 2}, {"cmd", "tolva_tts"}, {"args", {{"text", "очень длинный текст"}}}});
  for (int i = 0; i < 500 && !fs::exists(started); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(started));
  std::vector<json> rest;
  EXPECT_EQ(driver.finish_with_code(&rest), 0);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), (json{{"err", "озвучка say завершилась с ошибкой"}, {"id", 2}})) << rest.back().dump();
  EXPECT_TRUE(env_.leftovers("tolva_tts").empty());
}

// A program killed while a system voice speaks leaves the run's folder with the text in it; the
// next system voice run removes it, but never the folder of a program still running nor one of
// another name.
TEST_F(VoiceTtsTest, NextSystemVoiceRunRemovesTheFolderOfACrashedProgram) {
  tolva::testing::TempWorkspace bin;
  const fs::path started = bin.path("started");
  const fs::path speaker = tolva::testing::write_script(
      bin.path("speaker"), "touch \"" + started.string() + "\"\nexec sleep 300\n");
  {
    ScopedEnv program("TOLVA_DRIVER_ESPEAK", speaker.c_str());
    DriverProcess crashed(seeded_.root());
    crashed.call("tolva_set_voice", {{"engine", "say"}, {"voice", "yuri"}}, 1);
    crashed.send({{"id", 2}, {"cmd", "tolva_tts"}, {"args", {{"text", "личный ответ"}}}});
    for (int i = 0; i < 500 && !fs::exists(started); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(started));
    crashed.kill_now();
  }
  auto folders = env_.leftovers("tolva_tts_");
  ASSERT_EQ(folders.size(), 1u);
  const fs::path orphan = folders[0];
  const fs::path alive = env_.tmp() / ("tolva_tts_" + std::to_string(::getpid()) + "_Ab12cD");
  const fs::path other = env_.tmp() / "tolva_tts_notes";
  for (const fs::path& dir : {alive, other}) fs::create_directory(dir);

  DriverProcess driver(seeded_.root());
  driver.call("tolva_set_voice", {{"engine", "say"}, {"voice", "yuri"}}, 1);
  json answer = driver.call("tolva_tts", {{"text", "проверка"}}, 2);
  driver.finish();
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_FALSE(fs::exists(orphan)) << "the crashed run's text stays on disk";
  EXPECT_TRUE(fs::exists(alive)) << "a running program's run";
  EXPECT_TRUE(fs::exists(other)) << "no run's folder";
  EXPECT_EQ(env_.leftovers("tolva_tts_").size(), 2u);
}

// A real espeak-ng run: the Russian voice into a 22,050 Hz mono 16-bit WAV, its private folder
// gone afterwards.
TEST_F(VoiceTtsTest, SystemVoiceThroughEspeak) {
  DriverProcess driver(seeded_.root());
  driver.call("tolva_set_voice", {{"engine", "say"}, {"voice", " Yuri "}}, 1);
  json answer = driver.call("tolva_tts", {{"text", "  проверка голоса  "}}, 2);
  driver.finish();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  auto wav = b64_decode(answer["ok"].get<std::string>());
  ASSERT_TRUE(wav);
  ASSERT_GT(wav->size(), 1000u);
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_EQ(wav->substr(8, 4), "WAVE");
  EXPECT_EQ(testing::wav_u32(*wav, 24), 22050u);
  EXPECT_EQ(testing::wav_u32(*wav, 20) & 0xffff, 1u) << "PCM";
  EXPECT_EQ(testing::wav_u32(*wav, 20) >> 16, 1u) << "one channel";
  EXPECT_TRUE(env_.leftovers("tolva_tts").empty());
}

// The voice table as arguments of the speech program (a stand-in that logs them, keeps the text
// file it is given and writes the output file), texts that begin with "-" or pass the 128 KiB a
// single argument may hold, and the program's failures.
TEST_F(VoiceTtsTest, SystemVoiceArgumentsAndFailures) {
  tolva::testing::TempWorkspace bin;
  const fs::path log = bin.path("argv.log");
  const fs::path text_copy = bin.path("text.copy");
  const fs::path speaker = tolva::testing::write_script(bin.path("speaker"), R"(
for arg; do printf '%s\n' "$arg"; done > ")" + log.string() + R"("
out=""; text=""; prev=""
for arg; do [ "$prev" = "-w" ] && out="$arg"; [ "$prev" = "-f" ] && text="$arg"; prev="$arg"; done
cp "$text" ")" + text_copy.string() + R"("
printf 'RIFF-stand-in' > "$out"
)");
  const fs::path failing = tolva::testing::write_script(bin.path("failing"), "exit 3\n");
  const fs::path silent = tolva::testing::write_script(bin.path("silent"), "exit 0\n");

  auto argv_of_last_run = [&] {
    std::ifstream in(log);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  };
  struct Case {
    std::string voice;
    std::string text;
    std::vector<std::string> before_file;  // the arguments before "-w FILE"
  } cases[] = {
      {"masha", "-x", {"-v", "ru+f3", "-s", "195"}},
      {"yuri", "привет", {"-v", "ru"}},
      {"JANE", "привет", {"-v", "ru+f3"}},
      {"say:Alex", "привет", {"-v", "ru+f3"}},
      {"local", "--help", {"-v", "ru+f3"}},
      {"yuri", std::string(200 * 1024, 'a') + " конец", {"-v", "ru"}},
  };
  {
    ScopedEnv program("TOLVA_DRIVER_ESPEAK", speaker.c_str());
    DriverProcess driver(seeded_.root());
    int id = 0;
    for (const Case& c : cases) {
      driver.call("tolva_set_voice", {{"engine", "say"}, {"voice", c.voice}}, ++id);
      json answer = driver.call("tolva_tts", {{"text", c.text}}, ++id);
      EXPECT_EQ(answer["ok"], b64_encode("RIFF-stand-in")) << c.voice << ": " << answer.dump();
      std::vector<std::string> args = argv_of_last_run();
      ASSERT_EQ(args.size(), c.before_file.size() + 4) << c.voice;
      EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + c.before_file.size()), c.before_file) << c.voice;
      const size_t w = c.before_file.size();
      EXPECT_EQ(args[w], "-w");
      const fs::path out(args[w + 1]);
      EXPECT_EQ(out.parent_path().parent_path(), env_.tmp());
      EXPECT_TRUE(out.parent_path().filename().string().starts_with("tolva_tts_"));
      EXPECT_TRUE(out.filename().string().starts_with("tolva_tts_")) << out;
      EXPECT_EQ(out.extension(), ".wav");
      EXPECT_EQ(args[w + 2], "-f");
      EXPECT_EQ(fs::path(args[w + 3]).parent_path(), out.parent_path()) << "the text sits in the run's folder";
      auto spoken = read_file(text_copy);
      ASSERT_TRUE(spoken) << spoken.error();
      EXPECT_EQ(*spoken, c.text) << c.voice;
    }
    driver.finish();
  }
  EXPECT_TRUE(env_.leftovers("tolva_tts").empty()) << "every run's folder is removed";

  struct Failure {
    fs::path program;
    std::string error;
  } failures[] = {
      {failing, "озвучка say завершилась с ошибкой"},
      {silent, "чтение wav: No such file or directory"},
      {bin.path("absent"), "озвучка say: No such file or directory"},
  };
  for (const Failure& f : failures) {
    ScopedEnv program("TOLVA_DRIVER_ESPEAK", f.program.c_str());
    DriverProcess driver(seeded_.root());
    driver.call("tolva_set_voice", {{"engine", "say"}, {"voice", "alena"}}, 1);
    EXPECT_EQ(driver.call("tolva_tts", {{"text", "текст"}}, 2)["err"], f.error) << f.program;
    driver.finish();
  }
  EXPECT_TRUE(env_.leftovers("tolva_tts").empty());
}

}  // namespace
}  // namespace tolva::shell
