// Recording slot clean-up.
#include "app/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <vector>

#include "common/crypto.h"
#include "common/files.h"
#include "common/process.h"

namespace tolva::shell {

namespace {

constexpr size_t kIdDigits = 32;

fs::path temp_base() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : base;
}

// The process id of a folder named "{prefix}_{pid}_{32 hex digits}"; none for any other name.
std::optional<pid_t> temp_wav_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (!name.starts_with('_')) return std::nullopt;
  name.remove_prefix(1);
  const size_t separator = name.find('_');
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view id = name.substr(separator + 1);
  if (id.size() != kIdDigits || !std::ranges::all_of(id, is_hex_digit)) return std::nullopt;
  pid_t pid = 0;
  const std::string_view digits = name.substr(0, separator);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

SecureTempWav::SecureTempWav(SecureTempWav&& other) noexcept
    : dir_(std::move(other.dir_)), wav_(std::move(other.wav_)), owns_(other.owns_) {
  other.owns_ = false;
}

SecureTempWav::~SecureTempWav() {
  if (!owns_) return;
  std::error_code ignored;
  if (!wav_.empty()) fs::remove(wav_, ignored);
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

Result<SecureTempWav> create_secure_temp_wav(std::string_view prefix) {
  // Both names are drawn first, so a failing random source leaves nothing behind.
  TOLVA_TRY_ASSIGN(const std::string folder_id, random_hex_128());
  TOLVA_TRY_ASSIGN(const std::string file_id, random_hex_128());
  const fs::path dir = temp_base() / (std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + folder_id);
  // Made owner-only from the start, and set so again whatever the file-creation mask did.
  if (::mkdir(dir.c_str(), 0700) != 0) return fail("создание временного каталога STT: " + errno_text(errno));
  SecureTempWav wav(dir, dir / ("audio_" + file_id + ".wav"));  // from here on a failure removes the folder
  if (::chmod(dir.c_str(), 0700) != 0) return fail("права временного каталога STT: " + errno_text(errno));
  UniqueFd fd(::open(wav.wav().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail("создание временного wav: " + errno_text(errno));
  return wav;
}

void remove_orphaned_temp_wavs(std::string_view prefix) {
  std::vector<fs::path> orphans;
  std::error_code ec;
  fs::directory_iterator it(temp_base(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    auto owner = temp_wav_owner(path.filename().string(), prefix);
    if (!owner || *owner == ::getpid() || proc::process_exists(*owner)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    orphans.push_back(path);
  }
  for (const fs::path& orphan : orphans) fs::remove_all(orphan, ec);
}

std::optional<Recording> take_recording(RecordingSlot& slot) {
  std::lock_guard lock(slot.mutex);
  std::optional<Recording> taken(std::move(slot.recording));
  slot.recording.reset();
  return taken;
}

void stop_recording(RecordingSlot& slot) {
  std::optional<Recording> taken = take_recording(slot);
  if (!taken) return;
  if (taken->recorder) {
    taken->recorder->abort();
    taken->recorder.reset();
  }
  // The WAV file and its folder go with `taken`.
}

}  // namespace tolva::shell
