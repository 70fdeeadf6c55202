// Speech recognition: recorded speech to text through one of two recognisers, chosen by the
// recognition mode. "openai" (exactly) is the OpenAI transcription endpoint, with the data
// root's vocabulary prompt, a fallback model and a fixed chain of retries; every other mode is
// the local recogniser on 127.0.0.1:8093, with no fallback to the cloud. The language is always
// Russian. Stateless; safe from any thread, several recognitions at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kLocalSttUrl = "http://127.0.0.1:8093/transcribe";
inline constexpr std::string_view kLocalSttUnavailable = "локальный STT (GigaAM :8093) недоступен; облако отключено";
inline constexpr std::string_view kSttNetworkFailure =
    "Не удалось связаться с сервером распознавания речи (таймаут сети) — попробуйте ещё раз";
inline constexpr std::string_view kFallbackSttModel = "whisper-1";
// Audio shorter than this is no speech: its transcript is empty and nothing is sent.
inline constexpr size_t kMinSpeechBytes = 1600;

// TOLVA_STT_MODEL trimmed when set and not blank, else "gpt-transcribe".
std::string primary_stt_model();

struct SttAnswer {
  long status = 0;
  std::string body;  // invalid UTF-8 replaced
};

// One request to "{base}/audio/transcriptions" (base from openai_base_url); kSttNetworkFailure
// when no answer (or no readable body) came, also when `stop` ended the request.
Result<SttAnswer> call_openai_stt(std::string_view wav, std::string_view key, std::string_view prompt,
                                  std::string_view model, std::string_view base, std::stop_token stop = {});

// The transcript of a complete audio file (empty for less than 1600 bytes). A stop request (the
// program's quit) ends the requests under way, so the quit never waits out their time limits.
Result<std::string> transcribe_wav_bytes(std::string_view wav, std::string_view mode,
                                         const std::optional<fs::path>& root, std::stop_token stop = {});

// The recognition of tolva_stt: Base64 audio, wrapped as WAV when `mime` contains "lpcm"
// (case-sensitive), then transcribe_wav_bytes.
Result<std::string> recognize_speech(std::string_view audio_b64, std::string_view mime, std::string_view mode,
                                     const std::optional<fs::path>& root, std::stop_token stop = {});

}  // namespace tolva::shell
