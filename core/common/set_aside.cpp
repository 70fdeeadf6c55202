// Moving an unreadable configuration file out of the way of the save that follows.
#include "common/set_aside.h"

#include <cerrno>
#include <cstdio>

#include "common/files.h"
#include "common/time_format.h"

namespace tolva {

std::filesystem::path aside_path(const std::filesystem::path& target, TimePoint now) {
  std::filesystem::path aside = target;
  aside += ".corrupt-" + file_stamp(now);
  return aside;
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& target, TimePoint now) {
  const std::filesystem::path aside = aside_path(target, now);
  if (std::rename(target.c_str(), aside.c_str()) != 0) return fail(errno_text(errno));
  return aside;
}

}  // namespace tolva
