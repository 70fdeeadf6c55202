// Summoning from the page on a seeded root: the request record in both forms and its refusals,
// the input the request becomes, the finished folder (identity lines, settings folder, model
// selector), the answer with the persona list, the covenant supply taken from the active persona,
// and the refusals that come before anything is written.
#include "app/summon_command.h"

#include <gtest/gtest.h>

#include "app/identity_file.h"
#include "common/files.h"
#include "keystore/keystore.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

using nlohmann::json;
using testing::SeededRoot;

// Tests build one well-formed JSON form and alter the fields under test, so that an outcome can be
// traced to them. The form passes through the strict reader into a SummonReq, which is then either
// converted to summoning input in memory or handed to summon_persona together with a shell state.
// For the command tests the fixture provides a seeded root and a state whose active persona lies
// inside it, and results are checked both in the answer and on disk. The padded role and served
// person and the blank orb colour are deliberate: they make trimming and defaults visible.
json request(std::string_view name) {
  return {{"name", name},
          {"role", " бухгалтер "},
          {"orbColor", "   "},
          {"whomIServe", " Владелец "},
          {"essencePersonal", "Служу дому."},
          {"essencePosition", "Бухгалтер дома."},
          {"nature", "Внимательная, потому что цифры не прощают спешки; честная, потому что так надёжнее."},
          {"jobDuties", "Счета и сверки."},
          {"approved", true}};
}

TEST(SummonReqTest, ReadsObjectsAndTwelveValueArraysStrictly) {
  const auto& reader = summon_req_reader();
  auto req = reader.read_json(request("anna"));
  ASSERT_TRUE(req) << req.error();
  EXPECT_EQ(req->name, "anna");
  // A provider left out of the form reads as an empty string; the default is filled in later, by
  // summon_input_from.
  EXPECT_EQ(req->provider, "");
  EXPECT_TRUE(req->approved);

  // Values are matched by position: "pt" is seventh and lands in portrait, "j" is eleventh and
  // lands in job_duties, and the closing false is approved. Reordering the record's fields would
  // change what the array form means.
  auto array = reader.read_json(json::array({"a", "r", "#1", "w", "p", "s", "pt", "e1", "e2", "n", "j", false}));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->portrait, "pt");
  EXPECT_EQ(array->job_duties, "j");
  EXPECT_FALSE(array->approved);

  json missing = request("anna");
  missing.erase("approved");
  // An explicit null is not the same as an absent field: the absent provider above is accepted,
  // this one is refused.
  json null_provider = request("anna");
  null_provider["provider"] = nullptr;
  json string_approved = request("anna");
  string_approved["approved"] = "да";
  const std::pair<json, std::string> refusals[] = {
      {missing, "missing field `approved`"},
      {null_provider, "invalid type: null, expected a string"},
      {string_approved, "invalid type: string \"да\", expected a boolean"},
      {json::array({"a", "r"}), "invalid length 2, expected struct SummonReq with 12 elements"},
      {json(5), "invalid type: integer `5`, expected struct SummonReq"},
  };
  for (const auto& [value, error] : refusals) {
    auto read = reader.read_json(value);
    ASSERT_FALSE(read) << value.dump();
    EXPECT_EQ(read.error(), error) << value.dump();
  }
  // This case has to go in as text, because a parsed json object holds one value per key and the
  // repetition would be gone before the reader saw it.
  auto duplicate = reader.read_text(R"({"name":"a","name":"b"})");
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().starts_with("duplicate field `name`")) << duplicate.error();
}

TEST(SummonReqTest, BecomesTheSummoningInputWithItsDefaults) {
  SummonReq req = *summon_req_reader().read_json(request(" anna "));
  session::SummonInput in = summon_input_from(req);
  EXPECT_EQ(in.name, "anna");
  EXPECT_EQ(in.role, "бухгалтер");
  // Three spaces trim to nothing, so a blank colour gets the default just as a missing one would.
  EXPECT_EQ(in.orb_color, "#e2e6ee");
  EXPECT_EQ(in.whom_i_serve, "Владелец");
  EXPECT_EQ(in.provider, "deepseek");
  EXPECT_EQ(in.voice, "jane");
  // The list of users is not in the form; it is built from the trimmed whomIServe as a single
  // entry.
  EXPECT_EQ(in.users, std::vector<std::string>{"Владелец"});
  EXPECT_EQ(in.address, "на Вы");
  EXPECT_EQ(in.tone, "спокойный, по делу");
  EXPECT_TRUE(in.approved);
}

class SummonCommandTest : public ::testing::Test {
 protected:
  SummonCommandTest() { state_ = make_shell_state(ShellStateInit{seeded_.persona()}); }
  SummonReq req(std::string_view name) { return *summon_req_reader().read_json(request(name)); }
  fs::path persona(std::string_view id) const { return seeded_.root() / "personas" / id; }

  // Declared before state_, so the root exists when the constructor body asks for its persona
  // path, and it is destroyed after the state.
  SeededRoot seeded_;
  ShellState state_;
};

TEST_F(SummonCommandTest, SummonsFinishesTheFolderAndListsThePersonas) {
  SummonReq anna = req("anna");
  anna.subscription = "подписка";
  // Kept to show at the end that summoning another persona leaves the active one's identity text
  // unchanged.
  const std::string before = read_file(persona("vela") / "identity.yaml").value_or("");

  auto answer = summon_persona(state_, anna);
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (auto it = answer->begin(); it != answer->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"act", "id", "ok", "personas"}));
  EXPECT_EQ((*answer)["id"], "anna");
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_TRUE((*answer)["act"].get<std::string>().starts_with("Акт призыва. Имя: anna."));

  const json& personas = (*answer)["personas"];
  // An assertion rather than an expectation, since indexing a const json array past its end is
  // undefined.
  ASSERT_EQ(personas.size(), 2u);
  EXPECT_EQ(personas[0]["id"], "anna");
  EXPECT_EQ(personas[0]["active"], false);
  EXPECT_EQ(personas[0]["subscription"], "подписка");
  EXPECT_EQ(personas[0]["orbColor"], "#e2e6ee");
  EXPECT_EQ(personas[0]["role"], "бухгалтер") << "the role given in the form is listed";
  EXPECT_EQ(personas[1]["id"], "vela");
  EXPECT_EQ(personas[1]["active"], true);
  EXPECT_EQ(personas[0].begin().key(), "active") << "keys inside the answer are alphabetical";

  const std::string identity = read_file(persona("anna") / "identity.yaml").value_or("");
  // Checks order as well as quoting: voice comes right before subscription, which closes the file
  // with a line break.
  EXPECT_TRUE(identity.ends_with("voice: \"jane\"\nsubscription: \"подписка\"\n")) << identity;
  // An empty optional field leaves no line at all, not a line with an empty value.
  EXPECT_EQ(identity.find("portrait:"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(persona("anna") / "shell-home"));
  // Two layers come back: the outer one tells whether the read worked, the inner one whether the
  // entry exists. Both must hold before the double dereference below.
  auto selector = keystore::read_full(seeded_.root(), "anna/model-name");
  ASSERT_TRUE(selector && *selector) << (selector ? "absent" : selector.error());
  EXPECT_EQ(**selector, "deepseek");

  EXPECT_EQ(state_.persona_dir->get(), persona("vela")) << "the summoned persona does not become active";
  EXPECT_EQ(read_file(persona("vela") / "identity.yaml").value_or(""), before);
}

TEST_F(SummonCommandTest, QuotedIdentityLinesReadBackAsGiven) {
  SummonReq bea = req("bea");
  bea.provider = " openai:gpt-4o ";
  bea.subscription = " план \"Pro\" ";
  // The path contains \b, which a double-quoted value would read as a backspace if the backslash
  // were written unescaped.
  bea.portrait = R"(C:\портреты\bea.png)";
  ASSERT_TRUE(summon_persona(state_, bea));
  Identity identity = read_identity_ext(persona("bea"));
  EXPECT_EQ(identity.subscription, "план \"Pro\"");
  EXPECT_EQ(identity.portrait, R"(C:\портреты\bea.png)");
  EXPECT_EQ(identity.provider, "openai:gpt-4o");
  EXPECT_EQ(**keystore::read_full(seeded_.root(), "bea/model-name"), "openai:gpt-4o");
}

TEST_F(SummonCommandTest, RefusalsComeBeforeAnythingIsWritten) {
  SummonReq unapproved = req("anna");
  unapproved.approved = false;
  SummonReq broken_subscription = req("anna");
  // Written as it stands, this value would end its own line and start a second one that reads as a
  // provider setting.
  broken_subscription.subscription = "Pro\nprovider: \"claude\"";
  SummonReq broken_portrait = req("anna");
  broken_portrait.portrait = "a\rb";
  SummonReq broken_role = req("anna");
  broken_role.role = "бух\nгалтер";
  // The name vela belongs to the seeded persona, so this request passes the role check and is
  // stopped by the name.
  SummonReq taken = req("vela");
  taken.role = "бухгалтер\n";  // an end of line trimmed off is no refusal
  const std::pair<SummonReq, std::string> cases[] = {
      {unapproved, "суть не утверждена нанимателем словом «утверждаю» — призыв не состоится"},
      {broken_subscription, "поле «подписка» содержит перевод строки или управляющий знак — так его не записать"},
      {broken_portrait, "поле «портрет» содержит перевод строки или управляющий знак — так его не записать"},
      {broken_role, "поле «роль» содержит перевод строки или управляющий знак — так его не записать"},
      {taken, "имя vela уже занято в этом доме — двух ивр с одним именем не бывает"},
  };
  // The cases share one root, so looking for the folder after each refusal points to the case that
  // left something behind.
  for (const auto& [input, error] : cases) {
    auto answer = summon_persona(state_, input);
    ASSERT_FALSE(answer) << error;
    EXPECT_EQ(answer.error(), error);
    EXPECT_FALSE(fs::exists(persona("anna"))) << error;
  }
  // The selector is read through the keystore from the root, not from the persona folder, so the
  // folder checks above do not cover it.
  EXPECT_FALSE(keystore::read_full(seeded_.root(), "anna/model-name").value_or(std::nullopt));
}

TEST_F(SummonCommandTest, TakesTheCovenantSupplyFromTheActivePersona) {
  const fs::path supply = seeded_.root() / "supply" / "covenant.yaml";
  const std::string covenant = read_file(supply).value_or("");
  // With the shared copy gone, the covenant has to come from the active persona, and the summoning
  // must put the supply file back as well as fill the new folder.
  fs::remove(supply);
  auto answer = summon_persona(state_, req("anna"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(supply).value_or(""), covenant);
  EXPECT_EQ(read_file(persona("anna") / "covenant.yaml").value_or(""), covenant);
}

TEST_F(SummonCommandTest, ActivePersonaWithoutADataRootIsRefused) {
  // A bare relative name has no parent folders, so no root can be worked out from it, unlike the
  // seeded path with its personas folder and root above.
  state_.persona_dir->set("vela");
  auto answer = summon_persona(state_, req("anna"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "корень личностей не найден");
}

}  // namespace
}  // namespace tolva::shell
