// Writes warning lines to standard error in one write so lines of two threads never interleave.
#include "common/log.h"

#include <unistd.h>

#include <string>

namespace tolva {

void warn(std::string_view area, std::string_view message) {
  std::string line;
  line.reserve(area.size() + message.size() + 24);
  line.append("[WARN][tolva-core][").append(area).append("] ").append(message).push_back('\n');
  size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
}

}  // namespace tolva
