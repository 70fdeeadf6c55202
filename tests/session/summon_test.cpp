// Summoning into a real workspace: the six files byte for byte, seals, key-store anchor, witness
// node and journal act; every refusal; and awkward texts that must still read back as YAML.
#include "session/summon.h"

#include <sys/stat.h>

#include <array>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "common/files.h"
#include "journal/journal.h"
#include "keystore/keystore.h"
#include "persona/loader.h"
#include "persona/seals.h"
#include "session_fixture.h"

namespace tolva::session::testing {
namespace {

using SummonTest = SessionTest;

// Masks off the file type bits so the result compares directly with literals such as 0700. If stat
// fails, the check is recorded and the zeroed struct gives mode 0, which matches none of the modes
// expected below.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Follows one successful summoning through everything it writes. The expected texts are built up
// here by hand, and the later ones (seals, anchor, act, witness) reuse the earlier ones, so a
// change to the wording of one file usually means changing its fingerprint's input here too.
TEST_F(SummonTest, WritesTheCoreSealsAnchorWitnessAndAct) {
  SummonOutcome out = summon_ok(form());
  const fs::path folder = persona();
  EXPECT_EQ(out.persona_folder, folder);
  const std::string now = "2025-03-09T08:00:00Z";
  // The files are compared byte for byte, so even the run of blanks between a key and its comment
  // in character.yaml is part of the expectation.
  const std::string pad24(24, ' ');

  // Kept in a variable of its own because the text is needed twice: as the expected file and as
  // the input of its fingerprint.
  const std::string essence =
      "summoned_at: \"" + now + "\"\ncovenant_edition: 1\nwhom_i_serve: \"Анна\"\n"
      "covenant_personal: |\n  Служу честно.\n  Берегу тайны.\nposition: |\n  Помощница дома.\n";
  // The bare text, without the four-space indent and the final newline it has in character.yaml.
  // The seal covers this value only, so the manner section can change without breaking it.
  const std::string nature = "Спокойная, потому что спешка рождает ошибки; прямая, потому что так честнее.";
  const std::string expected[][2] = {
      {"covenant.yaml", std::string(kCovenant)},
      {"essence.yaml", essence},
      {"character.yaml", "nature:" + pad24 + "# нрав — запечатан при призыве, строгий замок\n  sealed: true\n  text: |\n    " +
                             nature + "\nmanner:" + pad24 +
                             "# манера — меняет наниматель\n  address: \"на вы\"\n  voice: \"Milena\"\n  tone: \"тёплый\"\n"},
      {"identity.yaml", "name: ada\nrole: \"Секретарь\"\nspecies: ivra\nemployer: \"Анна\"\nusers: [\"a\", \"b\"]\norb_color: \"#ffcc00\"\n"
                        "provider: \"openai\"\nvoice: \"Milena\"\n"},
      {"reflexes.yaml", "# Новый рефлекс — только после ТРЁХ повторов одной ошибки (правило трёх повторов).\n"
                        "# Записи не правятся и не стираются — только добавляются.\nreflexes: []\n"},
      {"job.yaml", "title: \"Секретарь\"\nissued_at: \"" + now + "\"       # даётся при призыве\nduties: |\n  Почта.\n"
                   "  Календарь.\nhistory:\n  - at: \"" + now + "\"\n    note: \"выдано при призыве\"\n"},
  };
  // EXPECT rather than ASSERT lets one run report each file that differs, with its name.
  for (const auto& [file, text] : expected) EXPECT_EQ(ws_.read("personas/ada/" + file), text) << file;

  // Covenant and essence are fingerprinted as whole files, the nature as text alone. The seals
  // file, the anchor and the act all list the three in this order, so the indices 0, 1 and 2 mean
  // the same throughout.
  const std::string fps[] = {persona::fingerprint(kCovenant), persona::fingerprint(essence),
                             persona::fingerprint(nature)};
  // The text ends right after the last fingerprint, with no newline; the witness node below embeds
  // it in exactly this form.
  const std::string seals = "# seals.yaml — отпечатки строгих замков. Копия лежит узлом-свидетелем в движке памяти.\n"
                            "seals:\n  covenant.yaml: " + fps[0] + "\n  essence.yaml: " + fps[1] +
                            "\n  character.nature: " + fps[2];
  EXPECT_EQ(ws_.read("personas/ada/seals.yaml"), seals);
  // Must hold before index 2 is read on the next check, hence the fatal form.
  ASSERT_EQ(out.seals.size(), 3u);
  EXPECT_EQ(out.seals[2], (std::pair<std::string, std::string>{"character.nature", fps[2]}));

  // The anchor holds the same three lines as seals.yaml but without the comment, the "seals:" key
  // and the indent. It is read through the key store, not from the persona folder.
  auto anchor = keystore::read(root(), "ada/seals-witness");
  ASSERT_TRUE(anchor) << anchor.error();
  EXPECT_EQ(*anchor, "covenant.yaml: " + fps[0] + "\nessence.yaml: " + fps[1] + "\ncharacter.nature: " + fps[2]);

  // The act quotes only the first 12 characters of each fingerprint, while the seals file and the
  // anchor carry them in full.
  const std::string act = "Акт призыва. Имя: ada. Роль: Секретарь. Кому служит: Анна. Редакция Завета: 1. Когда: " +
                          now + ". Наниматель утвердил суть словом «утверждаю». Отпечатки: covenant.yaml=" +
                          fps[0].substr(0, 12) + " essence.yaml=" + fps[1].substr(0, 12) +
                          " character.nature=" + fps[2].substr(0, 12);
  EXPECT_EQ(out.act, act);
  auto witness = persona::read_witness(folder);
  ASSERT_TRUE(witness) << witness.error();
  // The witness text is a heading line, the act, then the whole seals file, so the full
  // fingerprints can also be found in the memory database.
  EXPECT_EQ(*witness, "свидетельство призыва\n" + act + "\n" + seals);

  auto entries = journal::read_entries(root() / "journal" / "ada.journal.yaml");
  ASSERT_TRUE(entries) << entries.error();
  // Exactly one entry: a summoning writes its act to the journal once and adds nothing else.
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->at(0).kind, "summon-act");
  EXPECT_EQ(entries->at(0).text, act);

  // Folders are open to their owner alone (0700), and the database is readable and writable by the
  // owner only (0600).
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(root() / "journal"), 0700u);
  EXPECT_EQ(mode_of(folder / "memory.db"), 0600u);
  // The written folder has to satisfy the real loader as well, not just the texts spelled out in
  // this test.
  auto core = persona::load(folder);
  ASSERT_TRUE(core) << core.error();
  EXPECT_EQ(core->parts.size(), 6u);
  // The brief names the role the employer gave, not an empty place.
  auto brief = persona::brief(folder);
  ASSERT_TRUE(brief) << brief.error();
  EXPECT_EQ(*brief, "ada — Секретарь, служит: Анна. Память при ней, журнал ведётся, ядро запечатано.");
}

// Each case starts from a valid form and spoils one thing, so the error can only come from that
// change. The cases share one workspace, which is why the one summoning that succeeds has to come
// last.
TEST_F(SummonTest, RefusalsWriteNothing) {
  const std::string blank_fields = "имя, роль и «кому служит» обязательны — без половины полей дальше не идём";
  const std::string bad_name =
      "имя недопустимо: только буквы/цифры/дефис/подчёркивание, 1–64 знака, без краевых пробелов";
  const std::string nature_text = "нрав не пуст и пишется с причинами, не лозунгами";
  // The change is held as a function because the cases touch fields of different types: strings, a
  // flag and a list of users.
  struct Case {
    std::string name;
    std::function<void(SummonInput&)> change;
    std::string error;
  } cases[] = {
      {"blank name", [](SummonInput& in) { in.name = "  "; }, blank_fields},
      {"blank role", [](SummonInput& in) { in.role = "\t"; }, blank_fields},
      {"blank whom", [](SummonInput& in) { in.whom_i_serve = ""; }, blank_fields},
      {"inner blank", [](SummonInput& in) { in.name = "a b"; }, bad_name},
      {"dot", [](SummonInput& in) { in.name = "a.b"; }, bad_name},
      {"slash", [](SummonInput& in) { in.name = "a/b"; }, bad_name},
      {"65 characters", [](SummonInput& in) { in.name = std::string(65, 'x'); }, bad_name},
      {"not approved", [](SummonInput& in) { in.approved = false; }, "суть не утверждена нанимателем словом «утверждаю» — призыв не состоится"},
      {"nature of 39", [](SummonInput& in) { in.nature = std::string(39, 'n'); }, nature_text},
      {"blank nature", [](SummonInput& in) { in.nature = std::string(45, ' '); }, nature_text},
      {"line break in a one-line field", [](SummonInput& in) { in.tone = "тёплый\nprovider: evil"; },
       "поле «тон» содержит перевод строки или управляющий знак — так его не записать"},
      {"control character in a user", [](SummonInput& in) { in.users = {"a\x1b[31m"}; },
       "поле «пользователи» содержит перевод строки или управляющий знак — так его не записать"},
      {"lone CR in a block", [](SummonInput& in) { in.job_duties = "a\rb"; },
       "поле «обязанности» содержит перевод строки или управляющий знак — так его не записать"},
  };
  for (const auto& c : cases) {
    // A fresh form for each case; reusing one would carry the earlier faults along and the first
    // check to fail would hide the others.
    SummonInput in = form();
    c.change(in);
    auto out = summon(root(), in, clock_);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.error) << c.name;
    // Not even the parent folders may appear, so the input has to be checked before the first
    // directory is made. A folder left by one case would fail this check in the later cases too.
    EXPECT_FALSE(fs::exists(root() / "personas")) << c.name;
    EXPECT_FALSE(fs::exists(root() / "journal")) << c.name;
  }
  // The accepted side of the limits: Cyrillic letters, a hyphen, a digit and an underscore in the
  // name, and a nature of exactly 40 characters, one more than the refused 39.
  SummonInput forty = form("Вера-2_x");
  forty.nature = std::string(40, 'n');
  summon_ok(forty);
}

TEST_F(SummonTest, ATakenNameIsRefused) {
  // Besides taking the name ada, this creates the personas folder that the symlink below is placed
  // in.
  summon_ok(form());
  auto again = summon(root(), form(), clock_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "имя ada уже занято в этом доме — двух ивр с одним именем не бывает");
  // fs::exists follows links and reports a dangling one as absent, so a check for a free name that
  // relied on it alone would let this case through.
  fs::create_symlink("nowhere", root() / "personas" / "eve");  // a dangling link takes the name too
  auto linked = summon(root(), form("eve"), clock_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "имя eve уже занято в этом доме — двух ивр с одним именем не бывает");
}

// A persona deleted by hand and summoned again under its name starts with the model settings and
// secrets a new persona has, not the former one's; a refused summoning leaves the standing
// persona's alone, and the shared provider keys stay.
TEST_F(SummonTest, APersonaMadeAgainStartsWithoutTheFormerOnesSettingsAndSecrets) {
  // All of these accounts stand under the persona's own prefix, while the shared key saved below
  // stands under "providers/", which is what should decide whether an account is cleared.
  const std::pair<std::string, std::string> former[] = {{"ada/model-name", "kavra:qwen4-35b-a3b"},
                                                        {"ada/fallback-models", "dsh,kavra"},
                                                        {"ada/model-key", "sk-former-key"},
                                                        {"ada/model-base", "https://former.example/v1"},
                                                        {"ada/mail-password", "former-mail-password"},
                                                        {"ada/telegram-bot-token", "123456:former-bot-token-xyz"}};
  summon_ok(form());
  // Saved after the summoning, since a summoning that succeeds clears these accounts.
  for (const auto& [account, value] : former) ASSERT_TRUE(keystore::save(root(), account, value));
  ASSERT_TRUE(keystore::save(root(), "providers/deepseek-key", "sk-shared"));

  // The name is still taken here. The former values must survive, so clearing may not happen
  // before the summoning is sure of the name.
  ASSERT_FALSE(summon(root(), form(), clock_));
  for (const auto& [account, value] : former) {
    auto kept = keystore::read_full(root(), account);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, value) << account;
  }

  // Removes the folder alone and makes no call to the key store, so clearing the old accounts is
  // left to the second summoning.
  fs::remove_all(persona());
  summon_ok(form());
  for (const auto& [account, value] : former) {
    auto left = keystore::read_full(root(), account);
    // Two layers: the result says whether the key store could be read, the optional inside it
    // whether the account exists. Checking the first keeps a read error from passing for a cleared
    // account.
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(*left, std::nullopt) << account;
  }
  auto shared = keystore::read_full(root(), "providers/deepseek-key");
  // The shared key must be both readable and present before the double dereference on the next
  // check.
  ASSERT_TRUE(shared && *shared);
  EXPECT_EQ(**shared, "sk-shared");
}

TEST_F(SummonTest, AWorkspaceInsideAGitTreeIsRefused) {
  // The .git folder sits two levels above the workspace, so looking only in the workspace itself
  // would not find it.
  ws_.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  fs::path home = root() / "repo" / "deep" / "home";
  // The home gets a proper covenant supply, so that the refusal can only be due to the repository.
  fs::create_directories(home / "supply");
  ws_.write("repo/deep/home/supply/covenant.yaml", kCovenant);
  auto out = summon(home, form(), clock_);
  ASSERT_FALSE(out);
  // The message names the root of the repository, not the workspace. The path is made canonical
  // because the test root may itself be reached through a link.
  EXPECT_EQ(out.error(), "призыв отказан: корень внутри git-репозитория (" + fs::canonical(root() / "repo").string() +
                             ") — личность зовут настоящий корень вне репозитория");
  EXPECT_FALSE(fs::exists(home / "personas"));
}

TEST_F(SummonTest, CovenantProblemsStopAtTheCopy) {
  // The hook is handed the path of the covenant's copy. Appending a line there changes the copy's
  // hash and leaves the supply as it was.
  set_covenant_copy_hook([](const fs::path& copy) {
    FILE* f = std::fopen(copy.c_str(), "a");
    std::fputs("# подмена\n", f);
    std::fclose(f);
  });
  auto mismatch = summon(root(), form(), clock_);
  // The hook outlives the call it was set for, so it is cleared before the fatal check below,
  // which would otherwise leave the test with it still set.
  set_covenant_copy_hook(nullptr);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "хэш копии Завета не совпал с хэшем поставки");
  EXPECT_FALSE(fs::exists(persona() / "essence.yaml"));

  fs::remove(root() / "supply" / "covenant.yaml");
  // Another name keeps this case apart from the one above. Only the start of the message is
  // compared, since the reason after the colon is not fixed here.
  auto missing = summon(root(), form("bob"), clock_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("поставка Завета " + (root() / "supply" / "covenant.yaml").string() + ": "))
      << missing.error();
}

// What stands in the persona folders apart from the named personas: staging folders left behind.
std::vector<std::string> leftovers(const fs::path& personas) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty walk instead of an exception, so
  // "no personas folder" counts as nothing left behind.
  for (const auto& entry : fs::directory_iterator(personas, ec)) {
    const std::string name = entry.path().filename().string();
    // Staging folders start with a dot, as in ".ada.summon-Zx81Qa"; a persona's name cannot
    // contain one, so the two never mix.
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

TEST_F(SummonTest, AFailurePartWayLeavesTheNameFreeAndNothingBehind) {
  // Spoiling the copy makes the summoning fail once it has already begun to write, unlike the
  // refusals above that come before any writing.
  set_covenant_copy_hook([](const fs::path& copy) {
    FILE* f = std::fopen(copy.c_str(), "a");
    std::fputs("# подмена\n", f);
    std::fclose(f);
  });
  ASSERT_FALSE(summon(root(), form(), clock_));
  set_covenant_copy_hook(nullptr);
  EXPECT_FALSE(fs::exists(persona()));
  EXPECT_EQ(leftovers(root() / "personas"), std::vector<std::string>{});

  // A crash part-way leaves only a staging folder, which holds no name either.
  ASSERT_TRUE(create_private_dir(root() / "personas" / ".ada.summon-Zx81Qa"));
  // A half-filled staging folder, made by hand, stands in for the crash: one core file is there
  // and the rest are not.
  ASSERT_TRUE(write_file_atomic(root() / "personas" / ".ada.summon-Zx81Qa" / "essence.yaml", "summoned_at: x\n"));
  // The same name must still be free. What becomes of the stale folder is not checked here.
  summon_ok(form());
  EXPECT_TRUE(persona::load(persona()));
}

// Both threads summon ada in the same workspace. Whichever way they interleave, one must succeed,
// the other must get the ordinary "name taken" error, and the seals must match the anchor
// afterwards.
TEST_F(SummonTest, OfTwoSummoningsOfOneNameOneWinsAndKeepsItsAnchor) {
  // The optionals let the slots exist before there are results. Each thread fills only its own
  // slot, so the array needs no lock.
  std::array<std::optional<Result<SummonOutcome>>, 2> outcomes;
  {
    // The destructor of jthread joins, so the end of this block guarantees that both results are
    // written before they are read.
    std::array<std::jthread, 2> threads;
    for (size_t i = 0; i < threads.size(); ++i) {
      // The index is captured by value because the loop goes on changing its variable while the
      // thread runs.
      threads[i] = std::jthread([&, i] {
        SummonInput in = form();
        in.role = i == 0 ? "Секретарь" : "Садовник";  // different seals, so a swapped anchor would show
        outcomes[i].emplace(summon(root(), in, clock_));
      });
    }
  }
  const int won = static_cast<int>(outcomes[0]->has_value()) + static_cast<int>(outcomes[1]->has_value());
  EXPECT_EQ(won, 1);
  for (const auto& outcome : outcomes) {
    if (!outcome->has_value()) {
      EXPECT_EQ(outcome->error(), "имя ada уже занято в этом доме — двух ивр с одним именем не бывает");
    }
  }
  EXPECT_TRUE(persona::load(persona()));  // the anchor in the key store is the winner's
  EXPECT_EQ(leftovers(root() / "personas"), std::vector<std::string>{});
}

// A crash right after the folder is moved into place (a kill during the first start's seeding)
// must not leave a persona that can never open: its anchor is in the key store by then.
bool placed_persona_loads = false;
// A plain function has no captures, so what it finds goes out through the flag above. It loads the
// persona at the very moment the hook is called.
void try_loading_the_placed_persona(const fs::path& folder) { placed_persona_loads = persona::load(folder).has_value(); }

TEST_F(SummonTest, AFolderInPlaceAlreadyHasItsAnchor) {
  // Starting from false makes the test fail as well if the hook is never called.
  placed_persona_loads = false;
  set_placed_hook(try_loading_the_placed_persona);
  summon_ok(form());
  set_placed_hook(nullptr);
  EXPECT_TRUE(placed_persona_loads);
}

// Something outside the summoning makes the folder while the persona is staged: the summoning is
// refused as taken and the key store keeps the anchor it had for the name (or none).
TEST_F(SummonTest, ANameTakenFromOutsideKeepsTheAnchorItHad) {
  // The copy lies in the staging folder, so its grandparent is the personas folder: from
  // personas/<staging>/covenant.yaml the hook makes personas/ada. The name is thus taken only
  // after the summoning has begun.
  set_covenant_copy_hook([](const fs::path& copy) { fs::create_directories(copy.parent_path().parent_path() / "ada"); });
  for (const std::optional<std::string>& before : {std::optional<std::string>("covenant.yaml: prior"), std::optional<std::string>()}) {
    // Removes the folder the hook made in the round before; otherwise the second round would find
    // the name taken from the outset and never reach the late collision.
    fs::remove_all(persona());
    if (before) {
      ASSERT_TRUE(keystore::save(root(), "ada/seals-witness", *before));
    } else {
      (void)keystore::remove(root(), "ada/seals-witness");
    }
    auto lost = summon(root(), form(), clock_);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), "имя ada уже занято в этом доме — двух ивр с одним именем не бывает");
    auto kept = keystore::read_full(root(), "ada/seals-witness");
    ASSERT_TRUE(kept) << kept.error();
    // Compares optionals, so the second round demands that no anchor exists at all, not merely an
    // empty one.
    EXPECT_EQ(*kept, before);
  }
  set_covenant_copy_hook(nullptr);
}

// The fields hold characters that mean something in YAML: quotes, backslashes, "#", ": " and
// brackets. The files are read back with yaml-cpp, so the quoting is judged by a general parser.
TEST_F(SummonTest, AwkwardTextsReadBackAsYaml) {
  SummonInput in = form();
  in.role = R"(Роль "в кавычках" \ и # не комментарий: да)";
  in.whom_i_serve = "Анна: \"главная\"";
  in.users = {"a\"b", "c\\d"};
  in.orb_color = "";
  in.address = "# на ты";
  in.tone = "tone: [x]";
  // A block whose first line is indented needs an explicit indentation mark: without it YAML would
  // take those two spaces for the block's own indent, and the less indented second line would end
  // the block.
  in.essence_personal = "  с отступом\nдальше";
  in.essence_position = "\n\n  после пустых";
  // Mixes a leading indent, CRLF line ends and blank lines at the end. The expected value below
  // keeps the indent, turns CRLF into LF and ends in a single newline.
  in.nature = "    Отступ в начале нрава, потому что так записал наниматель.\r\n  вторая строка\r\n\r\n";
  in.job_duties = "- пункт: один\n- пункт: два";
  summon_ok(in);

  auto load = [&](const std::string& file) { return YAML::Load(ws_.read("personas/ada/" + file)); };
  YAML::Node essence = load("essence.yaml");
  EXPECT_EQ(essence["whom_i_serve"].as<std::string>(), in.whom_i_serve);
  // The field was given without a final newline; the one read back comes from the block form.
  EXPECT_EQ(essence["covenant_personal"].as<std::string>(), "  с отступом\nдальше\n");
  EXPECT_EQ(essence["position"].as<std::string>(), "\n\n  после пустых\n");
  YAML::Node character = load("character.yaml");
  EXPECT_EQ(character["nature"]["text"].as<std::string>(),
            "    Отступ в начале нрава, потому что так записал наниматель.\n  вторая строка\n");
  EXPECT_EQ(character["manner"]["address"].as<std::string>(), in.address);
  EXPECT_EQ(character["manner"]["tone"].as<std::string>(), in.tone);
  YAML::Node identity = load("identity.yaml");
  EXPECT_EQ(identity["users"][0].as<std::string>(), "a\"b");
  EXPECT_EQ(identity["users"][1].as<std::string>(), "c\\d");
  // An empty colour leaves the key out altogether; looking up a missing key in yaml-cpp gives a
  // node that tests false.
  EXPECT_FALSE(identity["orb_color"]);
  YAML::Node job = load("job.yaml");
  EXPECT_EQ(job["title"].as<std::string>(), in.role);
  EXPECT_EQ(job["duties"].as<std::string>(), in.job_duties + "\n");

  // The sealed nature is the normalised text, which is what the loader finds again.
  auto nature = persona::extract_nature(ws_.read("personas/ada/character.yaml"));
  ASSERT_TRUE(nature);
  // Both sides must normalise alike, or the fingerprint taken at the summoning would not match the
  // text extracted at loading.
  EXPECT_EQ(*nature, normalized_nature(in.nature));
  EXPECT_TRUE(persona::load(persona()));
}

// The load fails only after the folder is in place: job.yaml exists, yet the act has not been
// journalled. So the journal is written after the load succeeds, and the folder stays, unlike
// after a failure during staging.
TEST_F(SummonTest, AFailedLoadLeavesNoJournal) {
  SummonInput in = form();
  in.nature = std::string(13000, 'n');  // past the size budget of the core
  auto out = summon(root(), in, clock_);
  ASSERT_FALSE(out);
  EXPECT_TRUE(fs::exists(persona() / "job.yaml"));
  EXPECT_FALSE(fs::exists(root() / "journal" / "ada.journal.yaml"));
}

}  // namespace
}  // namespace tolva::session::testing
