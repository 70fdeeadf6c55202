// The pure pieces of the seals: fingerprints, the nature block cut, the reading of seals.yaml
// lines and the persona's place in its workspace.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "persona/seals.h"

namespace tolva::persona {
namespace {

// The digest of "abc" is the well-known SHA-256 test value, which pins both the algorithm and the
// lower-case hex form. The upper-case copy stands for the same bytes and must still be refused, as
// the comparison is by text.
TEST(Fingerprint, IsLowerCaseSha256AndComparedExactly) {
  EXPECT_EQ(fingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(check_strict("essence.yaml", fingerprint("x"), "x"));
  std::string upper = fingerprint("x");
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto refused = check_strict("essence.yaml", upper, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "строгий замок essence.yaml: отпечаток не сошёлся");
}

// `nature` is the exact text cut from `character`; nullopt means that no block was found, which
// differs from a block with empty text.
struct NatureCase {
  const char* name;
  const char* character;
  std::optional<std::string> nature;
};

void PrintTo(const NatureCase& c, std::ostream* os) { *os << c.name; }

class ExtractNature : public ::testing::TestWithParam<NatureCase> {};

TEST_P(ExtractNature, CutsTheBlock) {
  EXPECT_EQ(extract_nature(GetParam().character), GetParam().nature);
}

// A line indented by four or more spaces loses exactly four, so six leave two. Lines with less
// indent are skipped, as is a wholly empty one, while a line of just four spaces stays as an empty
// line. The next key at the left margin closes the block, and "nature:" opens it only when it is
// not indented itself.
const NatureCase kNatureCases[] = {
    {"Plain", "nature:\n  sealed: true\n  text: |\n    один\n    два\nmanner:\n    три\n", "один\nдва"},
    {"SixSpacesKeepTwo", "nature:\n  text: |\n      отступ\n    ровно\n", "  отступ\nровно"},
    {"BlankLineDroppedFourSpacesKept", "nature:\n    а\n\n    \n    б\n", "а\n\nб"},
    {"CarriageReturnsRemoved", "nature:\r\n    а\r\n    б\r\n", "а\nб"},
    {"ByteOrderMarkBeforeTheKey", "\xEF\xBB\xBFnature:\n    а\n", "а"},
    {"OtherIndentSkipped", "nature:\n  note: x\n   three\n    four\n", "four"},
    {"IndentedNatureKeyDoesNotOpen", "  nature:\n    а\n", std::nullopt},
    {"EmptyBlock", "nature:\n  sealed: true\nmanner:\n    а\n", std::nullopt},
    {"NoBlock", "manner:\n    а\n", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(All, ExtractNature, ::testing::ValuesIn(kNatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines fall into three groups: the three lock names become entries, other keys that have a value
// are counted as extra, and the rest is ignored. The comment with a colon, the "seals:" heading,
// the line without a colon and the empty line all belong to the last group.
TEST(ParseSeals, ClassifiesLockNeutralAndExtraLines) {
  SealsFile s = parse_seals(
      "# comment: with colon\n"
      "seals:\n"
      "    covenant.yaml: aa  \r\n"
      "essence.yaml:bb\n"
      "\tcharacter.nature:   cc :dd\n"
      "no colon here\n"
      "\n"
      "covenant.yamlx: 1\n"
      "other: 2\n");
  ASSERT_EQ(s.entries.size(), 3u);
  EXPECT_EQ(s.entries[0], (std::pair<std::string, std::string>{"covenant.yaml", "aa"}));
  // With no space after the colon the lock is still recorded, but its value is empty, so "bb" is
  // not taken as a fingerprint.
  EXPECT_EQ(s.entries[1], (std::pair<std::string, std::string>{"essence.yaml", ""}));
  EXPECT_EQ(s.entries[2], (std::pair<std::string, std::string>{"character.nature", "cc :dd"}));
  // These are covenant.yamlx and other; a name that merely begins like a lock name does not count
  // as one.
  EXPECT_EQ(s.extra_keys, 2u);
}

struct PlaceCase {
  const char* folder;
  std::string root;  // empty: refused
  std::string name_or_error;
};

// The root is two levels above the persona folder, and a trailing slash changes nothing. A
// relative "personas/ada" gives ".", but "ada" and "/ada" have no level to spare and are refused.
// The byte 0xFF is not valid UTF-8, so it cannot be a name.
TEST(PersonaPlace, IsGrandparentAndOwnName) {
  const PlaceCase cases[] = {
      {"/w/personas/ada", "/w", "ada"},
      {"/w/personas/ada/", "/w", "ada"},
      {"personas/ada", ".", "ada"},
      {"ada", "", "корень не определён"},
      {"/ada", "", "корень не определён"},
      {"/w/personas/\xff", "", "имя личности"},
  };
  for (const auto& c : cases) {
    auto place = persona_place(c.folder);
    if (c.root.empty()) {
      ASSERT_FALSE(place) << c.folder;
      EXPECT_EQ(place.error(), c.name_or_error) << c.folder;
    } else {
      ASSERT_TRUE(place) << c.folder << ": " << place.error();
      EXPECT_EQ(place->root, c.root) << c.folder;
      EXPECT_EQ(place->name, c.name_or_error) << c.folder;
    }
  }
}

TEST(AnchorCommand, QuotesARootThatAShellWouldSplit) {
  EXPECT_EQ(anchor_command("/w/ws", "ada"),
            "TOLVA_KEYSTORE=dev-file tolva-seal-anchor --root /w/ws personas/ada");
  // Inside single quotes the shell leaves the space and $x alone. The quote in the path is written
  // as '\'' in the shell: close the quotes, add an escaped quote, open them again.
  EXPECT_EQ(anchor_command("/w/my ws'$x", "ada"),
            "TOLVA_KEYSTORE=dev-file tolva-seal-anchor --root '/w/my ws'\\''$x' personas/ada");
}

}  // namespace
}  // namespace tolva::persona
