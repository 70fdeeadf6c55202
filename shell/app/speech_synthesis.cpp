// Speech synthesis: the voice tables, the speech cache's keys and the cloud request.
#include "app/speech_synthesis.h"

#include <charconv>
#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/key_presence.h"
#include "app/tts_cache.h"
#include "common/base64.h"
#include "common/crypto.h"
#include "common/environment.h"
#include "common/http_client.h"
#include "common/unicode.h"
#include "common/url_check.h"

namespace tolva::shell {

namespace {

using namespace std::chrono_literals;

// These texts go into the request and into the cache key, so rewording one makes earlier
// recordings of its voices unreachable and they are synthesised anew.
constexpr std::string_view kFemale = "Женский голос, живой и деловой. Уверенно, по делу, тёплый тон без сюсюканья.";
constexpr std::string_view kSoft =
    "Говори мягко и нежно, тепло и заботливо, с естественным темпом и короткими паузами.";
constexpr std::string_view kNarrator = "Мужской голос, спокойный рассказчик. Ровный темп, внятно, без нажима.";
constexpr std::string_view kButler =
    "Спокойный сдержанный тон британского дворецкого. Сухая ирония, никакой наигранности, неторопливо и негромко.";
constexpr std::string_view kEngineer =
    "Спокойный уверенный мужской голос инженера. Кратко, по делу, без наигранности; ровный темп.";

constexpr int kMashaRate = 195;
constexpr auto kSpeechTimeLimit = 45s;

// Unset and blank are treated alike, so an empty variable leaves the default setting in place.
std::optional<std::string> env_trimmed_non_blank(const char* name) {
  auto value = env_text(name);
  if (!value || uni::is_blank(*value)) return std::nullopt;
  return std::string(uni::trim(*value));
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

// The table lookups compare exactly, so a setting such as " Marin " must become "marin" first.
std::string normalize_voice(std::string_view setting) { return uni::to_lower(uni::trim(setting)); }

// Expects the output of normalize_voice: "Masha" as typed would not match and would be sent on to
// the cloud path.
bool is_system_voice(std::string_view normalized) {
  return normalized == "yuri" || normalized == "jane" || normalized == "masha" || normalized == "alena" ||
         normalized == "local" || normalized.starts_with("say:");
}

SayRequest system_voice_request(std::string_view setting, std::string text) {
  const std::string voice = normalize_voice(setting);
  SayRequest request;
  // Only "yuri" gets its own voice; the other system names, including any "say:" setting, are
  // spoken by milena, with "masha" differing by its rate.
  request.voice = voice == "yuri" ? SystemVoice::yuri : SystemVoice::milena;
  if (voice == "masha") request.rate = kMashaRate;
  request.text = std::move(text);
  return request;
}

// Returns the voice actually used, which may differ from the setting. Cache key and request are
// both built from this result, so they cannot disagree.
CloudVoice cloud_voice(std::string_view setting) {
  const std::string voice = normalize_voice(setting);
  if (voice == "marin") return {voice, 1.1, kFemale};
  if (voice == "cedar") return {voice, 1.1, kEngineer};
  if (voice == "fable") return {voice, 1.1, kNarrator};
  for (std::string_view soft : {"coral", "alloy", "verse", "shimmer", "nova", "sage"}) {
    if (voice == soft) return {voice, 1.0, kSoft};
  }
  if (voice == "onyx") return {voice, 1.15, kButler};
  // No instructions at all, as opposed to empty ones: the request then leaves the member out.
  if (voice == "echo" || voice == "ballad" || voice == "ash") return {voice, 1.0, std::nullopt};
  // An unknown or empty setting falls back to marin, so a mistyped name is still spoken and never
  // reaches the service.
  return {"marin", 1.1, kFemale};
}

TtsSettings tts_settings_from_env() {
  TtsSettings settings;
  if (auto model = env_trimmed_non_blank("TOLVA_TTS_MODEL")) settings.model = *model;
  if (auto format = env_trimmed_non_blank("TOLVA_TTS_FORMAT")) settings.format = *format;
  return settings;
}

// to_chars writes the shortest text that reads back as the same number, independent of the locale:
// 1.1 gives "1.1" and 1.0 gives "1". A stable text matters because it is part of the cache key; 32
// characters hold any double in this form.
std::string speed_text(double speed) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, speed);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

// Joins whatever shapes the sound, for example "v1|model|mp3|echo|1||text", where missing
// instructions leave an empty part between two bars. Changing any part gives another key and so a
// cache miss. Hashing turns a text of any length into a file name of fixed length.
std::string tts_cache_key(const TtsSettings& settings, const CloudVoice& voice, std::string_view text) {
  const std::string speed = speed_text(voice.speed);
  std::string key = "v1";
  for (std::string_view part : {std::string_view(settings.model), std::string_view(settings.format),
                                std::string_view(voice.voice), std::string_view(speed),
                                voice.instructions.value_or(""), text}) {
    key += '|';
    key += part;
  }
  return sha256_hex(key);
}

// The format comes from the environment and ends up in a file name, so only ASCII letters and
// digits survive: "../wav" becomes "wav", and "..." leaves nothing and becomes "mp3". The request
// still carries the format as configured.
std::string tts_cache_extension(std::string_view format) {
  std::string extension;
  for (char c : format) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) extension += c;
  }
  return extension.empty() ? "mp3" : extension;
}

std::string tts_request_body(const TtsSettings& settings, const CloudVoice& voice, std::string_view text) {
  nlohmann::json body;  // a sorted map: the keys go out in name order
  body["input"] = text;
  if (voice.instructions) body["instructions"] = *voice.instructions;
  body["model"] = settings.model;
  body["response_format"] = settings.format;
  body["speed"] = voice.speed;
  body["voice"] = voice.voice;
  // The text must be valid UTF-8, because dump throws on other bytes.
  return body.dump();
}

// Looks in the cache first and asks the service only on a miss, then stores what passed the size
// checks. Without a root, or with the base address overridden, cache_file stays empty and both
// cache steps are skipped. The key is borrowed; the caller wipes it.
Result<std::string> synthesize_openai_tts_cached(std::string_view setting, std::string_view text,
                                                 std::string_view key, const std::optional<fs::path>& root,
                                                 std::stop_token stop) {
  const TtsSettings settings = tts_settings_from_env();
  const CloudVoice voice = cloud_voice(setting);
  const std::string extension = tts_cache_extension(settings.format);

  // A base given through the variable (even an empty one) is a test or a proxy: nothing of its
  // answers is kept.
  std::optional<fs::path> cache_dir;
  if (root && std::getenv("TOLVA_OPENAI_BASE_URL") == nullptr) cache_dir = open_tts_cache_dir(*root);
  std::optional<fs::path> cache_file;
  if (cache_dir) {
    cache_file = *cache_dir / (tts_cache_key(settings, voice, text) + "." + extension);
    // A hit returns before the address check and the request, so cached speech needs no network.
    if (auto cached = read_tts_cache_file(*cache_file)) return std::move(*cached);
  }

  const std::string base = openai_base_url(root);
  // Must precede the request below, whose header holds the key.
  if (auto allowed = net::check_secret_destination(base); !allowed) return fail("TTS сеть: " + allowed.error());
  http::Request request{"POST",
                        base + "/audio/speech",
                        {{"Authorization", "Bearer " + std::string(key)}, {"Content-Type", "application/json"}},
                        tts_request_body(settings, voice, text)};
  http::Options options;
  options.idle_timeout = 0ms;  // only the whole exchange is limited
  options.total_timeout = kSpeechTimeLimit;
  options.accept_error_status = true;
  options.max_body_bytes = kTtsAudioMax + 1;  // one byte more tells an oversized answer
  options.truncate_body = true;
  options.stop = std::move(stop);
  std::optional<long> answered;
  // Keeps the status as soon as the head arrives, so that a failure while reading the body can
  // still be told from one without an answer. A connection broken after a 500 is reported as HTTP
  // 500, after a 200 as an audio reading error, and before any head as a network error.
  auto response = http::send(request, options, [&answered](const http::Response& head) { answered = head.status; });
  secure_wipe(request.headers.front().value);
  if (!response) {
    if (!answered) return fail("TTS сеть: " + response.error());
    if (!is_success(*answered)) return fail("озвучка OpenAI: HTTP " + std::to_string(*answered));
    return fail("чтение аудио TTS: " + response.error());
  }
  if (!is_success(response->status)) return fail("озвучка OpenAI: HTTP " + std::to_string(response->status));
  std::string& audio = response->body;
  if (audio.size() < kTtsAudioMin) return fail("озвучка OpenAI: пустой или слишком короткий аудиопоток");
  // The cap lets one byte beyond the limit through, so a cut answer has exactly kTtsAudioMax + 1
  // bytes and is refused here instead of being cached or played incomplete.
  if (audio.size() > kTtsAudioMax) return fail("озвучка OpenAI: аудио превышает 32 МиБ");
  // Reached only with a success status and a size within both limits, so error pages and fragments
  // do not enter the cache. The speech is returned without regard to how the write went.
  if (cache_file) write_tts_cache_file(*cache_dir, *cache_file, extension, audio);
  return std::move(audio);
}

// System voices are handled first and need neither key, network nor cache; the remaining settings
// take the cloud path, which requires a key even when the speech is already cached. Both paths
// return the audio in Base64.
Result<std::string> synthesize_speech(std::string_view setting, std::string_view text,
                                      const std::optional<fs::path>& root, SpeechSynth& system_voices,
                                      std::stop_token stop) {
  if (is_system_voice(normalize_voice(setting))) {
    TOLVA_TRY_ASSIGN(const std::string wav, system_voices.speak_wav(system_voice_request(setting, std::string(text)), std::move(stop)));
    return b64_encode(wav);
  }
  auto key = resolve_openai_key(root);
  if (!key) return fail(std::string(kNoSpeechKey));
  auto audio = synthesize_openai_tts_cached(setting, text, *key, root, std::move(stop));
  // Comes before the macro, which returns early on an error and would otherwise leave the key in
  // memory.
  secure_wipe(*key);
  TOLVA_TRY(audio);
  return b64_encode(*audio);
}

}  // namespace tolva::shell
