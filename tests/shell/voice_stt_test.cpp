// Speech recognition through tolva-command-driver against a loopback transcription endpoint:
// the recognition mode setting, the audio as sent (Base64 in any line layout, raw PCM wrapped as
// WAV only for an "lpcm" type, the multipart body byte for byte with the vocabulary prompt), the
// chain of models and retries, the prompt-echo rule and the answer's failures.
#include <gtest/gtest.h>

#include <fstream>

#include "app/speech_recognition.h"
#include "app/stt_request.h"
#include "common/base64.h"
#include "common/unicode.h"
#include "keystore/keystore.h"
#include "shell_fixture.h"
#include "voice_fixture.h"

namespace tolva::shell {
namespace {

using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;
using testing::VoiceEnv;
using tolva::testing::FakeHttpServer;
using tolva::testing::RecordedRequest;
using tolva::testing::Reply;
using tolva::testing::ScopedEnv;

constexpr std::string_view kPath = "/v1/audio/transcriptions";

// The members are built in order before the constructor's body runs: the environment is cleared
// first, and the server is listening by the time its address is saved as the base. Tests that need
// another base or no key change the keystore before they start a driver.
class VoiceSttTest : public ::testing::Test {
 protected:
  VoiceSttTest() {
    save("stt/openai-key", "sk-stt-slot");
    save("stt/openai-base", server_.url());
  }
  // A separate void function because a fatal assertion returns from where it stands and cannot be
  // used in a constructor. A failure here ends only this helper, not the test that called it.
  void save(std::string_view account, std::string_view value) {
    ASSERT_TRUE(keystore::save(seeded_.root(), account, value));
  }
  void write_vocabulary(std::string_view text) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // driver reads it. Binary mode keeps the line ends as the test wrote them.
    std::ofstream(seeded_.root() / "stt-vocabulary.txt", std::ios::binary) << text;
  }
  // A driver in the cloud mode.
  std::unique_ptr<DriverProcess> driver() {
    // Set before the process is created and gone when this function returns: the driver has to
    // take the mode from its environment at its start.
    ScopedEnv mode("TOLVA_STT_MODE", "openai");
    return std::make_unique<DriverProcess>(seeded_.root());
  }
  json stt(DriverProcess& d, const std::string& audio_b64, const std::string& mime, int id = 1) {
    json answer = d.call("tolva_stt", {{"audioB64", audio_b64}, {"mime", mime}}, id);
    // Without the id the rest can be compared as a whole object, so an unexpected extra key fails
    // the test too.
    answer.erase("id");
    return answer;
  }

  VoiceEnv env_;
  SeededRoot seeded_;
  FakeHttpServer server_;
};

TEST_F(VoiceSttTest, ModeSettingKeepsTheOldModeOnAnUnknownText) {
  server_.reply("POST", std::string(kPath), Reply::json(200, R"({"text":"облако"})"));
  // Starts in the other mode, so the cloud answer further down can only come from the setting made
  // by the first command.
  ScopedEnv mode("TOLVA_STT_MODE", "local");
  DriverProcess d(seeded_.root());
  EXPECT_EQ(d.call("tolva_set_stt_mode", {{"mode", " openai "}}, 1)["ok"], "openai");
  // Surrounding spaces are forgiven but letter case is not, and the refusal quotes the text it was
  // given.
  EXPECT_EQ(d.call("tolva_set_stt_mode", {{"mode", "OpenAI"}}, 2)["err"],
            "неизвестный режим STT: OpenAI (допустимы local или openai)");
  EXPECT_EQ(stt(d, b64_encode(testing::pcm_bytes(2000)), "audio/wav", 3), json({{"ok", "облако"}}))
      << "the mode is still openai";
  // "local-only" is accepted as another spelling, and the answer gives the mode's plain name,
  // "local".
  EXPECT_EQ(d.call("tolva_set_stt_mode", {{"mode", "  local-only "}}, 4)["ok"], "local");
  EXPECT_EQ(d.call("tolva_set_stt_mode", {{"mode", "local"}}, 5)["ok"], "local");
  d.finish();
}

// The whole body as the endpoint reads it: the file part with the audio (here PCM given a WAV
// header), model, language and the prompt of the vocabulary file, cut to 480 characters.
TEST_F(VoiceSttTest, MultipartBodyByteForByte) {
  server_.reply("POST", std::string(kPath), Reply::json(200, R"({"text":"  привет мир \n"})"));
  std::string long_line;
  // The letter takes two bytes in UTF-8, so a cut at 480 bytes instead of 480 characters would
  // give a visibly shorter prompt.
  for (int i = 0; i < 600; ++i) long_line += "ж";
  write_vocabulary("# словарь\n\n  Толва  \r\n#скрыто\nВела\n" + long_line + "\n");
  const std::string pcm = testing::pcm_bytes(1600);
  auto d = driver();
  EXPECT_EQ(stt(*d, b64_encode(pcm), "audio/lpcm;rate=16000"), json({{"ok", "привет мир"}}));
  d->finish();

  ASSERT_EQ(server_.request_count(), 1u);
  const RecordedRequest request = server_.requests()[0];
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-stt-slot");
  auto boundary = testing::multipart_boundary(request);
  ASSERT_TRUE(boundary);
  // "----TolvaSttBoundary" is 20 characters; the 32 after it must be lower-case hexadecimal
  // digits.
  ASSERT_EQ(boundary->size(), 20u + 32u);
  EXPECT_TRUE(boundary->starts_with("----TolvaSttBoundary"));
  EXPECT_EQ(boundary->find_first_not_of("0123456789abcdef", 20), std::string::npos);
  // "Толва, Вела, " takes 13 characters (5 + 2 + 4 + 2), which leaves 467 of the 480 for the long
  // line. The limit applies to the joined prompt, not to each line.
  const std::string prompt = "Толва, Вела, " + std::string(utf8::prefix(long_line, 480 - 13));
  ASSERT_EQ(utf8::length(prompt), 480u);
  const std::string& b = *boundary;
  // The boundary is not fixed, so the expected body is built around the one the request named.
  // Comparing the whole string also pins the order of the parts, the CRLF line ends and the
  // closing "--".
  const std::string expected = "--" + b + "\r\n" +
                               "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n" +
                               "Content-Type: audio/wav\r\n\r\n" + wrap_lpcm16k_wav(pcm) + "\r\n" +  //
                               "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\ngpt-transcribe\r\n" +
                               "--" + b + "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nru\r\n" +
                               "--" + b + "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n" + prompt + "\r\n" +
                               "--" + b + "--\r\n";
  EXPECT_EQ(request.body, expected);
}

// How the audio arrives: only a lower-case "lpcm" in the type wraps it; Base64 broken into
// lines decodes as one line; under 1600 bytes nothing is sent; a foreign character (a data-URL
// header) sends nothing.
TEST_F(VoiceSttTest, AudioDecodingAndWrapping) {
  server_.reply("POST", std::string(kPath), Reply::json(200, R"({"text":"ок"})"));
  const std::string audio = testing::pcm_bytes(1700);
  std::string b64 = b64_encode(audio);
  std::string in_lines;
  // 1700 bytes make 2268 Base64 characters, so this gives 30 lines, the last one shorter and also
  // ended by CRLF.
  for (size_t i = 0; i < b64.size(); i += 76) in_lines += b64.substr(i, 76) + "\r\n";
  // The pair of 1599 and 1600 bytes marks the shortest audio that is sent. Too little audio is
  // answered with an empty text, bad Base64 with an error, and neither makes a request. The
  // upper-case type goes out unwrapped, yet its part is still labelled audio.wav and audio/wav.
  struct Case {
    std::string b64;
    std::string mime;
    json answer;
    std::optional<std::string> file;  // the file part sent; none: no request
  } cases[] = {
      {b64, "audio/lpcm;rate=16000", {{"ok", "ок"}}, wrap_lpcm16k_wav(audio)},
      {b64, "audio/LPCM;rate=16000", {{"ok", "ок"}}, audio},
      {in_lines, "audio/wav", {{"ok", "ок"}}, audio},
      {b64_encode(testing::pcm_bytes(1599)), "audio/wav", {{"ok", ""}}, std::nullopt},
      {b64_encode(testing::pcm_bytes(1600)), "audio/wav", {{"ok", "ок"}}, testing::pcm_bytes(1600)},
      {"data:audio/wav;base64," + b64, "audio/wav", {{"err", "некорректные данные base64"}}, std::nullopt},
  };
  auto d = driver();
  int id = 0;
  for (const Case& c : cases) {
    // The server is shared by all cases, so each one checks how far the count moved and not the
    // total.
    const size_t before = server_.request_count();
    EXPECT_EQ(stt(*d, c.b64, c.mime, ++id), c.answer) << c.mime << " #" << id;
    if (!c.file) {
      EXPECT_EQ(server_.request_count(), before) << "#" << id;
      continue;
    }
    ASSERT_EQ(server_.request_count(), before + 1) << "#" << id;
    auto fields = testing::multipart_fields(server_.requests().back());
    ASSERT_FALSE(fields.empty()) << "#" << id;
    EXPECT_EQ(fields[0].name, "file");
    EXPECT_EQ(fields[0].filename, "audio.wav");
    EXPECT_EQ(fields[0].content_type, "audio/wav");
    EXPECT_EQ(fields[0].value, *c.file) << "#" << id;
    EXPECT_EQ(testing::multipart_value(server_.requests().back(), "prompt"), std::nullopt) << "no vocabulary file";
  }
  d->finish();
}

// The chain of requests, answered by model and by whether the prompt came along.
TEST_F(VoiceSttTest, ModelFallbackChain) {
  struct Call {
    std::string model;
    bool prompt;
    // Lets the recorded chain be compared with the expected one as whole vectors.
    bool operator==(const Call&) const = default;
  };
  // The number of expected calls matters as much as their content: one request too many fails a
  // case just as a missing one does.
  struct Case {
    std::string name;
    const char* primary;  // TOLVA_STT_MODEL; nullptr: unset
    bool vocabulary;
    // The answer to a call, by position in the chain.
    std::vector<Reply> replies;
    std::vector<Call> calls;
    json answer;
  };
  const std::string ok_body = R"({"text":"готово"})";
  // A 503, 429 or 500, or no answer at all, to the first call goes straight to whisper-1. A 400 or
  // 404 is first retried on the same model without the prompt, if there was one; the fallback
  // follows only if the refusal's text contains "model" in any letter case. In the third case "x"
  // drops the prompt, "Unknown MODEL" moves to whisper-1, and its refusal drops the prompt again.
  // After a 503 the fallback still has the prompt, and its refusal returns to the primary without
  // one. When the chain ends in a refusal, the error carries the last status and not the body.
  std::vector<Case> cases = {
      {"overloaded primary, refused fallback, primary without prompt",
       nullptr, true, {Reply::json(503, "{}"), Reply::json(400, "bad prompt"), Reply::json(200, ok_body)},
       {{"gpt-transcribe", true}, {"whisper-1", true}, {"gpt-transcribe", false}}, {{"ok", "готово"}}},
      {"fallback primary refused everywhere: never the body, one call without prompt",
       "whisper-1", true, {Reply::json(404, "model not found"), Reply::json(404, "model not found")},
       {{"whisper-1", true}, {"whisper-1", false}}, {{"err", "распознавание OpenAI: HTTP 404"}}},
      {"a refusal naming the model goes over to the fallback, then without prompt",
       nullptr, true, {Reply::json(400, "x"), Reply::json(400, "Unknown MODEL"), Reply::json(400, "?"), Reply::json(200, ok_body)},
       {{"gpt-transcribe", true}, {"gpt-transcribe", false}, {"whisper-1", true}, {"whisper-1", false}}, {{"ok", "готово"}}},
      {"a refusal without the word ends the chain",
       " custom-model ", true, {Reply::json(400, "bad audio"), Reply::json(404, "gone")},
       {{"custom-model", true}, {"custom-model", false}}, {{"err", "распознавание OpenAI: HTTP 404"}}},
      {"no prompt: no call without it",
       nullptr, false, {Reply::json(404, "model"), Reply::json(400, "model")},
       {{"gpt-transcribe", false}, {"whisper-1", false}}, {{"err", "распознавание OpenAI: HTTP 400"}}},
      {"a first call without an answer goes to the fallback",
       nullptr, false, {Reply::text(200, "").then("{").cut(), Reply::json(200, ok_body)},
       {{"gpt-transcribe", false}, {"whisper-1", false}}, {{"ok", "готово"}}},
      {"a later call without an answer ends the recognition",
       nullptr, false, {Reply::json(500, "{}"), Reply::text(200, "").then("{").cut()},
       {{"gpt-transcribe", false}, {"whisper-1", false}},
       {{"err", "Не удалось связаться с сервером распознавания речи (таймаут сети) — попробуйте ещё раз"}}},
      {"429 and 408 retry too; 200 with a number for text is empty",
       nullptr, false, {Reply::json(429, "{}"), Reply::json(200, R"({"text":5})")},
       {{"gpt-transcribe", false}, {"whisper-1", false}}, {{"ok", ""}}},
      {"200 that is not JSON", nullptr, false, {Reply::text(200, "<html>")}, {{"gpt-transcribe", false}},
       {{"err", "ответ STT: expected value at line 1 column 1"}}},
  };
  int id = 0;
  for (Case& c : cases) {
    // A new server for each case, so its request list is exactly this case's chain. Its address
    // must be saved before the driver below is started.
    FakeHttpServer server;
    server.replies("POST", std::string(kPath), c.replies);
    save("stt/openai-base", server.url());
    // Clears what an earlier case wrote; removing a file that does not exist is no error here.
    std::filesystem::remove(seeded_.root() / "stt-vocabulary.txt");
    if (c.vocabulary) write_vocabulary("Толва\n");
    // Has to be in place before driver() starts the process. A null value leaves the variable
    // unset, which selects gpt-transcribe as the primary.
    ScopedEnv model("TOLVA_STT_MODEL", c.primary);
    auto d = driver();
    EXPECT_EQ(stt(*d, b64_encode(testing::pcm_bytes(1800)), "audio/wav", ++id), c.answer) << c.name;
    d->finish();
    std::vector<Call> calls;
    for (const RecordedRequest& r : server.requests()) {
      // A request without a model is recorded as "?", so it shows up as a mismatch instead of
      // stopping the test.
      calls.push_back({testing::multipart_value(r, "model").value_or("?"), testing::multipart_value(r, "prompt").has_value()});
    }
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// A transcript made of the prompt's words is dropped only when it reads like a list (three
// commas or more).
TEST_F(VoiceSttTest, PromptEchoIsDropped) {
  write_vocabulary("Альфа\nбета\nгамма\nдельта\n");
  // Commas are counted, not items: "Альфа, бета,, гамма" has three words but three commas and is
  // dropped, while the same words with two commas are kept. A list with one word from outside the
  // vocabulary is kept as well.
  struct Case {
    std::string text;
    std::string transcript;
  } cases[] = {
      {"альфа, бета, гамма, дельта", ""},
      {"Альфа, бета,, гамма", ""},
      {"альфа, бета, гамма", "альфа, бета, гамма"},
      {"альфа, бета, омега, дельта", "альфа, бета, омега, дельта"},
  };
  auto d = driver();
  int id = 0;
  for (const Case& c : cases) {
    // Set just before the call, because one driver serves all the cases and each needs its own
    // transcript.
    server_.reply("POST", std::string(kPath), Reply::json(200, json{{"text", c.text}}.dump()));
    EXPECT_EQ(stt(*d, b64_encode(testing::pcm_bytes(1700)), "audio/wav", ++id), json({{"ok", c.transcript}})) << c.text;
  }
  d->finish();
}

// The quit ends a recognition the endpoint holds, the fallback model's call included, instead of
// holding the program's end for each call's 18 s.
TEST_F(VoiceSttTest, TheQuitEndsAHeldRecognition) {
  // Shared with the handler, which holds its own reference, so the gate exists for as long as the
  // handler may wait on it.
  auto held = std::make_shared<tolva::testing::Gate>();
  server_.handle("POST", std::string(kPath), [held](const RecordedRequest&) {
    held->wait(std::chrono::milliseconds(5000));  // the answer comes only once the test lets it
    return Reply::json(200, R"({"text":"поздно"})");
  });
  auto d = driver();
  // Sent without waiting for the answer, since the quit has to arrive while this command is still
  // open.
  d->send({{"id", 1}, {"cmd", "tolva_stt"}, {"args", {{"audioB64", b64_encode(testing::pcm_bytes(1700))}, {"mime", "audio/wav"}}}});
  // Only once the endpoint has the request is the recognition really being held; quitting earlier
  // would test something else.
  ASSERT_TRUE(server_.wait_for_requests(1, std::chrono::seconds(10)));
  std::vector<json> rest;
  EXPECT_EQ(d->finish_with_code(&rest), 0);
  ASSERT_FALSE(rest.empty());
  // The open command is still answered under its own id before the program ends with code 0. The
  // text is the one for a lost connection, which shows that the held reply was not used.
  EXPECT_EQ(rest.back(),
            (json{{"err", "Не удалось связаться с сервером распознавания речи (таймаут сети) — попробуйте ещё раз"}, {"id", 1}}));
  // Releases the waiting handler so the server's shutdown need not sit out the rest of its 5 s.
  held->open();
}

TEST_F(VoiceSttTest, KeyAndBaseFailuresSendNothing) {
  // Replaces the loopback address from the constructor. Plain http to another host is refused
  // before anything is sent, although a key is present.
  save("stt/openai-base", "http://stt.example.com/v1");
  {
    auto d = driver();
    EXPECT_EQ(stt(*d, b64_encode(testing::pcm_bytes(1700)), "audio/wav"),
              json({{"err", "распознавание OpenAI: Небезопасный адрес сервера: требуется HTTPS (http разрешён только для localhost)"}}));
    d->finish();
  }
  // The unusable base stays in place, so the error about the key also shows that the key is looked
  // up before the address is judged. VoiceEnv has cleared the speech variables, so the environment
  // offers no key either.
  ASSERT_TRUE(keystore::remove(seeded_.root(), "stt/openai-key"));
  {
    auto d = driver();
    EXPECT_EQ(stt(*d, b64_encode(testing::pcm_bytes(1700)), "audio/wav"),
              json({{"err", "ключ OpenAI не найден (TOLVA keystore stt/openai-key или OPENAI_API_KEY)"}}));
    d->finish();
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace tolva::shell
