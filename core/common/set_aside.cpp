// Moving an unreadable configuration file out of the way of the save that follows.
#include "common/set_aside.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "common/files.h"
#include "common/time_format.h"

namespace tolva {

std::filesystem::path aside_path(const std::filesystem::path& target, TimePoint now) {
  std::filesystem::path aside = target;
  aside += ".corrupt-" + file_stamp(now);
  return aside;
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& target, TimePoint now) {
  // An earlier copy of the same second is kept too: the new one gets "-2", "-3", … appended.
  std::filesystem::path aside = aside_path(target, now);
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n) {
    aside = aside_path(target, now);
    aside += "-";
    aside += std::to_string(n);
  }
  if (std::rename(target.c_str(), aside.c_str()) != 0) return fail(errno_text(errno));
  return aside;
}

}  // namespace tolva
