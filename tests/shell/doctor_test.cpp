// The doctor through tolva-command-driver: its eight checks with their exact names and details
// for a complete persona, a bare folder, a machine with no engine, speech tools without a key and
// no home folder; and, in process, the details that need a fixed disk or memory state.
#include <gtest/gtest.h>

#include <fstream>

#include "app/bug_report.h"
#include "app/doctor.h"
#include "app/install_probes.h"
#include "fake_path.h"
#include "keystore/keystore.h"
#include "persona/loader.h"
#include "platform/voice_fakes.h"
#include "shell_fixture.h"
#include "voice_fixture.h"

namespace tolva::shell {
namespace {

using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;
using testing::VoiceEnv;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

const std::vector<std::string> kNames = {"Ядро 6 YAML + замки",       "Сейф ключей ОС",
                                         "Двигатели моделей",         "Память персоны",
                                         "Шифрование диска и сейф памяти", "Голосовой тракт (TTS/STT)",
                                         "Сжатие вывода (RTK)",       "Доступ к диску (FDA)"};
constexpr std::string_view kKeystore = "тестовый каталог (test-file)";

std::string core_detail(const fs::path& persona) {
  auto core = persona::load(persona);
  if (!core) return core.error();
  return std::to_string(core->parts.size()) + " частей, ~" + std::to_string(core->approx_tokens) + " ток.";
}

std::string disk_detail(const fs::path& persona) {
  const auto disk = vault::detect_disk_encryption(persona);
  if (disk.state == vault::DiskEncryptionStatus::State::On) return disk.label() + " включён · MemoryAtRestVault AES-256-GCM";
  return disk.label() + " · защита покоя: MemoryAtRestVault AES-256-GCM";
}

// The checks as [ok, detail] pairs, after their names were checked (the members' order is
// checked in process, since the driver's answers are read back unordered).
std::vector<std::pair<bool, std::string>> checks_of(const json& answer) {
  std::vector<std::pair<bool, std::string>> out;
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  if (!answer.contains("ok")) return out;
  const json& result = answer["ok"];
  EXPECT_EQ(result.size(), 3u);
  EXPECT_EQ(result["checks"].size(), 8u);
  for (size_t i = 0; i < result["checks"].size(); ++i) {
    const json& check = result["checks"][i];
    EXPECT_EQ(check.size(), 3u);
    EXPECT_EQ(check["name"], kNames.at(i));
    out.emplace_back(check["ok"].get<bool>(), check["detail"].get<std::string>());
  }
  return out;
}

// A home folder, and one folder of stand-in programs (rtk, the Claude agent, ffmpeg) as the only
// place programs are looked for.
class DoctorTest : public ::testing::Test {
 protected:
  DoctorTest() {
    for (const char* name : {"rtk", "claude", "ffmpeg"}) tolva::testing::write_script(bin_.path(name), "exit 0\n");
  }
  json doctor(const std::string& persona = "") {
    DriverProcess driver(seeded_.root(), false, persona);
    json answer = driver.call("tolva_doctor", {{"ignored", 1}}, 1);
    driver.finish();
    return answer;
  }

  VoiceEnv env_;
  SeededRoot seeded_;
  TempWorkspace home_;
  TempWorkspace bin_;
  ScopedEnv home_var_{"HOME", home_.root().c_str()};
  ScopedEnv rtk_switch_{"TOLVA_RTK", nullptr};
  ScopedEnv programs_{"TOLVA_DRIVER_PROGRAM_DIRS", bin_.root().c_str()};
  ScopedEnv ffmpeg_{"TOLVA_DRIVER_FFMPEG_DIRS", bin_.root().c_str()};
};

TEST_F(DoctorTest, CompletePersonaPassesEveryCheckItCan) {
  ScopedEnv key("OPENAI_API_KEY", "sk-doctor");
  const json answer = doctor();
  const auto checks = checks_of(answer);
  ASSERT_EQ(checks.size(), 8u);
  const fs::path persona = seeded_.persona();
  const auto disk = vault::detect_disk_encryption(persona);
  const MemoryProbe memory = probe_memory(persona);
  ASSERT_TRUE(memory.fine()) << "the seeded persona has its memory";
  const std::vector<std::pair<bool, std::string>> expected = {
      {true, core_detail(persona)},
      {true, std::string(kKeystore)},
      {true, "готово 3 провайдер(ов)"},  // the two Claude entries and OpenAI
      {true, checks[3].second},
      {disk.state == vault::DiskEncryptionStatus::State::On, disk_detail(persona)},
      {true, "ffmpeg + OpenAI Voice (Marin / Whisper) готовы"},
      {true, "встроен и готов"},
      {true, "Доступ к пользовательским папкам открыт"},
  };
  EXPECT_EQ(checks, expected);
  EXPECT_TRUE(checks[3].second.starts_with("memory.db")) << checks[3].second;
  EXPECT_EQ(answer["ok"]["ok"], true);
  EXPECT_EQ(answer["ok"]["fdaOk"], true);
}

// A folder with neither core nor memory; no program and no key anywhere; no home.
TEST_F(DoctorTest, BareFolderWithNothingAround) {
  const fs::path bare = seeded_.root() / "personas" / "bare";
  fs::create_directories(bare);
  ScopedEnv no_programs("TOLVA_DRIVER_PROGRAM_DIRS", "");
  ScopedEnv no_ffmpeg("TOLVA_DRIVER_FFMPEG_DIRS", "");
  ScopedEnv no_home("HOME", nullptr);
  const json answer = doctor("bare");
  const auto checks = checks_of(answer);
  ASSERT_EQ(checks.size(), 8u);
  const std::vector<std::pair<bool, std::string>> expected = {
      {false, core_detail(bare)},
      {true, std::string(kKeystore)},
      {false, "только echo (нет CLI/ключей)"},
      {false, "нет memory.db"},
      {false, disk_detail(bare)},
      {false, "ffmpeg не найден"},
      {false, "сжатие временно недоступно"},
      {false, "Можно открыть в системных настройках конфиденциальности"},
  };
  EXPECT_EQ(checks, expected);
  EXPECT_FALSE(checks[0].second.empty());
  EXPECT_EQ(answer["ok"]["ok"], false);
  EXPECT_EQ(answer["ok"]["fdaOk"], false);
}

TEST_F(DoctorTest, SpeechToolsWithoutAKeyAndTheCompressorSwitchedOff) {
  ScopedEnv rtk_off("TOLVA_RTK", "0");
  const auto checks = checks_of(doctor());
  ASSERT_EQ(checks.size(), 8u);
  EXPECT_EQ(checks[5], std::make_pair(false, std::string("ffmpeg есть; нет ключа OpenAI для STT (ждёт GigaAM :8093)")));
  EXPECT_EQ(checks[6], std::make_pair(false, std::string("сжатие временно недоступно")));
  EXPECT_EQ(checks[2], std::make_pair(true, std::string("готово 2 провайдер(ов)")));
}

// What the driver cannot set up: an encrypted disk, the sealed memory states and a warning.
// A persona whose memory an earlier run sealed: the doctor and the bug report's codes run before
// any session of this run find the core whole, and leave the memory sealed.
TEST_F(DoctorTest, MemorySealedByAnEarlierRunBeforeAnySession) {
  {
    DriverProcess earlier(seeded_.root());
    earlier.ok("tolva_init", json::object(), 1);
    earlier.finish();
  }
  const fs::path persona = seeded_.persona();
  ASSERT_TRUE(fs::is_regular_file(persona / "memory.db.vault"));
  ASSERT_FALSE(fs::exists(persona / "memory.db"));

  DriverProcess driver(seeded_.root());
  const json answer = driver.call("tolva_doctor", json::object(), 1);
  const json preview = driver.ok("tolva_bug_report_preview", {{"issueCategory", "other"}}, 2);
  driver.finish();
  const auto checks = checks_of(answer);
  ASSERT_EQ(checks.size(), 8u);
  EXPECT_TRUE(checks[0].first) << checks[0].second;
  EXPECT_TRUE(checks[0].second.starts_with("6 частей, ~")) << checks[0].second;
  EXPECT_EQ(checks[3], std::make_pair(true, std::string("memory.db.vault запечатана (AES-256-GCM)")));
  EXPECT_EQ(answer["ok"]["ok"], true);
  const std::string payload = preview.value("payload_json", "");
  EXPECT_NE(payload.find("\"CORE_OK\""), std::string::npos) << payload;
  EXPECT_FALSE(fs::exists(persona / "memory.db"));
}

TEST(DoctorChecks, DiskAndMemoryStates) {
  VoiceEnv env;
  SeededRoot seeded;
  TempWorkspace ws;
  const fs::path persona = ws.path("personas/p");
  fs::create_directories(persona);
  FakeMicRecorder recorder({ok(), std::nullopt, ""});
  vault::FixedDiskAccess encrypted({vault::DiskEncryptionStatus::State::On, {}, "dm-crypt"});
  DoctorTools tools{BinarySearch{}, &recorder, &encrypted};
  struct Case {
    bool db;
    bool vault;
    const char* warning;
    std::string detail;
    bool ok;
  } cases[] = {
      {true, true, nullptr, "memory.db активна, снимок memory.db.vault есть", true},
      {false, true, nullptr, "memory.db.vault запечатана (AES-256-GCM)", true},
      {true, false, "сбой записи",
       "memory.db на месте (будет запечатана при закрытии) · ВНИМАНИЕ: предыдущее запечатывание сейфа не завершилось "
       "(сбой записи)",
       false},
      {false, false, "сбой", "нет memory.db · ВНИМАНИЕ: предыдущее запечатывание сейфа не завершилось (сбой)", false},
      // A warning that quotes a path which is no UTF-8 still counts.
      {false, true, "сбой /tmp/\xff",
       "memory.db.vault запечатана (AES-256-GCM) · ВНИМАНИЕ: предыдущее запечатывание сейфа не завершилось (сбой "
       "/tmp/\uFFFD)",
       false},
  };
  for (const Case& c : cases) {
    fs::remove(persona / "memory.db");
    fs::remove(persona / "memory.db.vault");
    fs::remove(persona / "memory.db.seal_warning");
    if (c.db) std::ofstream(persona / "memory.db") << "x";
    if (c.vault) std::ofstream(persona / "memory.db.vault") << "x";
    if (c.warning) std::ofstream(persona / "memory.db.seal_warning") << "  " << c.warning << "\n";
    const DoctorResult result = run_doctor(persona, tools);
    ASSERT_EQ(result.checks.size(), 8u);
    EXPECT_EQ(result.checks[3].detail, c.detail);
    EXPECT_EQ(result.checks[3].ok, c.ok) << c.detail;
    EXPECT_FALSE(result.ok) << "no core in this folder";
    EXPECT_EQ(result.checks[4].detail, "dm-crypt включён · MemoryAtRestVault AES-256-GCM");
    EXPECT_TRUE(result.checks[4].ok);
  }
  // The key store check and the bug report's code pass only for a backend the store has: with
  // an unknown or empty selector every key read and save fails.
  const struct {
    const char* selector;
    std::string label;
    bool ok;
  } stores[] = {
      {nullptr, "носитель не выбран", false},
      {"", "носитель ", false},
      {"keychain", "носитель keychain", false},
      {"test-file", "тестовый каталог (test-file)", true},
  };
  for (const auto& store : stores) {
    SCOPED_TRACE(store.label);
    ScopedEnv selector("TOLVA_KEYSTORE", store.selector);
    const DoctorResult result = run_doctor(persona, tools);
    EXPECT_EQ(result.checks[1].detail, store.label);
    EXPECT_EQ(result.checks[1].ok, store.ok);
    EXPECT_EQ(sanitize_doctor_codes(seeded.root(), persona, BinarySearch{})[1], store.ok ? "KEYSTORE_OK" : "KEYSTORE_FAIL");
  }

  // A detail that quotes a path which is no UTF-8 (here the data root, in the core's message
  // about the seal anchor) still gives an answer, the stray byte shown as a replacement character.
  {
    const fs::path odd = ws.path("root\xff") / "personas" / "vela";
    fs::create_directories(odd.parent_path());
    fs::copy(seeded.persona(), odd, fs::copy_options::recursive);
    ScopedEnv selector("TOLVA_KEYSTORE", "keychain");
    const DoctorResult result = run_doctor(odd, tools);
    std::string answer;
    ASSERT_NO_THROW(answer = doctor_result_json(result).dump());
    const json checks = json::parse(answer)["checks"];
    ASSERT_EQ(checks.size(), 8u);
    EXPECT_FALSE(checks[0]["ok"].get<bool>());
    EXPECT_NE(checks[0]["detail"].get<std::string>().find("root\uFFFD"), std::string::npos) << checks[0]["detail"];
  }

  const std::string text = doctor_result_json({true, false, {{"a", true, "b"}}}).dump();
  EXPECT_EQ(text, R"({"ok":true,"fdaOk":false,"checks":[{"name":"a","ok":true,"detail":"b"}]})");
}

}  // namespace
}  // namespace tolva::shell
