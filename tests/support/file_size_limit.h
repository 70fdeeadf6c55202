// A fault for tests of writers: holds the process's file size limit (RLIMIT_FSIZE) low for the
// life of the object, so that any write past it fails with EFBIG ("File too large"); the SIGXFSZ
// that the kernel sends with it is ignored meanwhile. Process-wide: use it only while no other
// thread of the test writes files.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace tolva::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = saved_;
    low.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &low);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace tolva::testing
