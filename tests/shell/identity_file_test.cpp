// The identity line reader: values as summoning writes them and as people write them by hand,
// the first matching line deciding, nested keys, and the defaults of a missing or unreadable file.
#include "app/identity_file.h"

#include <gtest/gtest.h>

#include "session/summon.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using tolva::testing::TempWorkspace;

// Exercises the identity reader at two levels. A table passes text straight to identity_value, one
// key per row, and the file tests write identity.yaml into a temporary workspace and pass its
// folder to read_identity_ext or read_identity. One file is built by session::identity_yaml, which
// holds writer and reader to the same quoting. For identity_value a missing key and an empty value
// both give an empty string; the defaults are checked through the file functions.
struct ValueCase {
  const char* label;
  std::string text;
  const char* key;
  std::string expected;
};

TEST(IdentityValueTest, ReadsTheFirstMatchingLine) {
  // Raw strings show backslashes as they stand in the text. Inside double quotes a backslash goes
  // only before a quote mark or another backslash, so c\\d is read as c\d, while x\ny keeps its
  // backslash and the letter n.
  const ValueCase cases[] = {
      {"plain", "name: Анна\n", "name", "Анна"},
      {"double quotes removed", "name: \"Анна\"\n", "name", "Анна"},
      {"two single quotes are empty", "name: ''\n", "name", ""},
      {"single quotes removed", "role: 'бухгалтер'\n", "role", "бухгалтер"},
      {"escaped quote and backslash undone", R"(portrait: "a \"b\" c\\d")", "portrait", R"(a "b" c\d)"},
      {"other escapes kept", R"(portrait: "x\ny")", "portrait", R"(x\ny)"},
      {"text after the closing quote ignored", "subscription: \"Pro\"  # план\n", "subscription", "Pro"},
      {"a quote mark inside kept", "subscription: \"say \\\"hi\\\"\"\n", "subscription", "say \"hi\""},
      {"unclosed quote stripped like plain", "name: \"Анна\n", "name", "Анна"},
      {"surrounding white space trimmed", "name:    Анна  \t\n", "name", "Анна"},
      {"CRLF line end", "name: Анна\r\nrole: x\r\n", "name", "Анна"},
      {"byte order mark before the first line", "\xEF\xBB\xBFname: Анна\n", "name", "Анна"},
      {"indented key matches", "manner:\n  orb_color: '#123456'\n", "orb_color", "#123456"},
      {"longer key does not match", "name_full: x\nname: y\n", "name", "y"},
      {"first line decides even when empty", "name:\nname: Анна\n", "name", ""},
      {"missing key", "role: x\n", "name", ""},
      {"last line without line feed", "role: x\nname: Анна", "name", "Анна"},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(identity_value(c.text, c.key), c.expected) << c.label;
  }
}

TEST(IdentityFileTest, ReadsWhatSummoningWrites) {
  TempWorkspace ws;
  session::SummonInput in;
  in.name = "anna";
  in.whom_i_serve = "Дом \"Север\"";
  // The value holds one backslash, #a\b, and comes back unchanged only if the reader undoes
  // whatever the writer did to it.
  in.orb_color = "#a\\b";
  in.provider = "openai:gpt-4o";
  in.voice = "marin";
  // The subscription line is added by hand with its inner quotes escaped, so the file holds
  // \"Pro\" and the reader must return "Pro" with plain quote marks.
  ws.write("p/anna/identity.yaml", session::identity_yaml(in) + "subscription: \"план \\\"Pro\\\"\"\n");
  Identity identity = read_identity_ext(ws.path("p/anna"));
  EXPECT_EQ(identity.name, "anna");
  EXPECT_EQ(identity.orb_color, "#a\\b");
  EXPECT_EQ(identity.provider, "openai:gpt-4o");
  EXPECT_EQ(identity.subscription, "план \"Pro\"");
  // The input sets no summoning time, role or portrait. The first reads as kNotSummoned, the other
  // two as empty strings.
  EXPECT_EQ(identity.summoned_at, kNotSummoned);
  EXPECT_EQ(identity.role, "");
  EXPECT_EQ(identity.portrait, "");
}

TEST(IdentityFileTest, MissingOrUnreadableFilesGiveTheDefaults) {
  TempWorkspace ws;
  // The bytes FF and FE never occur in valid UTF-8. They spoil the whole file, not just their
  // line: the well-formed orb_color below them is lost too.
  ws.write("bad/identity.yaml", "name: \xff\xfe\norb_color: red\n");
  // This file is readable, so an empty name falls back to the default by itself and the colour red
  // survives.
  ws.write("empty-name/identity.yaml", "name: ''\norb_color: red\n");
  for (const char* folder : {"absent", "bad", "empty-name"}) {
    IdentitySummary summary = read_identity(ws.path(folder));
    EXPECT_EQ(summary.name, "Вела") << folder;
    EXPECT_EQ(summary.summoned_at, "не призвана") << folder;
    EXPECT_EQ(summary.orb_color, std::string(folder) == "empty-name" ? "red" : "") << folder;
  }
}

}  // namespace
}  // namespace tolva::shell
