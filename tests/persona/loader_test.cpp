// Loading a persona core from real files: the valid persona, every refusal of the seal checks and
// the loader in its exact text, and the budget of the permanent part.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/sqlite.h"
#include "common/unicode.h"
#include "persona/loader.h"
#include "persona/seals.h"
#include "persona_fixture.h"
#include "vault/vault.h"

namespace tolva::persona {
namespace {

using testing::PersonaFixture;

TEST(PersonaLoad, ValidPersonaLoadsAllSixPartsInOrder) {
  PersonaFixture p;
  auto core = load(p.folder());
  ASSERT_TRUE(core) << core.error();
  ASSERT_EQ(core->parts.size(), 6u);
  size_t chars = 0;
  for (size_t i = 0; i < kCoreFiles.size(); ++i) {
    EXPECT_EQ(core->parts[i].file, kCoreFiles[i]);
    EXPECT_EQ(core->parts[i].content, p.read(std::string(kCoreFiles[i])));
  }
  for (const auto& part : core->parts) chars += utf8::length(part.content);
  EXPECT_EQ(core->chars, chars);
  EXPECT_EQ(core->approx_tokens, chars / 3);
}

struct Refusal {
  const char* name;
  std::function<void(const PersonaFixture&)> change;
  std::string expected;  // empty: the persona still loads
  bool prefix_only = false;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class PersonaRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(PersonaRefusals, GiveTheirExactText) {
  PersonaFixture p;
  GetParam().change(p);
  auto core = load(p.folder());
  if (GetParam().expected.empty()) {
    EXPECT_TRUE(core) << core.error();
    return;
  }
  ASSERT_FALSE(core);
  if (GetParam().prefix_only) EXPECT_TRUE(core.error().starts_with(GetParam().expected)) << core.error();
  else EXPECT_EQ(core.error(), GetParam().expected);
}

// Writes seals.yaml from the three current lines, each indented, plus `extra`.
void reseal(const PersonaFixture& p, const std::string& extra = "") {
  std::string body;
  std::string lines = p.seal_lines() + "\n";
  for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
    body += "  " + lines.substr(at, end - at + 1);
  p.write_seals(body + extra);
}

const Refusal kRefusals[] = {
    {"ExtraKey",
     [](const PersonaFixture& p) { reseal(p, "  job.yaml: abc\n"); },
     "в печати лишние ключи (1) — старт отказан"},
    {"ExtraKeyBehindHashIsNeutral",
     [](const PersonaFixture& p) { reseal(p, "  # job.yaml: abc\n"); }, ""},
    {"OneByteOfEssence",
     [](const PersonaFixture& p) {
       p.write("essence.yaml", "summoned_at: 2025-03-01T10:00:01Z\nwhom_i_serve: Анна\n");
     },
     "строгий замок essence.yaml: отпечаток не сошёлся"},
    {"OneByteOfCovenant",
     [](const PersonaFixture& p) { p.write("covenant.yaml", p.read("covenant.yaml") + " "); },
     "строгий замок covenant.yaml: отпечаток не сошёлся"},
    {"MissingSeals", [](const PersonaFixture& p) { p.remove("seals.yaml"); },
     "seals.yaml нет — ядро без печатей не запускается"},
    {"MissingPartBeforeSeals",
     [](const PersonaFixture& p) {
       p.remove("job.yaml");
       p.remove("seals.yaml");
     },
     "job.yaml: No such file or directory"},
    {"ChangedNatureLine",
     [](const PersonaFixture& p) {
       std::string c = p.read("character.yaml");
       p.write("character.yaml", c.replace(c.find("ясность"), std::string("ясность").size(), "тишину"));
     },
     "строгий замок character.nature: отпечаток не сошёлся"},
    {"ChangeOutsideNatureLoads",
     [](const PersonaFixture& p) {
       std::string c = p.read("character.yaml");
       p.write("character.yaml", c.replace(c.find("тёплый"), std::string("тёплый").size(), "сухой"));
     },
     ""},
    {"ByteOrderMarkAddedByAnEditorLoads",
     [](const PersonaFixture& p) { p.write("character.yaml", "\xEF\xBB\xBF" + p.read("character.yaml")); },
     ""},
    {"NatureBlockGone",
     [](const PersonaFixture& p) { p.write("character.yaml", "manner:\n  tone: тёплый\n"); },
     "character.nature не найден в character.yaml"},
    {"ResealedAfterEdit",  // fresh fingerprints of an edited essence: the anchor disagrees
     [](const PersonaFixture& p) {
       p.write("essence.yaml", "summoned_at: 2030-01-01T00:00:00Z\nwhom_i_serve: Чужой\n");
       reseal(p);
     },
     "якорь в носителе содержит посторонние строки или неполон — носитель чужой или правленый"},
    {"ColonWithoutBlank",
     [](const PersonaFixture& p) {
       std::string s = p.read("seals.yaml");
       p.write("seals.yaml", s.replace(s.find("essence.yaml: "), 14, "essence.yaml:"));
     },
     "якорь в носителе содержит посторонние строки или неполон — носитель чужой или правленый"},
    {"DuplicateLockLine",
     [](const PersonaFixture& p) {
       reseal(p, "  " + p.seal_lines().substr(0, p.seal_lines().find('\n')) + "\n");
     },
     "в печати дубли строк строгих замков — печать неразборчивая, старт отказан"},
    {"IncompleteSeals",
     [](const PersonaFixture& p) {
       std::string lines = p.seal_lines();
       p.write_seals("  " + lines.substr(0, lines.rfind('\n')) + "\n");
     },
     "печать неполная: 2 из 3 строгих замков — старт отказан"},
    {"AnchorMissing", [](const PersonaFixture& p) { p.remove_anchor(); },
     "якорь печатей недоступен (тестовый носитель: No such file or directory). На "
     "новой машине сначала инициализируйте dev-якорь: TOLVA_KEYSTORE=dev-file tolva-seal-anchor "
     "--root ",
     true},
    {"AnchorReorderedAndIndented",
     [](const PersonaFixture& p) {
       std::string l = p.seal_lines();
       size_t a = l.find('\n'), b = l.rfind('\n');
       // The key store itself refuses blank lines around a multi-line value; inside it they pass.
       p.set_anchor(l.substr(b + 1) + "\n\n\t  " + l.substr(0, a) + "  \n" + l.substr(a + 1, b - a - 1));
     },
     ""},
    {"AnchorWithForeignLine",
     [](const PersonaFixture& p) { p.set_anchor(p.seal_lines() + "\nmemo: x"); },
     "якорь в носителе содержит посторонние строки или неполон — носитель чужой или правленый"},
    {"DuplicateInSealsAndAnchor",  // passes the count and the anchor comparison, fails at 8.1
     [](const PersonaFixture& p) {
       std::string l = p.seal_lines();
       std::string first = l.substr(0, l.find('\n'));
       std::string second = l.substr(l.find('\n') + 1, l.rfind('\n') - l.find('\n') - 1);
       p.write_seals("  " + first + "\n  " + first + "\n  " + second + "\n");
       p.set_anchor(first + "\n" + first + "\n" + second);
     },
     "строгий замок covenant.yaml: в якоре 2 строк этого замка вместо одной — носитель неразборчив"},
    {"WitnessFromAnotherPersona",
     [](const PersonaFixture& p) {
       p.set_witness("covenant.yaml: 00\nessence.yaml: 11\ncharacter.nature: 22\n");
     },
     "строгий замок covenant.yaml: отпечаток не совпадает со свидетельством в памяти — "
     "seals.yaml переписан или память чужая"},
    {"WitnessWithTwoLinesOfALock",
     [](const PersonaFixture& p) { p.set_witness(p.seal_lines() + "\ncovenant.yaml: другое\n"); },
     "строгий замок covenant.yaml: в свидетеле 2 строк этого замка вместо одной — память "
     "неразборчива"},
    {"WitnessWithFreeLinesLoads",
     [](const PersonaFixture& p) { p.set_witness("пролог: свободно\n" + p.seal_lines() + "\nэпилог"); },
     ""},
    // A part that is far too large, or a link to an endless device, is refused by its size
    // without being read whole.
    {"PartFarOverTheBudget",
     [](const PersonaFixture& p) { p.write("job.yaml", std::string((16 << 20) + 1, 'a')); },
     "job.yaml: файл больше 16777216 байт — бюджет постоянной части превышен"},
    {"PartLinkedToAnEndlessDevice",
     [](const PersonaFixture& p) {
       p.remove("job.yaml");
       fs::create_symlink("/dev/zero", p.folder() / "job.yaml");
     },
     "job.yaml: файл больше 16777216 байт — бюджет постоянной части превышен"},
    {"SealsLinkedToAnEndlessDevice",
     [](const PersonaFixture& p) {
       p.remove("seals.yaml");
       fs::create_symlink("/dev/zero", p.folder() / "seals.yaml");
     },
     "seals.yaml: файл больше 65536 байт — печать неразборчивая, старт отказан"},
    {"MemoryMissing", [](const PersonaFixture& p) { p.remove("memory.db"); },
     "памяти со свидетельством нет — призыв не завершён или память украдена"},
    {"WitnessNull", [](const PersonaFixture& p) { p.set_witness(std::nullopt); },
     "свидетельство призыва не найдено в памяти: ", true},
    {"MemoryWithoutNodes",
     [](const PersonaFixture& p) {
       p.remove("memory.db");
       p.write("memory.db", "");
     },
     "свидетельство призыва не найдено в памяти: no such table: nodes"},
    {"MemoryNotADatabase",
     [](const PersonaFixture& p) { p.write("memory.db", std::string(4096, 'x')); },
     "свидетельство призыва не найдено в памяти: file is not a database"},
};

INSTANTIATE_TEST_SUITE_P(All, PersonaRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PersonaLoad, AMomentsLockOnTheMemoryWaitsInsteadOfFailing) {
  PersonaFixture p;
  auto writer = sql::Db::open(p.folder() / "memory.db");
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->exec("BEGIN EXCLUSIVE"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)writer->exec("COMMIT");
  });
  auto core = load(p.folder());
  release.join();
  EXPECT_TRUE(core) << core.error();
}

// Between sessions the memory lives only in memory.db.vault; the core loads from the witness the
// container holds, and the folder is left exactly as sealed.
void seal_memory(const PersonaFixture& p) {
  auto vault = vault::MemoryAtRestVault::load_or_create(p.root(), "ada");
  ASSERT_TRUE(vault) << vault.error();
  auto sealed = vault::seal_db_at_rest(*vault, p.folder());
  ASSERT_TRUE(sealed) << sealed.error();
}

std::vector<std::string> folder_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PersonaLoad, SealedMemoryIsReadInPlaceWithoutUnsealing) {
  PersonaFixture p;
  // The database as a session leaves it: write-ahead-log mode.
  {
    auto db = sql::Db::open(p.folder() / "memory.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL;"));
  }
  seal_memory(p);
  ASSERT_FALSE(fs::exists(p.folder() / "memory.db"));
  const auto before = folder_files(p.folder());
  const std::string container = p.read("memory.db.vault");

  auto core = load(p.folder());
  ASSERT_TRUE(core) << core.error();
  EXPECT_EQ(core->parts.size(), 6u);
  EXPECT_EQ(folder_files(p.folder()), before);
  EXPECT_EQ(p.read("memory.db.vault"), container);
}

TEST(PersonaLoad, SealedMemoryRefusesAsThePlainOne) {
  struct Case {
    const char* name;
    std::function<void(const PersonaFixture&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"WitnessDisagrees",
       [](const PersonaFixture& p) {
         p.set_witness("covenant.yaml: 00\nessence.yaml: 11\ncharacter.nature: 22\n");
         seal_memory(p);
       },
       "строгий замок covenant.yaml: отпечаток не совпадает со свидетельством в памяти"},
      {"WitnessNull",
       [](const PersonaFixture& p) {
         p.set_witness(std::nullopt);
         seal_memory(p);
       },
       "свидетельство призыва не найдено в памяти: "},
      {"KeyGone",
       [](const PersonaFixture& p) {
         seal_memory(p);
         fs::remove(p.root() / ".test-keys" / "ada_memory-vault-key.key");
       },
       "память: ключ сейфа покоя не найден (ada/memory-vault-key)"},
      {"FolderInAGitTree",
       [](const PersonaFixture& p) {
         seal_memory(p);
         fs::create_directories(p.root() / ".git");
         std::ofstream(p.root() / ".git" / "HEAD") << "ref: refs/heads/main\n";
       },
       "памяти со свидетельством нет — призыв не завершён или память украдена"},
      {"ContainerDamaged",
       [](const PersonaFixture& p) {
         seal_memory(p);
         std::string bytes = p.read("memory.db.vault");
         bytes[bytes.size() / 2] ^= 0x5a;
         p.write("memory.db.vault", bytes);
       },
       "память: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersonaFixture p;
    c.change(p);
    auto core = load(p.folder());
    ASSERT_FALSE(core);
    EXPECT_NE(core.error().find(c.expected), std::string::npos) << core.error();
    EXPECT_FALSE(fs::exists(p.folder() / "memory.db"));
  }
}

TEST(PersonaLoad, AnchorMessageEndsWithTheToolForThisPersona) {
  PersonaFixture p;
  p.remove_anchor();
  auto core = load(p.folder());
  ASSERT_FALSE(core);
  EXPECT_TRUE(core.error().ends_with(anchor_command(p.root(), "ada"))) << core.error();
  EXPECT_TRUE(core.error().ends_with(" personas/ada")) << core.error();
}

// The budget counts characters, not bytes: job.yaml (not sealed) is padded with Cyrillic letters
// up to the edge.
TEST(PersonaLoad, BudgetEdgeIsTwelveThousandAndTwoCharacters) {
  PersonaFixture p;
  auto base = load(p.folder());
  ASSERT_TRUE(base) << base.error();
  const size_t job_chars = utf8::length(p.read("job.yaml"));
  const size_t others = base->chars - job_chars;

  std::string job;
  for (size_t i = 0; i < kMaxCoreChars - others; ++i) job += "ж";
  p.write("job.yaml", job);
  auto at_edge = load(p.folder());
  ASSERT_TRUE(at_edge) << at_edge.error();
  EXPECT_EQ(at_edge->chars, 12002u);
  EXPECT_EQ(at_edge->approx_tokens, 4000u);

  p.write("job.yaml", job + "ж");
  auto over = load(p.folder());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            "бюджет постоянной части превышен: ~4001 токенов (оценка по знакам, 12003 знаков) при "
            "лимите 4000");

  // A part longer in bytes than four times the budget is over it too, and is told so with its
  // counts like any other core over the budget.
  p.write("job.yaml", std::string(4 * kMaxCoreChars + 1, 'a'));
  auto long_part = load(p.folder());
  ASSERT_FALSE(long_part);
  const size_t chars = others + 4 * kMaxCoreChars + 1;
  EXPECT_EQ(long_part.error(), "бюджет постоянной части превышен: ~" + std::to_string(chars / 3) +
                                   " токенов (оценка по знакам, " + std::to_string(chars) +
                                   " знаков) при лимите 4000");
}

TEST(PersonaLoad, SystemPromptJoinsPartsWithSeparators) {
  Core core;
  for (const char* text : {"a", "b", "c", "d", "e", "f"}) core.parts.push_back({"x", text});
  EXPECT_EQ(system_prompt(core), "a\n---\nb\n---\nc\n---\nd\n---\ne\n---\nf");
}

}  // namespace
}  // namespace tolva::persona
