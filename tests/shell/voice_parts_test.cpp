// The voice pieces that need no driver: the WAV header of raw PCM, the word rules of the
// prompt-echo test, the vocabulary prompt, the device list reader, where ffmpeg is looked for,
// the private recording file, and the microphone's start and stop over the recorder fake.
#include <gtest/gtest.h>

#include <fstream>

#include "app/microphone.h"
#include "app/recording.h"
#include "app/stt_request.h"
#include "fake_path.h"
#include "file_mode.h"
#include "platform/audio_input_list.h"
#include "platform/voice_fakes.h"
#include "voice_fixture.h"

namespace tolva::shell {
namespace {

using testing::VoiceEnv;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

// Seven bytes is an odd length, and the header still adds exactly 44: the file is 51 bytes, the
// size at offset 4 is 43 (the file less its first 8 bytes), and no padding byte follows the
// samples.
TEST(SttAudio, PcmGetsA44ByteHeader) {
  const std::string pcm = testing::pcm_bytes(7);
  const std::string wav = wrap_lpcm16k_wav(pcm);
  ASSERT_EQ(wav.size(), 7u + 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(testing::wav_u32(wav, 4), 7u + 36u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // Each read takes four bytes, so offsets 20 and 32 cover two 16-bit fields at once, the earlier
  // one in the low half: format 1 with one channel, then 2 bytes per frame with 16 bits per
  // sample. The 32000 at offset 28 is the byte rate, 16000 frames of 2 bytes.
  const std::vector<std::pair<size_t, uint32_t>> fields = {
      {16, 16u}, {20, 1u | (1u << 16)}, {24, 16000u}, {28, 32000u}, {32, 2u | (16u << 16)}, {40, 7u}};
  for (auto [offset, value] : fields) EXPECT_EQ(testing::wav_u32(wav, offset), value) << offset;
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(wav.substr(44), pcm);
  EXPECT_EQ(wrap_lpcm16k_wav("").size(), 44u);
}

TEST(SttText, WordNormalisationAndPromptEcho) {
  // Punctuation separates words instead of vanishing, so "42-й" becomes two words; runs of
  // separators shrink to one space and none is left at either end.
  EXPECT_EQ(norm_stt_words("  Привет,   МИР!! 42-й\tшаг "), "привет мир 42 й шаг");
  EXPECT_EQ(norm_stt_words("..., —"), "");
  // An echo needs a prompt, three commas and words that all occur in the prompt. The first case
  // has three commas and four known words, and the prompt's extra word does no harm; in the last
  // case one foreign word is enough to keep the transcript.
  struct Case {
    std::string transcript;
    std::string prompt;
    bool echo;
  } cases[] = {
      {"Толва, Вела, Ассистент, Память", "толва, вела, ассистент, память, речь", true},
      {"толва, вела, ассистент", "толва, вела, ассистент, память", false},  // two commas
      {",,,", "толва, вела", false},                                         // no words
      {"толва, вела, ассистент, память", "", false},
      {"толва, вела, кот, память", "толва, вела, ассистент, память", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_prompt_echo(c.transcript, c.prompt), c.echo) << c.transcript;
}

TEST(SttText, VocabularyPrompt) {
  TempWorkspace ws;
  EXPECT_EQ(read_vocabulary_prompt(std::nullopt), "");
  EXPECT_EQ(read_vocabulary_prompt(ws.root()), "") << "no file";
  ws.write("stt-vocabulary.txt", "# только\n   #комментарии\n\n");
  EXPECT_EQ(read_vocabulary_prompt(ws.root()), "");
  // One invalid byte sequence discards the whole file, the readable word after it included.
  ws.write("stt-vocabulary.txt", "\xff\xfe слово\n");
  EXPECT_EQ(read_vocabulary_prompt(ws.root()), "") << "not UTF-8";
  ws.write("stt-vocabulary.txt", "  Толва \r\n# нет\n\nВела\n");
  EXPECT_EQ(read_vocabulary_prompt(ws.root()), "Толва, Вела");
  // Saved by an editor that marks UTF-8: the mark is no part of the first line.
  ws.write("stt-vocabulary.txt", "\xEF\xBB\xBF# мои слова\r\nТолва\r\n");
  EXPECT_EQ(read_vocabulary_prompt(ws.root()), "Толва");
}

TEST(AudioInputList, BuiltInMicrophoneOfTheAudioSection) {
  // The camera line in the video section carries both an index and "Built-in", so a reader that
  // ignored the section headings could take it for a microphone.
  const std::string header =
      "[AVFoundation indev @ 0x1] AVFoundation video devices:\r\n"
      "[AVFoundation indev @ 0x1] [0] FaceTime HD Camera (Built-in)\r\n"
      "[AVFoundation indev @ 0x1] AVFoundation audio devices:\r\n";
  // A built-in microphone wins over an earlier entry: with USB Mic at 0 and the MacBook one at 1
  // the answer is ":1". Spaces inside the brackets are accepted, a line without an index is passed
  // over, and ":0" is the answer when nothing matches.
  struct Case {
    std::string list;
    std::string device;
  } cases[] = {
      {header + "[AVFoundation indev @ 0x1] [0] USB Mic\n[AVFoundation indev @ 0x1] [1] MacBook Pro Microphone\n", ":1"},
      {header + "[AVFoundation indev @ 0x1] [0] External USB Microphone\n", ":0"},
      {header + "[AVFoundation indev @ 0x1] [ 2 ] Built-in Microphone\n", ":2"},
      {header + "MacBook Microphone without brackets\n[x] [3] MacBook Air Microphone\n", ":3"},
      {"[AVFoundation indev @ 0x1] [0] FaceTime HD Camera (Built-in)\n", ":0"},  // no audio section
      {"", ":0"},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_macos_audio_input(c.list), c.device) << c.list;
}

TEST(FfmpegSearch, FixedPlacesAndTheInjectedList) {
  {
    // Without HOME there is no per-user folder to put in front, so the list begins with the first
    // fixed place.
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(ffmpeg_search_places().dirs.at(0), fs::path("/opt/homebrew/bin"));
  }
  {
    ScopedEnv home("HOME", "/home/someone");
    const auto dirs = ffmpeg_search_places().dirs;
    // Must stay fatal: the next line forms begin() + 4, which is undefined on a shorter list.
    ASSERT_GE(dirs.size(), 4u);
    EXPECT_EQ(std::vector<fs::path>(dirs.begin(), dirs.begin() + 4),
              (std::vector<fs::path>{"/home/someone/.local/bin", "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}));
  }
  EXPECT_EQ(find_ffmpeg(BinarySearch{}), std::nullopt);
  TempWorkspace ws;
  const fs::path own = tolva::testing::write_script(ws.path("bin/ffmpeg"), "exit 0\n");
  // The first folder holds no ffmpeg, so the search has to go on to the second.
  EXPECT_EQ(find_ffmpeg(BinarySearch{{ws.path("none"), ws.path("bin")}}), own);
  EXPECT_EQ(FfmpegMicRecorder({BinarySearch{}, {}}).available().error(), std::string(kFfmpegNotFound));
}

TEST(SecureTempWavTest, PrivateFolderAndFileGoneWhenDropped) {
  VoiceEnv env;
  // Declared outside the block so that the path is still known after the object that owns the
  // folder is gone.
  fs::path dir;
  {
    auto wav = create_secure_temp_wav("tolva_mic");
    ASSERT_TRUE(wav) << wav.error();
    dir = wav->dir();
    EXPECT_EQ(dir.parent_path(), env.tmp());
    const std::string name = dir.filename().string();
    const std::string pid = std::to_string(::getpid());
    ASSERT_TRUE(name.starts_with("tolva_mic_" + pid + "_")) << name;
    // The name is the prefix, the process id, an underscore and 32 more characters.
    EXPECT_EQ(name.size(), std::string("tolva_mic_").size() + pid.size() + 1 + 32);
    EXPECT_EQ(tolva::testing::mode_of(dir), 0700u);
    EXPECT_EQ(wav->wav().parent_path(), dir);
    EXPECT_TRUE(wav->wav().filename().string().starts_with("audio_"));
    // "audio_" is 6 characters, then come 32 more and 4 for the extension, 42 in all.
    EXPECT_EQ(wav->wav().filename().string().size(), 6u + 32u + 4u);
    EXPECT_EQ(tolva::testing::mode_of(wav->wav()), 0600u);
    EXPECT_EQ(fs::file_size(wav->wav()), 0u);
  }
  EXPECT_FALSE(fs::exists(dir));
}

// The slot over the recorder fake: a second start discards the first capture and its folder; a
// start that fails leaves the slot empty and nothing on disk; a stop answers the empty text for
// no recording and for one too short to hold speech, without asking a recogniser.
TEST(Microphone, StartAndStopOverTheSlot) {
  // Declared before the slot, so TMPDIR is already private when a recording is created and the
  // folder outlives whatever the slot still holds.
  VoiceEnv env;
  RecordingSlot slot;
  // The "openai" mode without any key: reaching recognition would fail with the key's text.
  const SttContext no_recogniser{"openai", std::nullopt};
  EXPECT_EQ(stop_microphone(no_recogniser, slot), "");

  // The fake takes the answer to the availability check, the error of the start (none here) and
  // the bytes it leaves as the recording. The limit itself, 1644 bytes, still counts as too short.
  FakeMicRecorder recorder({ok(), std::nullopt, std::string(kMinRecordingBytes, 'r')});
  ASSERT_TRUE(start_microphone(slot, recorder));
  ASSERT_EQ(env.leftovers("tolva_mic").size(), 1u);
  const fs::path first = env.leftovers("tolva_mic")[0];
  ASSERT_TRUE(start_microphone(slot, recorder));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(env.leftovers("tolva_mic").size(), 1u);
  EXPECT_EQ(recorder.tally().aborted, 1u);
  EXPECT_EQ(stop_microphone(no_recogniser, slot), "") << "1644 bytes are too short to send";
  EXPECT_EQ(recorder.tally().finished, 1u);
  EXPECT_FALSE(slot.recording.has_value());
  EXPECT_TRUE(env.leftovers("tolva_mic").empty());

  FakeMicRecorder longer({ok(), std::nullopt, std::string(kMinRecordingBytes + 1, 'r')});
  ASSERT_TRUE(start_microphone(slot, longer));
  // The missing key's error is the proof that one byte over the limit got past the length check.
  EXPECT_EQ(stop_microphone(no_recogniser, slot).error(),
            "ключ OpenAI не найден (TOLVA keystore stt/openai-key или OPENAI_API_KEY)")
      << "1645 bytes go to recognition";
  EXPECT_TRUE(env.leftovers("tolva_mic").empty()) << "a failed recognition still removes the file";

  // Two ways to fail: the first recorder reports itself unavailable, the second is available but
  // its start is refused.
  FakeMicRecorder absent({fail(std::string(kFfmpegNotFound)), std::nullopt, ""});
  FakeMicRecorder refusing({ok(), "запуск микрофона (ffmpeg): Permission denied", ""});
  // Each round first puts a good capture into the slot, so the failing start has something to end.
  // That adds two aborts to the one from the restart above, hence the 3 below.
  for (FakeMicRecorder* failing : {&absent, &refusing}) {
    ASSERT_TRUE(start_microphone(slot, recorder));
    auto started = start_microphone(slot, *failing);
    ASSERT_FALSE(started);
    EXPECT_FALSE(slot.recording.has_value()) << started.error();
    EXPECT_TRUE(env.leftovers("tolva_mic").empty()) << started.error();
  }
  EXPECT_EQ(recorder.tally().aborted, 3u) << "the capture before a failed start is ended too";
  EXPECT_EQ(recorder.tally().dropped, 0u);
}

}  // namespace
}  // namespace tolva::shell
