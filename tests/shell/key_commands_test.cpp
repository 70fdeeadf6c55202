// Provider keys through tolva-command-driver, checked against a loopback model server: the
// check request of each provider (path, Authorization form, client version, Yandex project),
// the key store slots each provider writes, the check's outcomes with their exact texts, the
// refusals that write nothing, and that the key shows up in no answer, event or log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "app/key_presence.h"
#include "app/key_save.h"
#include "fake_http_server.h"
#include "keystore/keystore.h"
#include "providers/engine_names.h"
#include "shell_fixture.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;
using tolva::testing::FakeHttpServer;
using tolva::testing::RecordedRequest;
using tolva::testing::ScopedEnv;

// Provider variables of the machine stay out of the driver and of the presence checks.
using ProviderEnv = testing::NoProviderKeys;

const std::vector<std::string> kAllSlots = {
    "providers/tolva-access-key", "providers/tolva-access-base", "providers/kavra-key",  "providers/kavra-base",
    "providers/openai-key",       "stt/openai-key",              "stt/openai-base",      "providers/deepseek-key",
    "providers/yandex-key",       "providers/yandex-base",       "providers/yandex-folder", "vela/model-key",
    "vela/model-base",            "vela/model-name"};

std::optional<std::string> slot(const fs::path& root, const std::string& account) {
  auto value = keystore::read_full(root, account);
  EXPECT_TRUE(value) << account << ": " << value.error();
  return value ? *value : std::nullopt;
}

// Every slot of the list holds what the map says, and the others hold nothing.
void expect_slots(const fs::path& root, const std::map<std::string, std::string>& expected) {
  for (const std::string& account : kAllSlots) {
    auto it = expected.find(account);
    if (it == expected.end()) {
      EXPECT_EQ(slot(root, account), std::nullopt) << account;
    } else {
      EXPECT_EQ(slot(root, account), it->second) << account;
    }
  }
}

std::string all_text(const std::vector<json>& lines) {
  std::string out;
  for (const json& line : lines) out += line.dump() + "\n";
  return out;
}

TEST(SaveApiKey, EachProviderChecksItsKeyAndWritesItsSlots) {
  ProviderEnv env;
  FakeHttpServer server;
  const std::string url = server.url();
  const std::string yandex_base = url + "/" + std::string(providers::kYandexApiHost) + "/v1";
  const std::string gateway_base = url + "/" + std::string(providers::kTimewebHost) + "/v1/";
  const std::string folder(providers::kYandexDefaultFolder);
  const std::string key = "sk-LIVE-7f3a";
  for (const char* path : {"/v1/models", "/api.cloud.yandex.net/v1/models", "/timeweb.cloud/v1/models"}) {
    server.reply("GET", path, tolva::testing::Reply::json(200, R"({"data":[]})"));
  }

  struct Case {
    const char* provider;
    std::string base;
    std::string path;
    std::string authorization;
    std::map<std::string, std::string> slots;
    const char* engine;
    const char* model;
  };
  const std::vector<Case> cases = {
      {" OpenAI ", url, "/v1/models", "Bearer " + key,
       {{"stt/openai-base", url}, {"stt/openai-key", key}, {"providers/openai-key", key}, {"vela/model-name", "openai:gpt-4o"}},
       "openai", "gpt-4o"},
      {"deepseek", url + "/v1/", "/v1/models", "Bearer " + key,
       {{"providers/deepseek-key", key}, {"vela/model-key", key}, {"vela/model-base", url + "/v1/"},
        {"vela/model-name", "deepseek:deepseek-chat"}},
       "dsh", "deepseek-chat"},
      {"yandex", yandex_base, "/api.cloud.yandex.net/v1/models", "Api-Key " + key,
       {{"providers/yandex-base", yandex_base}, {"providers/yandex-key", key}, {"providers/yandex-folder", folder},
        {"vela/model-base", yandex_base}, {"vela/model-key", key}, {"vela/model-name", "yandex:qwen4-35b-a3b"}},
       "yandex", "qwen4-35b-a3b"},
      {"access", yandex_base, "/api.cloud.yandex.net/v1/models", "Api-Key " + key,
       {{"providers/yandex-base", yandex_base}, {"providers/yandex-key", key}, {"providers/yandex-folder", folder},
        {"providers/tolva-access-base", yandex_base}, {"providers/tolva-access-key", key},
        {"vela/model-base", yandex_base}, {"vela/model-key", key}, {"vela/model-name", "yandex:qwen4-35b-a3b"}},
       "yandex", "qwen4-35b-a3b"},
      {"timeweb", gateway_base, "/timeweb.cloud/v1/models", "Bearer " + key,
       {{"providers/tolva-access-base", gateway_base}, {"providers/tolva-access-key", key},
        {"providers/deepseek-key", key}, {"vela/model-base", gateway_base}, {"vela/model-key", key},
        {"vela/model-name", "deepseek:deepseek/deepseek-flash"}},
       "dsh", "deepseek/deepseek-flash"},
      {"access", gateway_base, "/timeweb.cloud/v1/models", "Bearer " + key,
       {{"providers/tolva-access-base", gateway_base}, {"providers/tolva-access-key", key},
        {"providers/deepseek-key", key}, {"vela/model-base", gateway_base}, {"vela/model-key", key},
        {"vela/model-name", "deepseek:deepseek/deepseek-flash"}},
       "dsh", "deepseek/deepseek-flash"},
      {"KAVRA", url + "/v1", "/v1/models", "Bearer " + key,
       {{"providers/tolva-access-base", url + "/v1"}, {"providers/tolva-access-key", key},
        {"providers/kavra-base", url + "/v1"}, {"providers/kavra-key", key}, {"vela/model-base", url + "/v1"},
        {"vela/model-key", key}, {"vela/model-name", "kavra:qwen4-35b-a3b"}},
       "kavra", "qwen4-35b-a3b"},
      {"access", url + "/v1", "/v1/models", "Bearer " + key,
       {{"providers/tolva-access-base", url + "/v1"}, {"providers/tolva-access-key", key},
        {"providers/kavra-base", url + "/v1"}, {"providers/kavra-key", key}, {"vela/model-base", url + "/v1"},
        {"vela/model-key", key}, {"vela/model-name", "kavra:qwen4-35b-a3b"}},
       "kavra", "qwen4-35b-a3b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.base);
    SeededRoot seeded;
    DriverProcess driver(seeded.root(), true);
    const size_t before = server.request_count();
    json answer = driver.call("tolva_save_api_key", {{"provider", c.provider}, {"apiKey", "  " + key + "\n"}, {"baseUrl", c.base}}, 1);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["engine"], c.engine);
    EXPECT_EQ(answer["ok"]["model"], c.model);

    ASSERT_EQ(server.request_count(), before + 1);
    const RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.header("Authorization"), c.authorization);
    EXPECT_EQ(request.header("X-Kavra-Client-Version"), "0.1.1");
    if (c.base.find(providers::kYandexApiHost) != std::string::npos) {
      EXPECT_EQ(request.header("OpenAI-Project"), folder);
    } else {
      EXPECT_EQ(request.header("OpenAI-Project"), std::nullopt);
    }
    expect_slots(seeded.root(), c.slots);

    json status = driver.call("tolva_keys_status", json::object(), 2);
    EXPECT_EQ(status["ok"], answer["ok"]);
    std::vector<json> lines = driver.finish();
    lines.push_back(answer);
    lines.push_back(status);
    EXPECT_EQ(all_text(lines).find("LIVE"), std::string::npos) << "the key reached the page";
    EXPECT_EQ(driver.stderr_text().find("LIVE"), std::string::npos) << "the key reached the log";
  }
}

TEST(SaveApiKey, CheckOutcomesAndRefusalsWithTheirTexts) {
  ProviderEnv env;
  FakeHttpServer server;
  // Port 1: nothing listens there (a port freed by a server of this test could be taken by
  // another test's server meanwhile).
  const std::string closed = "http://127.0.0.1:1";
  server.replies("GET", "/v1/models",
                 {tolva::testing::Reply::json(404, "no list"), tolva::testing::Reply::json(401, "{}"),
                  tolva::testing::Reply::json(403, "{}"), tolva::testing::Reply::json(500, "{}"),
                  tolva::testing::Reply::json(204, "")});
  SeededRoot seeded;
  DriverProcess driver(seeded.root(), true);

  struct Case {
    json args;
    std::optional<std::string> error;  // none: accepted
    bool requests;                     // the check went out
  };
  const std::string base = server.url() + "/v1";
  const std::vector<Case> cases = {
      {{{"provider", "kavra"}, {"apiKey", "sk-LIVE-1"}, {"baseUrl", base}}, std::nullopt, true},  // 404: no model list
      {{{"provider", "kavra"}, {"apiKey", "sk-LIVE-2"}, {"baseUrl", base}}, std::string(kKeyRejected), true},
      {{{"provider", "kavra"}, {"apiKey", "sk-LIVE-3"}, {"baseUrl", base}}, std::string(kKeyRejected), true},
      {{{"provider", "kavra"}, {"apiKey", "sk-LIVE-4"}, {"baseUrl", base}, {"validate", nullptr}},
       "сервер проверки ключа вернул код 500", true},
      {{{"provider", "kavra"}, {"apiKey", "sk-LIVE-5"}, {"baseUrl", closed + "/v1//"}},
       "не удалось подключиться к серверу проверки ключа (" + closed + "/v1): ", true},
      {{{"provider", "kavra"}, {"apiKey", " \n\t"}, {"baseUrl", base}}, std::string(kEmptyKey), false},
      {{{"provider", "open-ai"}, {"apiKey", "  "}}, std::string(kEmptyKey), false},  // the key is tested first
      {{{"provider", " Open-AI "}, {"apiKey", "sk-LIVE-6"}}, "неизвестный провайдер ключа: open-ai", false},
      {{{"provider", "kavra"}, {"apiKey", "sk-LIVE-7"}, {"baseUrl", "http://example.com/v1"}, {"validate", false}},
       std::string(kInsecureKeyBase), false},
      {{{"provider", "kavra"}, {"apiKey", "sk-LIVE-8"}, {"baseUrl", "http://u:p@127.0.0.1:1/v1"}},
       std::string(kInsecureKeyBase), false},
      {{{"provider", "openai"}, {"apiKey", "sk-LIVE-9"}, {"baseUrl", "http://127.0.0.1.example.com/"}},
       std::string(kInsecureKeyBase), false},
      {{{"provider", "kavra"}, {"apiKey", "sk-LIVE-10"}, {"baseUrl", "ftp://127.0.0.1/v1"}, {"validate", false}},
       std::string(kInsecureKeyBase), false},
      // A key pasted over two lines can never be sent in a header: it is refused as what it is,
      // not as an unreachable server, and is not stored for turns that could never use it.
      {{{"provider", "kavra"}, {"apiKey", "sk-LIVE-\n13"}, {"baseUrl", base}}, std::string(kKeyWithLineBreak), false},
      {{{"provider", "kavra"}, {"apiKey", " sk-LIVE-\r\n14 "}, {"baseUrl", base}, {"validate", false}},
       std::string(kKeyWithLineBreak), false},
  };
  int id = 0;
  std::vector<json> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const size_t before = server.request_count();
    // The first case is accepted; later ones must leave its slots alone.
    json answer = driver.call("tolva_save_api_key", c.args, ++id);
    lines.push_back(answer);
    if (!c.error) {
      ASSERT_TRUE(answer.contains("ok")) << answer.dump();
      EXPECT_EQ(slot(seeded.root(), "providers/kavra-key"), "sk-LIVE-1");
    } else {
      ASSERT_TRUE(answer.contains("err")) << answer.dump();
      const std::string err = answer["err"];
      EXPECT_EQ(err.substr(0, c.error->size()), *c.error);
      if (c.error->ends_with(": ")) {
        EXPECT_GT(err.size(), c.error->size()) << "the client's own text follows";
      } else {
        EXPECT_EQ(err, *c.error);
      }
      EXPECT_EQ(slot(seeded.root(), "providers/kavra-key"), "sk-LIVE-1") << "a refused key changes nothing";
      EXPECT_EQ(slot(seeded.root(), "providers/openai-key"), std::nullopt);
    }
    if (c.args.value("baseUrl", "").starts_with(closed)) continue;  // that request went to the closed port
    EXPECT_EQ(server.request_count(), before + (c.requests ? 1 : 0));
  }

  // validate false stores the key without asking anyone; a 2xx other than 200 accepts it too.
  const size_t before = server.request_count();
  json unchecked = driver.call("tolva_save_api_key",
                               {{"provider", "deepseek"}, {"apiKey", "sk-LIVE-11"}, {"baseUrl", closed}, {"validate", false}}, ++id);
  EXPECT_TRUE(unchecked.contains("ok")) << unchecked.dump();
  EXPECT_EQ(server.request_count(), before);
  EXPECT_EQ(slot(seeded.root(), "providers/deepseek-key"), "sk-LIVE-11");
  json no_content = driver.call("tolva_save_api_key", {{"provider", "kavra"}, {"apiKey", "sk-LIVE-12"}, {"baseUrl", base}}, ++id);
  EXPECT_TRUE(no_content.contains("ok")) << no_content.dump();
  lines.push_back(unchecked);
  lines.push_back(no_content);

  // Argument errors name the command and the key.
  json missing = driver.call("tolva_save_api_key", {{"provider", "kavra"}}, ++id);
  EXPECT_NE(missing["err"].get<std::string>().find("`apiKey` for command `tolva_save_api_key`"), std::string::npos);
  json mistyped = driver.call("tolva_save_api_key", {{"provider", "kavra"}, {"apiKey", "k"}, {"validate", "yes"}}, ++id);
  EXPECT_NE(mistyped["err"].get<std::string>().find("`validate` for command `tolva_save_api_key`"), std::string::npos);

  for (json& line : driver.finish()) lines.push_back(std::move(line));
  EXPECT_EQ(all_text(lines).find("LIVE"), std::string::npos);
  EXPECT_EQ(driver.stderr_text().find("LIVE"), std::string::npos);
}

TEST(SaveApiKey, OpenAiKeepsTheModelDropsAStaleSpeechBaseAndSwitchesSpeech) {
  ProviderEnv env;
  FakeHttpServer server;
  server.reply("GET", "/v1/models", tolva::testing::Reply::json(200, "{}"));
  SeededRoot seeded;
  ASSERT_TRUE(keystore::save(seeded.root(), "vela/model-name", "claude"));
  ASSERT_TRUE(keystore::save(seeded.root(), "stt/openai-base", "https://old.example.com/v1"));
  DriverProcess driver(seeded.root());
  EXPECT_EQ(driver.call("tolva_init", json::object(), 1)["ok"]["sttMode"], "local");

  // A given base is checked and stored for speech; a later save without one must not leave
  // the old base paired with the new key.
  json first = driver.call("tolva_save_api_key", {{"provider", "openai"}, {"apiKey", "sk-1"}, {"baseUrl", server.url()}}, 2);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(slot(seeded.root(), "stt/openai-base"), server.url());
  EXPECT_EQ(slot(seeded.root(), "vela/model-name"), "claude") << "a chosen model stays";
  EXPECT_EQ(first["ok"]["engine"], "claude");
  EXPECT_EQ(first["ok"]["openaiConfigured"], true);
  json snapshot = driver.call("tolva_init", json::object(), 3)["ok"];
  EXPECT_EQ(snapshot["sttMode"], "openai");
  EXPECT_EQ(snapshot["keys"], first["ok"]) << "the start snapshot shows the same keys status";
  EXPECT_EQ(snapshot["engine"], "claude");

  json second = driver.call("tolva_save_api_key", {{"provider", "openai"}, {"apiKey", "sk-2"}, {"validate", false}}, 4);
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  EXPECT_EQ(slot(seeded.root(), "stt/openai-base"), std::nullopt) << "the key would go to the old host";
  EXPECT_EQ(slot(seeded.root(), "stt/openai-key"), "sk-2");
  EXPECT_EQ(slot(seeded.root(), "providers/openai-key"), "sk-2");
  driver.finish();
}

// A slot that cannot be replaced (a folder stands where its file goes) stops the writes: the
// ones before it stay, the ones after it are not made. A key slot's old value is removed before
// its base changes, so a blocked key slot stops the save before its base.
TEST(SaveApiKey, AFailedWriteKeepsTheWritesBeforeIt) {
  ProviderEnv env;
  ScopedEnv keystore_env("TOLVA_KEYSTORE", "test-file");
  struct Case {
    const char* provider;
    const char* blocked;
    std::vector<std::string> written;
    std::vector<std::string> not_written;
  };
  const std::vector<Case> cases = {
      {"kavra", "providers_kavra-base.key", {"providers/tolva-access-base", "providers/tolva-access-key"},
       {"providers/kavra-key", "vela/model-key", "vela/model-name"}},
      {"kavra", "providers_tolva-access-key.key", {}, {"providers/tolva-access-base", "providers/kavra-base"}},
      {"yandex", "providers_yandex-key.key", {}, {"providers/yandex-base", "providers/yandex-folder", "vela/model-base"}},
      {"deepseek", "vela_model-key.key", {"providers/deepseek-key"}, {"vela/model-base", "vela/model-name"}},
      {"openai", "stt_openai-key.key", {}, {"providers/openai-key", "vela/model-name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.blocked);
    tolva::testing::TempWorkspace ws;
    fs::create_directories(ws.root() / ".test-keys" / c.blocked / "x");
    providers::WarmProviderPool pool;
    SaveKeyTarget target{ws.root(), "vela", ws.root() / "personas" / "vela", nullptr, &pool};
    auto saved = save_api_key_sync(target, SaveKeyRequest{c.provider, "sk-1", std::nullopt, false});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().find("sk-1"), std::string::npos);
    for (const std::string& account : c.written) EXPECT_TRUE(slot(ws.root(), account)) << account;
    for (const std::string& account : c.not_written) EXPECT_EQ(slot(ws.root(), account), std::nullopt) << account;
  }
}

// A save stopped at any slot (a kill, or a write that fails there) never leaves a base paired with
// a key that was not saved for it: every pair on disk is the old one, the new one, or has no key.
TEST(SaveApiKey, ASaveStoppedAtAnySlotNeverPairsABaseWithAnotherKey) {
  ProviderEnv env;
  ScopedEnv keystore_env("TOLVA_KEYSTORE", "test-file");
  struct Pair {
    std::string base;
    std::string key;
  };
  const std::vector<Pair> pairs = {{"providers/kavra-base", "providers/kavra-key"},
                                   {"providers/tolva-access-base", "providers/tolva-access-key"},
                                   {"providers/yandex-base", "providers/yandex-key"},
                                   {"vela/model-base", "vela/model-key"},
                                   {"stt/openai-base", "stt/openai-key"},
                                   // The chat's OpenAI route sends this key first, to the speech base.
                                   {"stt/openai-base", "providers/openai-key"}};
  struct Step {
    const char* provider;
    const char* key;
    std::optional<std::string> base;
  };
  // What the root holds before, and the save that is stopped part-way.
  const std::vector<std::pair<Step, Step>> saves = {
      {{"kavra", "sk-old-kavra", "https://old.example/v1"}, {"kavra", "sk-new-kavra", "https://new.example/v1"}},
      {{"kavra", "sk-old-kavra", "https://old.example/v1"}, {"deepseek", "sk-new-deepseek", std::nullopt}},
      {{"yandex", "sk-old-yandex", "https://old.example/api.cloud.yandex.net/v1"}, {"access", "sk-new-access", "https://new.example/v1"}},
      {{"openai", "sk-old-openai", "https://old.example/v1"}, {"openai", "sk-new-openai", std::nullopt}},
      {{"openai", "sk-old-openai", "https://old.example/v1"}, {"openai", "sk-new-openai", "https://new.example/v1"}},
  };
  auto save = [](const fs::path& root, const Step& step) {
    SaveKeyTarget target{root, "vela", root / "personas" / "vela", nullptr, nullptr};
    return save_api_key_sync(target, SaveKeyRequest{step.provider, step.key, step.base, false});
  };
  auto snapshot = [&](const fs::path& root) {
    std::map<std::string, std::optional<std::string>> values;
    for (const std::string& account : kAllSlots) values[account] = slot(root, account);
    return values;
  };
  for (const auto& [before, stopped] : saves) {
    tolva::testing::TempWorkspace reference;
    ASSERT_TRUE(save(reference.root(), before));
    const auto old_values = snapshot(reference.root());
    ASSERT_TRUE(save(reference.root(), stopped));
    const auto new_values = snapshot(reference.root());
    for (const std::string& blocked : kAllSlots) {
      SCOPED_TRACE(std::string(stopped.provider) + " stopped at " + blocked);
      tolva::testing::TempWorkspace ws;
      ASSERT_TRUE(save(ws.root(), before));
      std::string file = blocked;
      std::replace(file.begin(), file.end(), '/', '_');
      const fs::path stop = ws.root() / ".test-keys" / (file + ".key");
      fs::remove(stop);
      fs::create_directories(stop / "x");
      (void)save(ws.root(), stopped);
      // The stopped slot keeps what it held: the save never got past it.
      fs::remove_all(stop);
      if (old_values.at(blocked)) {
        ASSERT_TRUE(keystore::save(ws.root(), blocked, *old_values.at(blocked)));
      }
      const auto now = snapshot(ws.root());
      for (const Pair& pair : pairs) {
        if (!now.at(pair.key)) continue;
        const bool old_pair = now.at(pair.key) == old_values.at(pair.key) && now.at(pair.base) == old_values.at(pair.base);
        const bool new_pair = now.at(pair.key) == new_values.at(pair.key) && now.at(pair.base) == new_values.at(pair.base);
        EXPECT_TRUE(old_pair || new_pair) << pair.key << " = " << *now.at(pair.key) << " with "
                                          << pair.base << " = " << now.at(pair.base).value_or("(none)");
      }
    }
  }
}

// Two saves at once (two buttons of the settings page), both writing the persona's model base and
// key: whichever ends last, its pair is what stays, never one save's key with the other's base.
TEST(SaveApiKey, TwoSavesAtOnceNeverPairABaseWithTheOtherKey) {
  ProviderEnv env;
  ScopedEnv keystore_env("TOLVA_KEYSTORE", "test-file");
  tolva::testing::TempWorkspace ws;
  const SaveKeyTarget target{ws.root(), "vela", ws.root() / "personas" / "vela", nullptr, nullptr};
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::thread first([&] {
      EXPECT_TRUE(save_api_key_sync(target, SaveKeyRequest{"deepseek", "sk-first", "https://first.example/v1", false}));
    });
    EXPECT_TRUE(save_api_key_sync(target, SaveKeyRequest{"yandex", "sk-second", "https://second.example/v1", false}));
    first.join();
    const std::optional<std::string> base = slot(ws.root(), "vela/model-base");
    const std::optional<std::string> key = slot(ws.root(), "vela/model-key");
    const bool first_pair = base == "https://first.example/v1" && key == "sk-first";
    const bool second_pair = base == "https://second.example/v1" && key == "sk-second";
    ASSERT_TRUE(first_pair || second_pair) << "vela/model-key = " << key.value_or("(none)")
                                           << " with vela/model-base = " << base.value_or("(none)");
  }
}

// A start sweeps what killed key saves left: the temporary files, each holding a whole key.
TEST(SaveApiKey, AStartRemovesTheTemporariesOfKilledSaves) {
  ProviderEnv env;
  SeededRoot seeded;
  const fs::path stale = seeded.root() / ".test-keys" / ".providers_kavra-key.key.tmp-Q1w2E3";
  fs::create_directories(stale.parent_path());
  {
    std::ofstream(stale) << "sk-LEAKED-by-a-kill";
  }
  DriverProcess driver(seeded.root());
  EXPECT_TRUE(driver.call("tolva_init", json::object(), 1).contains("ok"));
  EXPECT_FALSE(fs::exists(stale));
  driver.finish();
}

// Redirects are answers, never followed: the key is not carried to a second host.
TEST(SaveApiKey, ARedirectIsAnAnswerAndIsNotFollowed) {
  ProviderEnv env;
  ScopedEnv keystore_env("TOLVA_KEYSTORE", "test-file");
  FakeHttpServer elsewhere;
  elsewhere.reply("GET", "/v1/models", tolva::testing::Reply::json(200, "{}"));
  FakeHttpServer server;
  auto redirect = tolva::testing::Reply::json(302, "");
  redirect.headers.push_back({"Location", elsewhere.url() + "/v1/models"});
  server.reply("GET", "/v1/models", redirect);
  tolva::testing::TempWorkspace ws;
  SaveKeyTarget target{ws.root(), "vela", ws.root() / "personas" / "vela", nullptr, nullptr};
  auto saved = save_api_key_sync(target, SaveKeyRequest{"kavra", "sk-1", server.url(), true});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "сервер проверки ключа вернул код 302");
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_EQ(slot(ws.root(), "providers/kavra-key"), std::nullopt);
}

// The status decides, as soon as it is in: a body that stalls after the head changes nothing.
TEST(SaveApiKey, AServerThatStallsAfterItsHeadIsJudgedByItsStatus) {
  ProviderEnv env;
  ScopedEnv keystore_env("TOLVA_KEYSTORE", "test-file");
  FakeHttpServer server;
  auto never = std::make_shared<tolva::testing::Gate>();
  server.reply("GET", "/ok/v1/models", tolva::testing::Reply::json(200, "").then_after(never, "{}"));
  server.reply("GET", "/no/v1/models", tolva::testing::Reply::json(401, "").then_after(never, "{}"));
  tolva::testing::TempWorkspace ws;
  SaveKeyTarget target{ws.root(), "vela", ws.root() / "personas" / "vela", nullptr, nullptr};

  const auto started = std::chrono::steady_clock::now();
  auto refused = save_api_key_sync(target, SaveKeyRequest{"kavra", "sk-1", server.url() + "/no/v1", true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kKeyRejected);
  EXPECT_EQ(slot(ws.root(), "providers/kavra-key"), std::nullopt);
  auto accepted = save_api_key_sync(target, SaveKeyRequest{"kavra", "sk-2", server.url() + "/ok/v1", true});
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(slot(ws.root(), "providers/kavra-key"), "sk-2");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "neither waited for its body";
  never->open();
}

// The quit ends a key check that the model server holds, as it ends the model's turns, instead
// of holding the program's end (with the memory unsealed and a restart refused) for the check's
// 10 s. The check fails as one without an answer, and nothing is written.
TEST(SaveApiKey, TheQuitEndsAHeldKeyCheck) {
  ProviderEnv env;
  FakeHttpServer server;
  auto held = std::make_shared<tolva::testing::Gate>();
  server.handle("GET", "/v1/models", [held](const RecordedRequest&) {
    held->wait(std::chrono::milliseconds(5000));  // the answer, head and all, comes only once the test lets it
    return tolva::testing::Reply::json(200, "{}");
  });
  SeededRoot seeded;
  DriverProcess driver(seeded.root());
  driver.send({{"id", 1},
               {"cmd", "tolva_save_api_key"},
               {"args", {{"provider", "kavra"}, {"apiKey", "sk-held"}, {"baseUrl", server.url()}}}});
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
  std::vector<json> rest;
  EXPECT_EQ(driver.finish_with_code(&rest), 0);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(),
            (json{{"err", "не удалось подключиться к серверу проверки ключа (" + server.url() + "): request cancelled"},
                  {"id", 1}}));
  held->open();
  expect_slots(seeded.root(), {});
}

// The Authorization forms of a Yandex base and the project header, in-process.
TEST(SaveApiKey, YandexAuthorizationFormsAndFolder) {
  ProviderEnv env;
  ScopedEnv keystore_env("TOLVA_KEYSTORE", "test-file");
  FakeHttpServer server;
  const std::string base = server.url() + "/" + std::string(providers::kYandexApiHost) + "/v1/";
  server.reply("GET", "/api.cloud.yandex.net/v1/models", tolva::testing::Reply::json(200, "{}"));
  struct Case {
    const char* key;
    const char* authorization;
    const char* folder_env;
    const char* project;
  };
  const std::vector<Case> cases = {
      {"AQVN-plain", "Api-Key AQVN-plain", nullptr, "b1gtolvadefault00000"},
      {"t1.iam-token", "Bearer t1.iam-token", " f-custom ", "f-custom"},
      {"Api-Key AQVN", "Api-Key AQVN", "  ", "b1gtolvadefault00000"},
      {"Bearer t2", "Bearer t2", nullptr, "b1gtolvadefault00000"},
      {"api-key lower", "Api-Key api-key lower", nullptr, "b1gtolvadefault00000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ScopedEnv folder("YANDEX_FOLDER_ID", c.folder_env);
    tolva::testing::TempWorkspace ws;
    SaveKeyTarget target{ws.root(), "vela", ws.root() / "personas" / "vela", nullptr, nullptr};
    auto saved = save_api_key_sync(target, SaveKeyRequest{"yandex", c.key, base, true});
    ASSERT_TRUE(saved) << saved.error();
    const RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.header("Authorization"), c.authorization);
    EXPECT_EQ(request.header("OpenAI-Project"), c.project);
    std::vector<std::string> ours;
    for (const std::string& name : request.header_names()) {
      if (name == "Authorization" || name == "X-Kavra-Client-Version" || name == "OpenAI-Project") ours.push_back(name);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Authorization", "X-Kavra-Client-Version", "OpenAI-Project"}));
    EXPECT_EQ(slot(ws.root(), "providers/yandex-folder"), "b1gtolvadefault00000") << "the writes keep the built-in folder";
    EXPECT_EQ(slot(ws.root(), "providers/yandex-base"), base) << "stored as given";
  }
  EXPECT_EQ(key_check_address("https://h/v1/"), "https://h/v1/models");
  EXPECT_EQ(key_check_address(" https://h// "), "https://h/v1/models");
  EXPECT_EQ(key_check_address("https://h/api"), "https://h/api/v1/models");
}

}  // namespace
}  // namespace tolva::shell
