/*
 * Writes shell scripts into a folder and puts that folder ahead of the old PATH, so programs found
 * by name resolve to the fakes while other tools remain reachable. The environment is
 * process-wide, so overlapping objects must be destroyed in reverse order to restore it properly.
 */
#include "support/fake_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tolva::testing {

fs::path write_script(const fs::path& file, std::string_view body) {
  fs::create_directories(file.parent_path());
  {
    // The inner block closes the stream before the script can be run; executing a file still open
    // for writing fails with ETXTBSY.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body;
    if (!body.empty() && body.back() != '\n') out << '\n';
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }
  ::chmod(file.c_str(), 0755);
  return file;
}

FakePath::FakePath() : owned_(true) {
  std::string tmpl = (fs::temp_directory_path() / "tolva-fake-bin-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl then holds the real folder name.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  put_first_on_path();
}

FakePath::FakePath(fs::path folder) : dir_(std::move(folder)) {
  fs::create_directories(dir_);
  put_first_on_path();
}

void FakePath::put_first_on_path() {
  std::string path = dir_.string();
  if (const char* old = std::getenv("PATH")) {
    // Tells an unset PATH from an empty one, so the destructor restores the right state.
    had_path_ = true;
    old_path_ = old;
    path += ":" + old_path_;
  }
  ::setenv("PATH", path.c_str(), 1);
}

FakePath::~FakePath() {
  if (had_path_) ::setenv("PATH", old_path_.c_str(), 1);
  else ::unsetenv("PATH");
  if (owned_) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

fs::path FakePath::add(std::string_view name, std::string_view body) const {
  return write_script(dir_ / name, body);
}

}  // namespace tolva::testing
