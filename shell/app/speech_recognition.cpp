// The two recognisers and the cloud's chain of retries.
#include "app/speech_recognition.h"

#include <chrono>

#include "app/key_presence.h"
#include "app/stt_request.h"
#include "common/base64.h"
#include "common/crypto.h"
#include "common/environment.h"
#include "common/http_client.h"
#include "common/json_reader.h"
#include "common/unicode.h"
#include "common/url_check.h"

namespace tolva::shell {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoSttKey = "ключ OpenAI не найден (TOLVA keystore stt/openai-key или OPENAI_API_KEY)";
// Answers longer than these caps are cut, not refused. A cut JSON object no longer parses, so an
// oversized answer surfaces as a parse failure in the callers.
constexpr size_t kLocalBodyCap = 256 * 1024;
constexpr size_t kCloudBodyCap = 1024 * 1024;

http::Options recogniser_options(std::chrono::milliseconds connect, std::chrono::milliseconds read,
                                 std::chrono::milliseconds whole, size_t body_cap, std::stop_token stop) {
  http::Options options;
  options.stop = std::move(stop);
  options.connect_timeout = connect;
  options.idle_timeout = read;
  options.total_timeout = whole;
  // Lets an HTTP error come back as a response with its status and body, which the retry chain
  // needs to choose its next step.
  options.accept_error_status = true;
  options.max_body_bytes = body_cap;
  options.truncate_body = true;
  return options;
}

// Takes the bearer by value so that it owns a copy it can wipe after sending. Without a bearer no
// Authorization header is sent, as for the local recogniser.
Result<http::Response> post_multipart(std::string url, const MultipartBody& body, std::optional<std::string> bearer,
                                      const http::Options& options) {
  http::Request request{"POST", std::move(url), {}, body.body};
  // Has to be the first header pushed: the wipe below finds it through front().
  if (bearer) request.headers.push_back({"Authorization", "Bearer " + *bearer});
  request.headers.push_back({"Content-Type", body.content_type});
  auto response = http::send(request, options);
  // Runs whether or not the request succeeded, since the response is returned only afterwards.
  if (bearer) {
    secure_wipe(*bearer);
    secure_wipe(request.headers.front().value);
  }
  return response;
}

// The member "text" of a JSON object, when it is a string.
std::optional<std::string> text_member(const jsonio::Node& answer) {
  // Nothing and an empty text are different answers: {"text":"  "} gives an empty string, while a
  // missing member or a number gives nullopt. The local path treats nullopt as a failure, the
  // cloud path as an empty transcript.
  if (answer.kind != jsonio::Kind::object) return std::nullopt;
  const jsonio::Node* text = answer.find("text");
  if (text == nullptr || text->kind != jsonio::Kind::string) return std::nullopt;
  return std::string(uni::trim(text->text));
}

Result<std::string> transcribe_local(std::string_view wav, std::stop_token stop) {
  TOLVA_TRY_ASSIGN(const MultipartBody body, build_stt_multipart_body(wav, "gigaam", ""));
  // A missing local service must fail fast: 1 s to connect, 2 s per read, 3 s in all.
  auto response = post_multipart(std::string(kLocalSttUrl), body, std::nullopt,
                                 recogniser_options(1000ms, 2000ms, 3000ms, kLocalBodyCap, std::move(stop)));
  // From here on no answer, another status, bad JSON and a missing text all end in the same
  // message; only a failure to build the body keeps its own error.
  if (!response || response->status != 200) return fail(std::string(kLocalSttUnavailable));
  auto answer = jsonio::parse(response->body);
  if (!answer) return fail(std::string(kLocalSttUnavailable));
  auto text = text_member(*answer);
  if (!text) return fail(std::string(kLocalSttUnavailable));
  return std::move(*text);
}

// For example 429 or 503 asks for another model, while 400 and 404 count as refusals of the
// request itself. A 401 is in neither group, so the chain returns it without another call.
bool is_retryable(long status) { return status == 408 || status == 429 || status >= 500; }
bool is_refusal(long status) { return status == 400 || status == 404; }

// The chain of requests: the fallback model after a failed or overloaded first call, the
// primary model without the prompt after a refusal, the fallback model again when the refusal
// names the model. Any call after the first that gets no answer ends the chain with its error.
Result<SttAnswer> run_stt_chain(std::string_view wav, std::string_view key, std::string_view prompt,
                                std::string_view base, const std::stop_token& stop) {
  const std::string primary = primary_stt_model();
  // The optional prompt is the one thing besides the model that varies between calls; audio, key,
  // base and stop token stay the same.
  auto call = [&](std::string_view model, bool with_prompt) {
    return call_openai_stt(wav, key, with_prompt ? prompt : "", model, base, stop);
  };
  auto current = call(primary, true);
  // The only place where a call without any answer is forgiven. When the configured primary model
  // is the fallback itself, this amounts to one plain repeat.
  if (!current || is_retryable(current->status)) current = call(kFallbackSttModel, true);
  TOLVA_TRY(current);
  // An empty prompt skips this step, because the request would be the same as one with the prompt.
  // The primary is asked here even if the refusal came from the fallback model.
  if (is_refusal(current->status) && !prompt.empty()) {
    current = call(primary, false);
    TOLVA_TRY(current);
  }
  // Lower-casing lets "Model" in the error body match too. The longest run is five requests:
  // primary 503, fallback 400, primary without prompt 400 naming the model, fallback 400, fallback
  // without prompt. At 18 s each, that is up to 90 s.
  if (is_refusal(current->status) && primary != kFallbackSttModel &&
      uni::to_lower(current->body).find("model") != std::string::npos) {
    current = call(kFallbackSttModel, true);
    TOLVA_TRY(current);
    if (current->status == 400 && !prompt.empty()) {
      current = call(kFallbackSttModel, false);
      TOLVA_TRY(current);
    }
  }
  // The last answer may still carry an error status; judging it is left to transcribe_cloud.
  return current;
}

Result<std::string> transcribe_cloud(std::string_view wav, const std::optional<fs::path>& root,
                                     const std::stop_token& stop) {
  auto key = resolve_openai_key(root);
  if (!key) return fail(std::string(kNoSttKey));
  const std::string base = openai_base_url(root);
  // The base address can be configured, so it is checked before the key goes into any request.
  // This early return has to wipe the key itself.
  if (auto allowed = net::check_secret_destination(base); !allowed) {
    secure_wipe(*key);
    return fail("распознавание OpenAI: " + allowed.error());
  }
  const std::string prompt = read_vocabulary_prompt(root);
  auto answer = run_stt_chain(wav, *key, prompt, base, stop);
  // Wiped before the macro below, which may return at once with the chain's error.
  secure_wipe(*key);
  TOLVA_TRY(answer);
  if (answer->status != 200) return fail("распознавание OpenAI: HTTP " + std::to_string(answer->status));
  auto parsed = jsonio::parse(answer->body);
  if (!parsed) return fail("ответ STT: " + parsed.error());
  // An answer that is valid JSON but has no text counts as silence here, not as an error.
  std::string transcript = text_member(*parsed).value_or("");
  // A transcript that merely repeats the vocabulary prompt is not the user's speech, so it becomes
  // a successful empty result.
  if (is_prompt_echo(transcript, prompt)) transcript.clear();
  return transcript;
}

}  // namespace

std::string primary_stt_model() {
  auto model = env_text("TOLVA_STT_MODEL");
  if (!model || uni::is_blank(*model)) return "gpt-transcribe";
  return std::string(uni::trim(*model));
}

Result<SttAnswer> call_openai_stt(std::string_view wav, std::string_view key, std::string_view prompt,
                                  std::string_view model, std::string_view base, std::stop_token stop) {
  TOLVA_TRY_ASSIGN(const MultipartBody body, build_stt_multipart_body(wav, model, prompt));
  // Passes a fresh copy of the key: post_multipart wipes what it is given, and the chain needs the
  // caller's key again for its next call.
  auto response = post_multipart(std::string(base) + "/audio/transcriptions", body, std::string(key),
                                 recogniser_options(5000ms, 12000ms, 18000ms, kCloudBodyCap, std::move(stop)));
  if (!response) return fail(std::string(kSttNetworkFailure));
  // Any HTTP status counts as an answer. Decoding makes the body valid UTF-8 before it is searched
  // and parsed.
  return SttAnswer{response->status, utf8::decode_lossy(response->body)};
}

Result<std::string> transcribe_wav_bytes(std::string_view wav, std::string_view mode,
                                         const std::optional<fs::path>& root, std::stop_token stop) {
  // Applied before the mode is looked at, so short audio succeeds with an empty text even without
  // a key or a running local service. The size is that of the whole file, header included.
  if (wav.size() < kMinSpeechBytes) return std::string();
  // The token is lent rather than moved, since one cloud recognition may start several requests
  // with it.
  if (mode == "openai") return transcribe_cloud(wav, root, stop);
  return transcribe_local(wav, std::move(stop));
}

Result<std::string> recognize_speech(std::string_view audio_b64, std::string_view mime, std::string_view mode,
                                     const std::optional<fs::path>& root, std::stop_token stop) {
  TOLVA_TRY_ASSIGN(std::string audio, b64_decode(audio_b64));
  // Raw samples carry no header describing their format, so they are wrapped first; other audio is
  // passed on as decoded.
  if (mime.find("lpcm") != std::string_view::npos) audio = wrap_lpcm16k_wav(audio);
  return transcribe_wav_bytes(audio, mode, root, std::move(stop));
}

}  // namespace tolva::shell
