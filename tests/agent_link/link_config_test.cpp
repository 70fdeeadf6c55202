// The link configuration file and the token sources.
#include "agent_link/link_config.h"

#include <gtest/gtest.h>

#include "support/error_of.h"
#include "support/temp_workspace.h"

namespace tolva::agent_link {
namespace {

using testing::error_of;
using testing::ScopedEnv;
using testing::TempWorkspace;

// The result has two layers: the outer one says whether the load failed, the inner optional
// whether there is a link at all. No file is thus a success holding nothing, and `**loaded` may be
// used only once both layers have been asserted.
TEST(LinkConfig, AMissingFileIsNoLinkAndAMinimalOneTakesTheDefaults) {
  TempWorkspace ws;
  auto absent = A2aConfig::load(ws.path("vela"));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(*absent);
  // create_directories turns config.json itself into a folder, so it has to be removed again
  // before a file can be written under that name.
  fs::create_directories(ws.path("vela/a2a/config.json"));
  auto folder = A2aConfig::load(ws.path("vela"));
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_FALSE(*folder) << "a folder of that name";
  fs::remove(ws.path("vela/a2a/config.json"));

  // Only hub_url and handle are given. The unknown key is passed over, the URL keeps its trailing
  // slash, and the tag is built from the folder: "vela" gives "vela-tolva-a2a".
  ws.write("vela/a2a/config.json", R"({"hub_url":"https://hub.example/","handle":"h","comment":"ignored"})");
  auto loaded = A2aConfig::load(ws.path("vela"));
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(*loaded);
  const A2aConfig& config = **loaded;
  // A file that is present does not switch the link on; `enabled` has to be set in it.
  EXPECT_FALSE(config.enabled);
  EXPECT_EQ(config.hub_url, "https://hub.example/");
  EXPECT_EQ(config.handle, "h");
  EXPECT_EQ(config.session_tag, "vela-tolva-a2a");
  EXPECT_EQ(config.token_path, std::nullopt);
  EXPECT_EQ(config.poll_interval_secs, 15u);
  // The folder given with a trailing separator names the same persona.
  EXPECT_EQ((*A2aConfig::load(ws.root() / "vela/"))->session_tag, "vela-tolva-a2a");
}

// A blank tag falls back to the default, but a tag with text keeps its outer spaces. The array
// form goes by position and needs its first three elements. Error columns count from 1:
// `{"hub_url":"u"}` is 15 characters long, so the missing handle is noticed at the closing brace
// in column 15.
TEST(LinkConfig, SessionTagsArrayFormAndRefusals) {
  TempWorkspace ws;
  struct Case {
    std::string text;
    std::string tag_or_error;  // the session tag, or the reader's part of the error
    bool ok;
  } cases[] = {
      {R"({"hub_url":"u","handle":"h","session_tag":"   "})", "p-tolva-a2a", true},
      {R"({"hub_url":"u","handle":"h","session_tag":" mine "})", " mine ", true},
      {R"([true,"u","h"])", "p-tolva-a2a", true},
      {R"([true,"u","h","t",null,3])", "t", true},
      // The byte order mark an editor may write at the start of the file.
      {"\xEF\xBB\xBF{\"hub_url\":\"u\",\"handle\":\"h\",\"session_tag\":\"t\"}", "t", true},
      {R"({"hub_url":"u"})", "missing field `handle` at line 1 column 15", false},
      {R"({"hub_url":"u","handle":"h","handle":"i"})", "duplicate field `handle` at line 1 column 36", false},
      {R"({"hub_url":"u","handle":"h","enabled":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 43", false},
      {R"({"hub_url":"u","handle":"h","poll_interval_secs":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 51", false},
      {R"([true,"u"])", "invalid length 2, expected struct A2aConfig with 6 elements at line 1 column 10", false},
      {R"({"hub_url":"u","handle":"h"} {})", "trailing characters at line 1 column 30", false},
  };
  const fs::path path = ws.path("p/a2a/config.json");
  for (const Case& c : cases) {
    ws.write("p/a2a/config.json", c.text);
    auto loaded = A2aConfig::load(ws.path("p"));
    if (c.ok) {
      ASSERT_TRUE(loaded && *loaded) << c.text << ": " << error_of(loaded);
      EXPECT_EQ((*loaded)->session_tag, c.tag_or_error) << c.text;
    } else {
      EXPECT_EQ(error_of(loaded), "разбор " + path.string() + ": " + c.tag_or_error) << c.text;
    }
  }
  // The six places hold different values, so two swapped fields would show in the comparison.
  ws.write("p/a2a/config.json", R"([true,"u","h","t","/tok",3])");
  const A2aConfig array = **A2aConfig::load(ws.path("p"));
  EXPECT_EQ(array, (A2aConfig{true, "u", "h", "t", "/tok", 3}));

  // This text also lacks a handle, yet the error is the one for reading: the UTF-8 check comes
  // before parsing.
  ws.write("p/a2a/config.json", "{\"hub_url\":\"\xff\"}");
  EXPECT_EQ(error_of(A2aConfig::load(ws.path("p"))), "чтение " + path.string() + ": stream did not contain valid UTF-8");

  // A persona folder whose name is not UTF-8 takes the handle for its default tag.
  const fs::path odd = ws.root() / "p\xfe";
  // The handle goes into the tag untrimmed, spaces included.
  ws.write("p\xfe/a2a/config.json", R"({"hub_url":"u","handle":" h "})");
  EXPECT_EQ((*A2aConfig::load(odd))->session_tag, " h -tolva-a2a");
}

TEST(LinkConfig, TokenSourcesInOrder) {
  TempWorkspace ws;
  const fs::path file = ws.write("token", "secret-from-file\n");
  ws.write("blank", " \n\t");
  ws.write("bad", "\xff");
  ws.write("marked", "\xEF\xBB\xBFsecret-from-editor\r\n");
  A2aConfig config{true, "https://hub", "h", "t", std::nullopt, 15};
  // The file wins over the variable when it holds text. A missing, blank or folder path moves on
  // to the variable, but a file that is not UTF-8 stops the search with an error. Both sources are
  // trimmed, so "  spaced  " gives "spaced".
  struct Case {
    std::optional<std::string> token_path;
    const char* env;
    std::string token_or_error;
    bool ok;
  } cases[] = {
      {file.string(), "from-env", "secret-from-file", true},
      {ws.path("blank").string(), "from-env", "from-env", true},
      {ws.path("marked").string(), "from-env", "secret-from-editor", true},
      {ws.path("missing").string(), "  spaced  ", "spaced", true},
      {ws.root().string(), "from-env", "from-env", true},  // a folder is passed over
      {std::nullopt, "from-env", "from-env", true},
      {ws.path("bad").string(), "from-env", "чтение токена A2A: stream did not contain valid UTF-8", false},
      {ws.path("blank").string(), "   ", "токен A2A не найден (ни в token_path, ни в TOLVA_A2A_TOKEN)", false},
      {std::nullopt, nullptr, "токен A2A не найден (ни в token_path, ни в TOLVA_A2A_TOKEN)", false},
  };
  for (const Case& c : cases) {
    // The variable has to be in place before read_token, which looks at it during the call; null
    // stands for the case without a variable.
    ScopedEnv env(kTokenVariable, c.env);
    config.token_path = c.token_path;
    auto token = config.read_token();
    if (c.ok) {
      EXPECT_EQ(token, c.token_or_error) << c.token_path.value_or("(none)");
    } else {
      EXPECT_EQ(error_of(token), c.token_or_error) << c.token_path.value_or("(none)");
    }
  }
}

}  // namespace
}  // namespace tolva::agent_link
