// The model of a turn, window or Telegram alike: the persona's default selector, unless the
// quota route sends the turn to the economy model or to memory alone. Reads the key store and
// the quota files; never fails (a route that cannot be judged keeps the selector, with a notice
// that says so). Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolva::shell {

struct RoutedModel {
  std::optional<std::string> spec;    // none: the providers' own default
  bool rerouted = false;              // the quota chose another model than the persona's
  std::optional<std::string> notice;  // the route's reason (or why there is none), for a window that shows it
};

RoutedModel route_turn_model(const std::filesystem::path& root, const std::filesystem::path& persona_dir,
                             const std::string& persona_id);

}  // namespace tolva::shell
