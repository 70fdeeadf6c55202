// Speech synthesis: a text spoken in the voice of the voice setting, answered as audio bytes. A
// system voice ("yuri", "jane", "masha", "alena", "local", any "say:…") is spoken by the
// machine's synthesiser (SpeechSynth) into a WAV file; every other voice by the OpenAI speech
// endpoint, whose answers are kept in the speech cache of the data root. Stateless apart from
// the cache; safe from any thread, several syntheses at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include "common/result.h"
#include "platform/speech_synth.h"

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kNoSpeechKey =
    "ключ OpenAI не найден для голоса Marin (задайте OPENAI_API_KEY или TOLVA keystore stt/openai-key)";

// The voice setting trimmed and lowercased (full Unicode).
std::string normalize_voice(std::string_view setting);

bool is_system_voice(std::string_view normalized);

// The system voice of a setting: "yuri" speaks as Yuri; every other one as Milena, "masha" at
// rate 195. Whatever follows "say:" is not used.
SayRequest system_voice_request(std::string_view setting, std::string text);

// A row of the cloud voice table; a voice in no row speaks as "marin".
struct CloudVoice {
  std::string voice;
  double speed = 1.0;
  std::optional<std::string_view> instructions;
};
CloudVoice cloud_voice(std::string_view setting);

// TOLVA_TTS_MODEL and TOLVA_TTS_FORMAT, trimmed, when set and not blank.
struct TtsSettings {
  std::string model = "gpt-4o-mini-tts";
  std::string format = "mp3";
};
TtsSettings tts_settings_from_env();

// The speed in its shortest decimal form without a fraction for whole numbers ("1", "1.15").
std::string speed_text(double speed);

// The SHA-256 hex of "v1|{model}|{format}|{voice}|{speed}|{instructions}|{text}".
std::string tts_cache_key(const TtsSettings& settings, const CloudVoice& voice, std::string_view text);

// The format's ASCII letters and digits; "mp3" when none.
std::string tts_cache_extension(std::string_view format);

// The request body: input, instructions (when the row has them), model, response_format, speed,
// voice, in this (sorted) order.
std::string tts_request_body(const TtsSettings& settings, const CloudVoice& voice, std::string_view text);

// The cloud voice through the cache: a cached answer when there is one (the cache is off while
// TOLVA_OPENAI_BASE_URL is set, and without a root), else one request to
// "{openai_base_url}/audio/speech" whose answer of 32 bytes to 32 MiB is stored and answered. A
// stop request (the program's quit) ends the request under way with "TTS сеть: request cancelled".
Result<std::string> synthesize_openai_tts_cached(std::string_view setting, std::string_view text,
                                                 std::string_view key, const std::optional<fs::path>& root,
                                                 std::stop_token stop = {});

// The synthesis of tolva_tts: the audio of `text` (trimmed, not empty) as Base64.
Result<std::string> synthesize_speech(std::string_view setting, std::string_view text,
                                      const std::optional<fs::path>& root, SpeechSynth& system_voices,
                                      std::stop_token stop = {});

}  // namespace tolva::shell
