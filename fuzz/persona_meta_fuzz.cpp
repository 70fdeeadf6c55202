// The persona's display metadata on arbitrary YAML: the text written as both identity.yaml and
// essence.yaml of a scratch persona folder, then read for its metadata and brief (string values
// under the YAML core schema, the sealed_at fallback).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "persona/loader.h"

namespace {

namespace fs = std::filesystem;

// A fresh scratch folder per input, removed after it: nothing stays behind however the run ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "persona-meta-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScratchFolder scratch;
  const fs::path& folder = scratch.path();
  write_file(folder / "identity.yaml", data, size);
  write_file(folder / "essence.yaml", data, size);
  (void)tolva::persona::persona_meta(folder);
  (void)tolva::persona::brief(folder);
  return 0;
}
