// Display metadata and the one-line brief, read from real identity.yaml and essence.yaml files.
#include <gtest/gtest.h>

#include <string>

#include "persona/loader.h"
#include "support/temp_workspace.h"

namespace tolva::persona {
namespace {

using tolva::testing::TempWorkspace;

// One pair of YAML texts with the metadata and the brief they must give. A value the reader does
// not take as text is expected as an empty string in `meta`.
struct MetaCase {
  const char* name;
  const char* identity;
  const char* essence;
  PersonaMeta meta;
  std::string brief;  // the brief, or its error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in MetaCase's namespace; a
// failure then prints the case name instead of the raw bytes.
void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }

class PersonaMetaCases : public ::testing::TestWithParam<MetaCase> {};

// Both texts go into folder p of a fresh workspace, and persona_meta and brief each read them from
// there. Reading the metadata must succeed in every case, even where the brief is refused.
TEST_P(PersonaMetaCases, ReadStringsOnly) {
  TempWorkspace ws;
  ws.write("p/identity.yaml", GetParam().identity);
  ws.write("p/essence.yaml", GetParam().essence);
  auto meta = persona_meta(ws.path("p"));
  ASSERT_TRUE(meta) << meta.error();
  const PersonaMeta& want = GetParam().meta;
  EXPECT_EQ(meta->name, want.name);
  EXPECT_EQ(meta->role, want.role);
  EXPECT_EQ(meta->orb_color, want.orb_color);
  EXPECT_EQ(meta->summoned_at, want.summoned_at);
  EXPECT_EQ(meta->whom_i_serve, want.whom_i_serve);
  auto b = brief(ws.path("p"));
  EXPECT_EQ(b ? *b : b.error(), GetParam().brief);
}

// Only YAML strings count: !!str 42 and "7" are text and so is 1e, but 0x1F is a number and leaves
// summoned_at empty. An empty summoned_at falls back to sealed_at with the draft note. The brief
// needs a role but can do without a name.
const MetaCase kMetaCases[] = {
    {"Full", "name: Ада\nrole: исследовательница\norb_color: \"#55aaff\"\n",
     "summoned_at: 2025-03-01T10:00:00Z\nwhom_i_serve: Анна\n",
     {"Ада", "исследовательница", "#55aaff", "2025-03-01T10:00:00Z", "Анна"},
     "Ада — исследовательница, служит: Анна. Память при ней, журнал ведётся, ядро запечатано."},
    {"DraftFromSealedAt", "name: Ада\nrole: r\n", "summoned_at: \"\"\nsealed_at: 2025-01-01\n",
     {"Ада", "r", "", "2025-01-01 (черновик, не призвана)", ""},
     "Ада — r, служит: . Память при ней, журнал ведётся, ядро запечатано."},
    {"NeitherDate", "role: r\n", "whom_i_serve: '  Анна  '\n", {"", "r", "", "", "Анна"},
     " — r, служит: Анна. Память при ней, журнал ведётся, ядро запечатано."},
    {"NonStringsAreAbsent", "name: 42\nrole: true\norb_color: [1]\n",
     "summoned_at: ~\nsealed_at: 3.5\nwhom_i_serve: {a: b}\n", {"", "", "", "", ""},
     "бриф пуст: метаданные ядра не прочитаны"},
    {"TaggedAndQuotedNumbersAreStrings", "name: !!str 42\nrole: \"7\"\norb_color: !color red\n",
     "summoned_at: 0x1F\nwhom_i_serve: 1e\n", {"42", "7", "red", "", "1e"},
     "42 — 7, служит: 1e. Память при ней, журнал ведётся, ядро запечатано."},
    {"NameAloneIsNoBrief", "name: Ада\n", "", {"Ада", "", "", "", ""},
     "бриф пуст: метаданные ядра не прочитаны"},
};

INSTANTIATE_TEST_SUITE_P(All, PersonaMetaCases, ::testing::ValuesIn(kMetaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PersonaMeta, FileAndParserErrorsNameTheFile) {
  TempWorkspace ws;
  // Neither file exists yet, and the error names identity.yaml, so that is the one reported first.
  auto missing = persona_meta(ws.path("p"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "identity.yaml: No such file or directory");

  ws.write("p/identity.yaml", "name: Ада\n");
  // The bracket is left open to make a syntax error; identity.yaml is valid by now, so the error
  // must name essence.yaml.
  ws.write("p/essence.yaml", "a: [unclosed\n");
  auto broken = persona_meta(ws.path("p"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("essence.yaml YAML: ")) << broken.error();
  EXPECT_EQ(brief(ws.path("p")).error(), broken.error());
}

}  // namespace
}  // namespace tolva::persona
