// The README names every provider variable the program reads (the key_env names of
// provider_keys.h), so a new user finds each of them there.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"

namespace tolva::providers {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The quoted names inside the header's key_env namespace.
std::vector<std::string> provider_variables(const std::string& header) {
  const size_t begin = header.find("namespace key_env {");
  const size_t end = header.find("}  // namespace key_env", begin);
  std::vector<std::string> names;
  if (begin == std::string::npos || end == std::string::npos) return names;
  for (size_t open = header.find('"', begin); open < end; open = header.find('"', open + 1)) {
    const size_t close = header.find('"', open + 1);
    names.push_back(header.substr(open + 1, close - open - 1));
    open = close;
  }
  return names;
}

TEST(Readme, NamesEveryProviderVariable) {
  const auto root = tolva::testing::source_dir();
  const std::vector<std::string> names = provider_variables(read_file(root / "core" / "providers" / "provider_keys.h"));
  ASSERT_GE(names.size(), 7u) << "the key_env names were not found";
  const std::string readme = read_file(root / "README.md");
  for (const std::string& name : names) {
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tolva::providers
