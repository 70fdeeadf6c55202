// Shared pieces of the voice tests: an environment with no speech variable of the machine and a
// private temporary folder (TMPDIR) whose leftovers the tests inspect, the fields of a multipart
// request as a recogniser receives them, and small makers of audio bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_http_server.h"
#include "support/temp_workspace.h"

namespace tolva::shell::testing {

namespace fs = std::filesystem;
using tolva::testing::ScopedEnv;

// Every variable that changes speech, recognition or the voice layers is taken away for the
// object's life, and TMPDIR points at a fresh folder of its own.
class VoiceEnv {
 public:
  VoiceEnv();
  const fs::path& tmp() const { return tmp_; }
  // The entries of the temporary folder whose names begin with `prefix`.
  std::vector<fs::path> leftovers(std::string_view prefix) const;

 private:
  tolva::testing::TempWorkspace ws_;
  fs::path tmp_;
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

struct MultipartField {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string value;
};

// The boundary named by the request's Content-Type, or none.
std::optional<std::string> multipart_boundary(const tolva::testing::RecordedRequest& request);
// The parts of a multipart/form-data request in order; empty when the body is not well formed.
std::vector<MultipartField> multipart_fields(const tolva::testing::RecordedRequest& request);
// The value of the named field, or none.
std::optional<std::string> multipart_value(const tolva::testing::RecordedRequest& request, std::string_view name);

// `n` bytes of a quiet 16-bit PCM pattern.
std::string pcm_bytes(size_t n);

// The little-endian number at `offset` of a WAV header.
uint32_t wav_u32(std::string_view wav, size_t offset);

}  // namespace tolva::shell::testing
