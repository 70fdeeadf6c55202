// Settling the tool server's start-up context: options over environment, blank variables as
// unset, the last repeated option winning, and the derived root and persona.
#include <gtest/gtest.h>

#include <map>

#include "server/startup.h"

namespace tolva::office_tools {
namespace {

struct Case {
  const char* label;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string root;
  std::string persona_dir;
  std::string persona;
};

class Startup : public ::testing::TestWithParam<Case> {};

TEST_P(Startup, SettlesRootPersonaFolderAndName) {
  const auto& c = GetParam();
  auto env = [&](const char* name) -> std::optional<std::string> {
    auto it = c.env.find(name);
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  const auto ctx = settle_startup(c.args, env);
  EXPECT_EQ(ctx.root, c.root) << c.label;
  EXPECT_EQ(ctx.persona_dir, c.persona_dir) << c.label;
  EXPECT_EQ(ctx.persona, c.persona) << c.label;
  EXPECT_FALSE(ctx.call.has_value()) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Contexts, Startup,
    ::testing::Values(
        Case{"nothing given", {}, {}, "", "personas/vela", "vela"},
        Case{"persona from env", {}, {{"TOLVA_PERSONA", "/Users/a/ws/personas/anna"}}, "/Users/a/ws", "/Users/a/ws/personas/anna", "anna"},
        Case{"blank root is unset", {}, {{"TOLVA_ROOT", "   "}}, "", "personas/vela", "vela"},
        Case{"root kept verbatim", {}, {{"TOLVA_ROOT", " /x "}}, " /x ", "personas/vela", "vela"},
        Case{"invalid UTF-8 is unset", {}, {{"TOLVA_ROOT", "/r\xFF"}, {"TOLVA_PERSONA", "\xC3"}}, "", "personas/vela", "vela"},
        Case{"option beats env", {"--persona-dir", "/w/p/olga"}, {{"TOLVA_PERSONA", "/x/y/zed"}}, "/w", "/w/p/olga", "olga"},
        Case{"option root beats derived", {"--persona-dir", "/w/p/olga", "--root", "/r"}, {{"TOLVA_ROOT", "/env"}}, "/r", "/w/p/olga", "olga"},
        Case{"last repeat wins", {"--root", "a", "--root", "b"}, {}, "b", "personas/vela", "vela"},
        Case{"dangling option ignored", {"--root", "a", "--root"}, {}, "a", "personas/vela", "vela"},
        Case{"value may look like an option", {"--root", "--persona-dir", "x/y/z"}, {}, "--persona-dir", "personas/vela", "vela"},
        Case{"unknown and equals forms ignored", {"--root=/a", "-r", "/b", "--ROOT", "/c"}, {}, "", "personas/vela", "vela"},
        Case{"one component", {"--persona-dir", "zave"}, {}, ".", "zave", "zave"},
        Case{"filesystem root", {"--persona-dir", "/"}, {}, ".", "/", "vela"},
        Case{"trailing separator", {"--persona-dir", "ws/personas/anna/"}, {}, "ws", "ws/personas/anna/", "anna"},
        Case{"ends in parent step", {"--persona-dir", "ws/personas/.."}, {}, "ws", "ws/personas/..", "vela"},
        Case{"shallow absolute", {"--persona-dir", "/anna"}, {}, ".", "/anna", "anna"}));

TEST(StartupMode, CallAndArgsSetOneShotMode) {
  auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  auto call = settle_startup({"--call", "office_read_document"}, none);
  EXPECT_EQ(call.call, "office_read_document");
  EXPECT_EQ(call.args_text, "{}");
  auto with_args = settle_startup({"--args", "[1", "--call", "x", "--args", "{\"a\":1}"}, none);
  EXPECT_EQ(with_args.call, "x");
  EXPECT_EQ(with_args.args_text, "{\"a\":1}");
  EXPECT_FALSE(settle_startup({"--args", "{}"}, none).call.has_value());
}

}  // namespace
}  // namespace tolva::office_tools
