// The choice of the built-in microphone from an AVFoundation device list, as ffmpeg prints it on
// standard error for "-f avfoundation -list_devices true -i ''". A pure function of the text;
// the PulseAudio recorder of this program records from the default source and needs no list.
#pragma once

#include <string>
#include <string_view>

namespace tolva::shell {

// ":" and the index of the first audio device, after the "AVFoundation audio devices:" line,
// whose line names "MacBook" or "Built-in" and holds at least two "[" (the index is the text
// after the second "[" up to the next "[" or the end, cut at its "]" and trimmed); ":0" when no
// line qualifies. Invalid UTF-8 is replaced; lines end at LF, with a CR before it dropped.
std::string pick_macos_audio_input(std::string_view device_list);

}  // namespace tolva::shell
