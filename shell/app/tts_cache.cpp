// The speech cache's files.
#include "app/tts_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>
#include <vector>

#include "common/crypto.h"
#include "common/files.h"
#include "common/process.h"
#include "common/unicode.h"

namespace tolva::shell {

namespace {

constexpr std::string_view kTempPrefix = ".tmp-";

// The process id lets pruning tell whose file it is; the random part keeps two threads of one
// process apart. With no random source the id is used twice, as in ".tmp-4711-4711.mp3", and the
// exclusive open then refuses a clash.
std::string temp_name(std::string_view extension) {
  const std::string pid = std::to_string(::getpid());
  auto random = random_hex_128();
  return std::string(kTempPrefix) + pid + "-" + (random ? *random : pid) + "." + std::string(extension);
}

bool is_temp_name(const fs::path& name) {
  const std::string text = name.string();
  return utf8::is_valid(text) && text.starts_with(kTempPrefix);
}

// A writer that was killed between creating its temporary file and renaming it leaves the file
// for good: it is removed once the process of its name is gone and it has been quiet a minute.
bool abandoned_temp(const fs::directory_entry& entry) {
  // The caller must have checked the prefix, since it is cut off unseen. From ".tmp-4711-ab.mp3"
  // the parse reads 4711 and must stop at the dash; a name of another shape is never judged
  // abandoned and stays.
  const std::string file = entry.path().filename().string();
  std::string_view name = file;
  name.remove_prefix(kTempPrefix.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end == name.data() + name.size() || *end != '-' || pid <= 0) return false;
  // A file of this very process may belong to another thread that is still writing.
  if (pid == ::getpid() || proc::process_exists(pid)) return false;
  std::error_code ec;
  const fs::file_time_type written = entry.last_write_time(ec);
  return !ec && fs::file_time_type::clock::now() - written >= std::chrono::minutes(1);
}

}  // namespace

std::optional<fs::path> open_tts_cache_dir(const fs::path& root) {
  const fs::path dir = root / kTtsCacheFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return std::nullopt;
  ::chmod(dir.c_str(), 0700);
  return dir;
}

std::optional<std::string> read_tts_cache_file(const fs::path& file) {
  // The non-blocking flag keeps the open from hanging on a named pipe. Type and size are then
  // taken from the descriptor, so they describe the very file that is read.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<uint64_t>(st.st_size);
  // Checked before the buffer is allocated, which caps it at 32 MiB.
  if (size < kTtsAudioMin || size > kTtsAudioMax) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // shrank or failed while read: not worth answering
    done += static_cast<size_t>(n);
  }
  return bytes;
}

void write_tts_cache_file(const fs::path& dir, const fs::path& target, std::string_view extension,
                          std::string_view bytes) {
  // The temporary file lies in the cache folder itself, because a rename replaces its target in
  // one step only within one file system.
  const fs::path temp = dir / temp_name(extension);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  bool written = write_all(fd.get(), bytes).has_value();
  // The close stands left of the && so that it runs even after a failed write; its own failure
  // also counts, since a write error may surface only there.
  written = fd.close().has_value() && written;
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return;
  }
  prune_tts_cache_dir(dir);
}

void prune_tts_cache_dir(const fs::path& dir, size_t keep) {
  struct Entry {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Entry> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry_ec) continue;
    if (is_temp_name(entry.path().filename())) {
      if (abandoned_temp(entry)) fs::remove(entry.path(), entry_ec);
      continue;
    }
    fs::file_time_type modified = entry.last_write_time(entry_ec);
    // The epoch sorts such a file among the oldest, so it is among the first to go.
    if (entry_ec) modified = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    files.push_back({entry.path(), modified});
  }
  if (files.size() <= keep) return;
  std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
  // The sum avoids an unsigned subtraction. With 253 files and keep at 250, i takes 0, 1 and 2,
  // the three oldest. A failed removal is ignored and the loop goes on.
  for (size_t i = 0; i + keep < files.size(); ++i) fs::remove(files[i].path, ec);
}

}  // namespace tolva::shell
