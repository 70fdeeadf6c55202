// What a speech recogniser is sent, and the text rules around its answer: the WAV header for raw
// 16 kHz PCM, the multipart body, the vocabulary prompt of the data root, and the word
// normalisation of the prompt-echo test. Pure functions apart from the prompt's file read; safe
// from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kVocabularyFile = "stt-vocabulary.txt";
inline constexpr size_t kVocabularyPromptChars = 480;

// A 44-byte PCM WAV header (one channel, 16,000 samples per second, 16 bits) and the bytes.
std::string wrap_lpcm16k_wav(std::string_view pcm);

struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary={boundary}"
  std::string body;
};

// The file part "audio.wav" (audio/wav), the fields model and language ("ru"), the field prompt
// when it is not empty, and the closing line; the boundary is "----TolvaSttBoundary" and 32
// random hex digits. Fails only with the random source's text.
Result<MultipartBody> build_stt_multipart_body(std::string_view wav, std::string_view model,
                                               std::string_view prompt);

// The lines of the root's vocabulary file (after a UTF-8 byte order mark), trimmed, without empty
// ones and "#" comments, joined with ", " and cut to 480 characters; empty without a root or a
// readable UTF-8 file.
std::string read_vocabulary_prompt(const std::optional<fs::path>& root);

// Lowercased, every non-alphanumeric character a space, the words joined by single spaces.
std::string norm_stt_words(std::string_view text);

// True when a transcript only repeats the prompt: its words occur in the prompt's and it holds
// three commas or more (a list of the vocabulary rather than speech).
bool is_prompt_echo(std::string_view transcript, std::string_view prompt);

}  // namespace tolva::shell
