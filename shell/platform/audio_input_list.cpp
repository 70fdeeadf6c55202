// Reading the AVFoundation device list.
#include "platform/audio_input_list.h"

#include <optional>

#include "common/unicode.h"

namespace tolva::shell {

namespace {

// Walks the listing line by line, skips everything up to and including the audio header, then
// turns the first matching device line that yields an index into an input name such as ":1".
constexpr std::string_view kAudioHeader = "AVFoundation audio devices:";

// The index of a device line, or none when it holds fewer than two "[".
std::optional<std::string> device_index(std::string_view line) {
  size_t first = line.find('[');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = line.find('[', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // For "[AVFoundation indev @ 0x7f] [1] MacBook Pro Microphone" the text after the second "[" is
  // "1] MacBook Pro Microphone", and the cut at "]" leaves "1".
  std::string_view rest = line.substr(second + 1);
  rest = rest.substr(0, rest.find('['));
  rest = rest.substr(0, rest.find(']'));
  return std::string(uni::trim(rest));
}

}  // namespace

std::string pick_macos_audio_input(std::string_view device_list) {
  const std::string text = utf8::decode_lossy(device_list);
  bool in_audio = false;
  for (std::string_view line : uni::split_lines(text)) {
    if (!in_audio) {
      in_audio = line.find(kAudioHeader) != std::string_view::npos;
      continue;
    }
    if (line.find("MacBook") == std::string_view::npos && line.find("Built-in") == std::string_view::npos) continue;
    // A matching line without a second "[" does not end the search; the next lines still get their
    // turn.
    if (auto index = device_index(line)) return ":" + *index;
  }
  return ":0";
}

}  // namespace tolva::shell
