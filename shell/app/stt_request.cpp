// Recognition requests and the text rules around their answers.
#include "app/stt_request.h"

#include <algorithm>
#include <cstdint>

#include "common/crypto.h"
#include "common/files.h"
#include "common/unicode.h"

namespace tolva::shell {

namespace {

// Lowest byte first, the order WAV headers use whatever the machine's own: 16000 (0x3E80) goes out
// as 80 3E 00 00.
void put_u32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

void put_u16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

// Name and value are written without escaping, so the name must hold no quote and the value must
// not contain the boundary line.
void add_field(std::string& body, std::string_view boundary, std::string_view name, std::string_view value) {
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
  body.append(value).append("\r\n");
}

}  // namespace

std::string wrap_lpcm16k_wav(std::string_view pcm) {
  // WAV sizes are 32-bit fields, so the header holds true only for PCM shorter than 4 GiB less 36
  // bytes.
  const auto data_size = static_cast<uint32_t>(pcm.size());
  std::string wav = "RIFF";
  // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36. One second of sound, 32,000
  // bytes, gives 32,036.
  put_u32(wav, data_size + 36);
  wav += "WAVEfmt ";
  put_u32(wav, 16);
  put_u16(wav, 1);  // PCM
  put_u16(wav, 1);  // channels
  put_u32(wav, 16000);
  // Bytes per second: 16,000 samples of 2 bytes on one channel. It must change together with the
  // rate, the frame size and the bit depth around it.
  put_u32(wav, 32000);
  put_u16(wav, 2);
  put_u16(wav, 16);
  wav += "data";
  put_u32(wav, data_size);
  wav.append(pcm);
  return wav;
}

Result<MultipartBody> build_stt_multipart_body(std::string_view wav, std::string_view model,
                                               std::string_view prompt) {
  TOLVA_TRY_ASSIGN(const std::string random, random_hex_128());
  const std::string boundary = "----TolvaSttBoundary" + random;
  MultipartBody out;
  out.content_type = "multipart/form-data; boundary=" + boundary;
  std::string& body = out.body;
  body.reserve(wav.size() + 512 + prompt.size());
  // The file part is written by hand because it needs a filename and a content type, which
  // add_field does not write.
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n");
  body.append("Content-Type: audio/wav\r\n\r\n");
  body.append(wav).append("\r\n");
  add_field(body, boundary, "model", model);
  add_field(body, boundary, "language", "ru");
  if (!prompt.empty()) add_field(body, boundary, "prompt", prompt);
  body.append("--").append(boundary).append("--\r\n");
  return out;
}

std::string read_vocabulary_prompt(const std::optional<fs::path>& root) {
  if (!root) return {};
  auto text = read_file(*root / kVocabularyFile);
  if (!text || !utf8::is_valid(*text)) return {};
  std::string joined;
  for (std::string_view line : uni::split_lines(utf8::without_bom(*text))) {
    line = uni::trim(line);
    // The test follows the trim, so indented comments are skipped too; a "#" further along a line
    // stays part of the term.
    if (line.empty() || line.starts_with('#')) continue;
    if (!joined.empty()) joined += ", ";
    joined += line;
  }
  // The limit applies to the joined text, not to whole terms, so the last term may be cut short.
  return std::string(utf8::prefix(joined, kVocabularyPromptChars));
}

std::string norm_stt_words(std::string_view text) {
  const std::string lower = uni::to_lower(text);
  std::string out;
  bool pending_space = false;
  size_t pos = 0;
  while (pos < lower.size()) {
    const size_t start = pos;
    const char32_t cp = utf8::next(lower, pos);
    if (!uni::is_alphanumeric(cp)) {
      // The space is only noted here and written before the next word, so none leads, trails or
      // doubles: " Да, нет!" becomes "да нет".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(lower, start, pos - start);
  }
  return out;
}

bool is_prompt_echo(std::string_view transcript, std::string_view prompt) {
  if (transcript.empty() || prompt.empty()) return false;
  const std::string words = norm_stt_words(transcript);
  // A transcript of punctuation alone has no words, and find would report an empty string as found
  // at 0, hence the test before it.
  if (words.empty() || norm_stt_words(prompt).find(words) == std::string::npos) return false;
  // Commas are counted in the raw transcript, since normalising has removed them from words.
  return std::count(transcript.begin(), transcript.end(), ',') >= 3;
}

}  // namespace tolva::shell
