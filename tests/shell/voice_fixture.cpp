/*
 * Gives voice tests a controlled environment and the means to check what was sent. VoiceEnv
 * overrides the variables and points temporary files at a folder of its own, which can then be
 * searched for leftovers. The multipart readers build on each other: a lookup by name parses the
 * whole recorded body, which first needs the boundary from the header. Parsing is strict, and a
 * malformed body yields no fields rather than the ones read so far.
 */
#include "voice_fixture.h"

#include <gtest/gtest.h>

namespace tolva::shell::testing {

VoiceEnv::VoiceEnv() : tmp_(ws_.root() / "tmp") {
  fs::create_directories(tmp_);
  // The guards stay in vars_, so the overrides last as long as the VoiceEnv and the machine's own
  // settings do not steer a test.
  for (const char* name : {"OPENAI_API_KEY", "TOLVA_OPENAI_BASE_URL", "TOLVA_MUTE_AUDIO", "TOLVA_TTS_MODEL",
                           "TOLVA_TTS_FORMAT", "TOLVA_STT_MODEL", "TOLVA_STT_MODE", "TOLVA_VOICE",
                           "TOLVA_DRIVER_ESPEAK", "TOLVA_DRIVER_MIC_INPUT", "TOLVA_DRIVER_FFMPEG_DIRS"}) {
    vars_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
  }
  vars_.push_back(std::make_unique<ScopedEnv>("TMPDIR", tmp_.c_str()));
}

// Looks at the top level only and matches file names, not paths. The order of the result is
// unspecified.
std::vector<fs::path> VoiceEnv::leftovers(std::string_view prefix) const {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(tmp_)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

std::optional<std::string> multipart_boundary(const tolva::testing::RecordedRequest& request) {
  auto type = request.header("Content-Type");
  constexpr std::string_view kPrefix = "multipart/form-data; boundary=";
  if (!type || !type->starts_with(kPrefix)) return std::nullopt;
  return type->substr(kPrefix.size());
}

namespace {

// The quoted value of `key="…"` in a header line.
std::optional<std::string> quoted(std::string_view line, std::string_view key) {
  // The first match wins, so name="file" has to stand before filename="a.wav", whose tail matches
  // the same marker.
  const std::string marker = std::string(key) + "=\"";
  size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  at += marker.size();
  size_t end = line.find('"', at);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(at, end - at));
}

}  // namespace

std::vector<MultipartField> multipart_fields(const tolva::testing::RecordedRequest& request) {
  auto boundary = multipart_boundary(request);
  if (!boundary) return {};
  const std::string delimiter = "--" + *boundary;
  std::string_view body = request.body;
  std::vector<MultipartField> fields;
  if (!body.starts_with(delimiter + "\r\n")) return {};
  body.remove_prefix(delimiter.size() + 2);
  // Each round starts at a part's headers and ends just past the next delimiter.
  while (true) {
    size_t head_end = body.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return {};
    MultipartField field;
    std::string_view head = body.substr(0, head_end);
    body.remove_prefix(head_end + 4);
    for (size_t pos = 0; pos <= head.size();) {
      size_t next = head.find("\r\n", pos);
      std::string_view line = head.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
      if (line.starts_with("Content-Disposition: form-data;")) {
        // filename stays empty for a plain field, which tells it apart from an uploaded file.
        field.name = quoted(line, "name").value_or("");
        field.filename = quoted(line, "filename");
      } else if (line.starts_with("Content-Type: ")) {
        field.content_type = std::string(line.substr(14));
      }
      if (next == std::string_view::npos) break;
      pos = next + 2;
    }
    // The line break before the delimiter belongs to the delimiter, so it is cut off while breaks
    // inside the value are kept.
    const std::string end_marker = "\r\n" + delimiter;
    size_t value_end = body.find(end_marker);
    if (value_end == std::string_view::npos) return {};
    field.value = std::string(body.substr(0, value_end));
    fields.push_back(std::move(field));
    body.remove_prefix(value_end + end_marker.size());
    // After a delimiter, "--" and a line break end the body, and a line break alone opens another
    // part.
    if (body == "--\r\n") return fields;
    if (!body.starts_with("\r\n")) return {};
    body.remove_prefix(2);
  }
}

// Returns the first field of that name. An empty value comes back as an empty string, while a
// missing field or malformed body gives nullopt.
std::optional<std::string> multipart_value(const tolva::testing::RecordedRequest& request, std::string_view name) {
  for (const MultipartField& field : multipart_fields(request)) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

std::string pcm_bytes(size_t n) {
  std::string bytes(n, '\0');
  // Repeatable bytes from 0 to 15: 0, 7, 14, 5, 12 and so on, repeating after 16.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7) & 0x0f);
  return bytes;
}

uint32_t wav_u32(std::string_view wav, size_t offset) {
  if (wav.size() < offset + 4) return 0;
  uint32_t value = 0;
  // Lowest byte first: 24 01 00 00 in hex reads as 292. Without the unsigned char step, a byte of
  // 0x80 or more could be sign-extended and spoil the higher bits.
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(wav[offset + i])) << (8 * i);
  return value;
}

}  // namespace tolva::shell::testing
