// tolva_summon_persona: the page's request to summon a new persona. The request record is read
// strictly (object or twelve-value array); its one-line texts are refused when they hold a line
// break or another control character, before anything is written. The command prepares the
// covenant supply, summons through the session layer (session/summon.h), finishes the new folder
// (settings folder, subscription and portrait lines, model selector in the key store) and answers
// with the persona list; the active persona stays active. Runs on the command thread and takes
// no session.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/shell_state.h"
#include "common/json_record.h"
#include "common/result.h"
#include "session/summon.h"

namespace tolva::shell {

struct SummonReq {
  std::string name;
  std::string role;
  std::string orb_color;
  std::string whom_i_serve;
  std::string provider;
  std::string subscription;
  std::string portrait;
  std::string essence_personal;
  std::string essence_position;
  std::string nature;
  std::string job_duties;
  bool approved = false;
};

const jsonio::Record<SummonReq>& summon_req_reader();

// The summoning input of a request: texts trimmed, the orb colour "#e2e6ee" and the provider
// "deepseek" when left empty, the voice "jane", the one user the persona serves.
session::SummonInput summon_input_from(const SummonReq& req);

// The refusal of a one-line text that, once trimmed, holds a line break or a control character
// (or is not UTF-8), if any, in summoning's wording.
Status check_one_line_fields(const SummonReq& req);

// The lines appended to identity.yaml for a non-blank subscription and portrait, as YAML
// double-quoted scalars.
std::string extra_identity_lines(const SummonReq& req);

// The answer {act, id, ok, personas}, or the first refusal.
Result<nlohmann::json> summon_persona(ShellState& state, const SummonReq& req);

// Binds tolva_summon_persona.
void bind_summon_commands(CommandTable& table);

}  // namespace tolva::shell
