// The safety belt for paths: a purely textual check that refuses file paths leading into
// operating-system folders, key and credential stores, password databases, browser profiles,
// 1C bases and local mail stores. It touches no file and follows no link; callers that need the
// real target check its canonical form as well. Pure function, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::harness {

// Why a path was refused: the rule class, the Russian sentence for the user and the path as given.
struct RedBlockReason {
  std::string code;
  std::string message;
  std::string path;
};

// Nothing when the path may be used, otherwise the refusal.
std::optional<RedBlockReason> check_red_path(std::string_view path);

}  // namespace tolva::harness
