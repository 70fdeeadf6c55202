// memory_data_maker: writes a synthetic conversation file in the probe's input form, for
// memory_probe and the recall benchmark. The same arguments always give the same file.
//
//   memory_data_maker --turns N [--questions Q] [--seed S] > FILE
#include <charconv>
#include <iostream>
#include <optional>
#include <string_view>

#include "conversation_maker.h"

namespace {

constexpr const char* kUsage = "usage: memory_data_maker --turns N [--questions Q] [--seed S]\n";

std::optional<uint64_t> number(std::string_view text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<tolva::probe::MakerSpec> parse_args(int argc, char** argv) {
  tolva::probe::MakerSpec spec;
  bool turns = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view name = argv[i];
    auto value = number(argv[i + 1]);
    if (!value) return std::nullopt;
    if (name == "--turns" && *value > 0) {
      spec.turns = *value;
      turns = true;
    } else if (name == "--questions") {
      spec.questions = *value;
    } else if (name == "--seed") {
      spec.seed = *value;
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || !turns) return std::nullopt;
  return spec;
}

}  // namespace

int main(int argc, char** argv) {
  auto spec = parse_args(argc, argv);
  if (!spec) {
    std::cerr << kUsage;
    return 2;
  }
  std::cout << tolva::probe::probe_input_json(tolva::probe::make_conversations(*spec));
  return std::cout.good() ? 0 : 1;
}
