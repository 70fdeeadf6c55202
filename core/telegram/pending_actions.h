// Creating and finding the actions the bridge holds for the owner: action codes unique among the
// kept records, the offers of a file and of a mail draft (each appends a pending record and
// answers the line the owner reads), the grammar of a confirmation reply and the lookup of a
// chat's single open action. They change the caller's state in memory only; saving is the
// caller's. Safe from any thread on distinct states.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/event_id.h"
#include "common/result.h"
#include "mail/drafts.h"
#include "telegram/control_tags.h"
#include "telegram/runtime_state.h"

namespace tolva::telegram {

// Whether two action codes name the same action: codes compare ignoring ASCII case.
bool same_action_code(std::string_view a, std::string_view b);

// The chat's actions still waiting for an answer, in the order they were offered.
std::vector<const TelegramPendingAction*> open_actions(const TelegramRuntimeState& state, int64_t chat_id);

// "TG-" and four upper-case hexadecimal digits, different (ignoring case) from the code of every
// record in the state. Random digits, drawn again on a collision; without randomness, the
// records' count plus one, plus two, … in hexadecimal until one is free.
std::string next_action_id(const TelegramRuntimeState& state, const RandomHexSource& random = {});

// Offers the requested file: the path must pass the office path gate and be a regular file of at
// most 25 MiB. Accepted: a pending SendFile record for the chat with the file's full real path,
// and "Готова отправить файл «{name}» ({size} байт) из {path}. Ответьте «да {code}» для отправки
// или «отмена {code}»."; refused: no record and "Отправка файла отклонена безопасностью: {reason}".
// Paths are shown with control characters made visible.
std::string offer_file(TelegramRuntimeState& state, int64_t chat_id, const FileRequest& request,
                       const Clock& clock = system_clock(), const RandomHexSource& random = {});

// Offers a draft made during the turn: a pending SendMailDraft record and "Черновик письма для
// {to} («{subject}») ждёт подтверждения. Ответьте «да {code}» или «отмена {code}»."
std::string offer_mail_draft(TelegramRuntimeState& state, int64_t chat_id, const mail::MailDraft& draft,
                             const Clock& clock = system_clock(), const RandomHexSource& random = {});

struct ConfirmCommand {
  bool approve = false;
  std::optional<std::string> code;  // the second word, stripped; none without one
};

// A confirmation is a first word from the approve or cancel list (ASCII letters in any case,
// Cyrillic as written) followed by nothing or by a code of the shape TG-XXXX (hexadecimal, any
// case) once the characters other than ASCII letters, digits and "-" are stripped from its
// ends; anything else is no confirmation.
std::optional<ConfirmCommand> parse_confirm_command(std::string_view text);

// The one pending action of the chat, or "нет действий, ожидающих подтверждения", or
// "несколько запросов, уточните код: {id} ({summary}), …".
Result<std::string> find_single_pending_id(const TelegramRuntimeState& state, int64_t chat_id);

}  // namespace tolva::telegram
