// The mail module's private file writer and header line cleaning.
#include "mail/private_file.h"

#include <sys/stat.h>

#include <system_error>

#include "common/files.h"
#include "common/unicode.h"

namespace tolva::mail {

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    const std::filesystem::path parent = path.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail("создание каталога " + parent.string() + ": " + ec.message());
    ::chmod(parent.c_str(), 0700);  // best effort: the file itself is 0600 in any case
  }
  auto written = write_file_atomic_detailed(path, bytes, 0600);
  if (written) return ok();
  const WriteFailure& failure = written.error();
  switch (failure.stage) {
    case WriteStage::create_temp: return fail("создание " + failure.path.string() + ": " + failure.system_text);
    case WriteStage::write: return fail("запись " + failure.path.string() + ": " + failure.system_text);
    case WriteStage::replace: break;
  }
  return fail("сохранение " + path.string() + ": " + failure.system_text);
}

std::string sanitize_header_line(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return std::string(uni::trim(line));
}

}  // namespace tolva::mail
