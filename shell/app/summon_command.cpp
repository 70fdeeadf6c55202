// Summoning a persona from the page.
#include "app/summon_command.h"

#include <system_error>

#include "app/key_scope.h"
#include "app/persona_commands.h"
#include "app/persona_list.h"
#include "common/files.h"
#include "common/unicode.h"
#include "keystore/keystore.h"

namespace tolva::shell {

namespace {

std::string trimmed(std::string_view text) { return std::string(uni::trim(text)); }

// Step before summoning: a root whose supply has no covenant takes the active persona's copy.
// Failures are left to summoning, which then reports the missing covenant.
void migrate_covenant_supply(const fs::path& root, const fs::path& active) {
  std::error_code error;
  const fs::path supply = root / "supply" / "covenant.yaml";
  // A covenant already in the supply is kept, even when the active persona's copy differs.
  if (fs::is_regular_file(supply, error)) return;
  if (!fs::is_regular_file(active / "covenant.yaml", error)) return;
  // The supply folder may be missing as well, and copy_file does not create folders.
  fs::create_directories(supply.parent_path(), error);
  fs::copy_file(active / "covenant.yaml", supply, fs::copy_options::overwrite_existing, error);
}

// The lines go to the end of the file as they are, so each must bring its own line end, as those
// of extra_identity_lines do. When the file cannot be read or written, the identity stays as the
// summoning left it.
void append_identity_lines(const fs::path& folder, const std::string& lines) {
  if (lines.empty()) return;
  auto text = read_file(folder / "identity.yaml");
  if (!text) return;
  (void)write_file_atomic(folder / "identity.yaml", *text + lines);
}

CommandResult summon_persona_command(CommandContext& context, const CommandArgs& args) {
  // A request that does not fit the reader returns here, before anything on disk is touched.
  TOLVA_TRY_ASSIGN(auto req, args.record("req", summon_req_reader()));
  TOLVA_TRY_ASSIGN(auto answer, summon_persona(*context.state, req));
  return nlohmann::ordered_json(answer);
}

}  // namespace

const jsonio::Record<SummonReq>& summon_req_reader() {
  // Built once, at the first call, and shared by later ones; the language makes that first
  // initialisation thread-safe.
  static const auto reader = jsonio::Record<SummonReq>("SummonReq")
                                 .required("name", &SummonReq::name)
                                 .required("role", &SummonReq::role)
                                 .required("orbColor", &SummonReq::orb_color)
                                 .required("whomIServe", &SummonReq::whom_i_serve)
                                 .defaulted("provider", &SummonReq::provider)
                                 .defaulted("subscription", &SummonReq::subscription)
                                 .defaulted("portrait", &SummonReq::portrait)
                                 .required("essencePersonal", &SummonReq::essence_personal)
                                 .required("essencePosition", &SummonReq::essence_position)
                                 .required("nature", &SummonReq::nature)
                                 .required("jobDuties", &SummonReq::job_duties)
                                 .required("approved", &SummonReq::approved)
                                 .array_form(12, 12);
  return reader;
}

session::SummonInput summon_input_from(const SummonReq& req) {
  session::SummonInput in;
  in.name = trimmed(req.name);
  in.role = trimmed(req.role);
  in.orb_color = trimmed(req.orb_color);
  // A required field can still arrive blank, so the fallback tests the trimmed text: an orbColor
  // of "  " becomes "#e2e6ee".
  if (in.orb_color.empty()) in.orb_color = "#e2e6ee";
  in.whom_i_serve = trimmed(req.whom_i_serve);
  in.provider = trimmed(req.provider);
  if (in.provider.empty()) in.provider = "deepseek";
  // The request carries no voice, address or tone, so each persona summoned from the page starts
  // with the fixed values set here and below.
  in.voice = "jane";
  // Takes the trimmed name set above, so whom_i_serve must be filled first; the employer is the
  // only user at the start.
  in.users = {in.whom_i_serve};
  in.essence_personal = trimmed(req.essence_personal);
  in.essence_position = trimmed(req.essence_position);
  in.nature = trimmed(req.nature);
  in.address = "на Вы";
  in.tone = "спокойный, по делу";
  in.job_duties = trimmed(req.job_duties);
  in.approved = req.approved;
  return in;
}

// Stops at the first field that fails, so the refusal names one label, in the order of this list.
// The essences, the nature and the job duties are not listed, so this check lets them run over
// several lines.
Status check_one_line_fields(const SummonReq& req) {
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"имя", &req.name},         {"роль", &req.role},           {"цвет сферы", &req.orb_color},
      {"кому служит", &req.whom_i_serve}, {"провайдер", &req.provider}, {"подписка", &req.subscription},
      {"портрет", &req.portrait}};
  for (const auto& [label, value] : fields) {
    // Checked as written: the white space trimmed off the ends never reaches a file.
    if (!session::is_one_line_text(uni::trim(*value))) return fail(session::field_refusal(label));
  }
  return ok();
}

std::string extra_identity_lines(const SummonReq& req) {
  std::string lines;
  // A blank value gives no line at all rather than an empty one; with both blank the result is
  // empty and append_identity_lines leaves the file alone.
  if (std::string subscription = trimmed(req.subscription); !subscription.empty()) {
    lines += "subscription: " + session::yaml_quoted(subscription) + "\n";
  }
  if (std::string portrait = trimmed(req.portrait); !portrait.empty()) {
    lines += "portrait: " + session::yaml_quoted(portrait) + "\n";
  }
  return lines;
}

// Works in three stages: checks that write nothing, then the covenant copy and the summoning, then
// additions whose failure is ignored because the persona already exists by then.
Result<nlohmann::json> summon_persona(ShellState& state, const SummonReq& req) {
  const fs::path active = state.persona_dir->get();
  const auto root = data_root_of(active);
  if (!root) return fail(std::string(kPersonaRootMissing));
  // Must stay ahead of the covenant copy, so that a refused request leaves the root unchanged.
  TOLVA_TRY(check_one_line_fields(req));

  // Comes before the summoning, which needs the covenant in the root's supply.
  migrate_covenant_supply(*root, active);
  const session::SummonInput input = summon_input_from(req);
  // A failed summoning ends the command here: no shell-home, extra lines or key store entry
  // follow, though a covenant copied above stays.
  TOLVA_TRY_ASSIGN(auto outcome, session::summon(*root, input));

  std::error_code ignored;
  fs::create_directories(outcome.persona_folder / "shell-home", ignored);
  // These two values have no place in the summoning's input, so they are added once it has written
  // identity.yaml.
  append_identity_lines(outcome.persona_folder, extra_identity_lines(req));
  (void)keystore::save(*root, input.name + "/model-name", input.provider);

  nlohmann::json answer;
  answer["act"] = outcome.act;
  answer["id"] = input.name;
  answer["ok"] = true;
  // Listed after the summoning, so that the list is read with the new persona's folder already in
  // place.
  answer["personas"] = nlohmann::json(to_json(list_personas_inner(active)));
  return answer;
}

void bind_summon_commands(CommandTable& table) {
  // The handler keeps nothing between calls; the shell state reaches it through the context of
  // each call.
  table.bind({"tolva_summon_persona", Runs::main, true, "", summon_persona_command});
}

}  // namespace tolva::shell
