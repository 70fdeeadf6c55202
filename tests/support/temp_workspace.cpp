/*
 * Gives tests a folder with a unique name, file helpers that work below it, and a guard for
 * environment variables. Both classes take hold in the constructor and undo it in the destructor,
 * so scope decides when the old state returns.
 */
#include "support/temp_workspace.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolva::testing {

std::vector<std::string> relative_tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  // Directory iteration has no fixed order; sorting makes two listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TempWorkspace::TempWorkspace() {
  std::string tmpl = (fs::temp_directory_path() / "tolva-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs this writable buffer.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
}

TempWorkspace::~TempWorkspace() {
  std::error_code ec;
  // A test may have taken away the owner's rights on the root. Error codes keep the destructor
  // from throwing.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

fs::path TempWorkspace::write(std::string_view relative, std::string_view content) const {
  fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string TempWorkspace::read(std::string_view relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    had_old_ = true;
    // Copied, because setenv may invalidate getenv's pointer.
    old_ = old;
  }
  if (value) ::setenv(name_.c_str(), value, 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_old_) ::setenv(name_.c_str(), old_.c_str(), 1);
  else ::unsetenv(name_.c_str());
}

}  // namespace tolva::testing
