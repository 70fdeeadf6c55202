// Action codes, offers, the confirmation grammar and the single-action lookup.
#include "telegram/pending_actions.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "agents/text_guard.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "office/safe_path.h"
#include "telegram/bot_api.h"

namespace tolva::telegram {

namespace {

namespace fs = std::filesystem;

constexpr int kRandomDraws = 16;
constexpr std::array<std::string_view, 6> kApproveWords = {"ok", "yes", "/yes", "да", "ок", "подтверждаю"};
constexpr std::array<std::string_view, 5> kCancelWords = {"/no", "нет", "cancel", "/cancel", "отмена"};

bool code_taken(const TelegramRuntimeState& state, std::string_view code) {
  for (const TelegramPendingAction& action : state.pending_actions) {
    if (same_action_code(action.id, code)) return true;
  }
  return false;
}

std::string hex4(uint64_t n) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(n & 0xFFFF));
  return digits;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_code_shape(std::string_view code) {
  if (code.size() != 7 || uni::ascii_lower(code.substr(0, 3)) != "tg-") return false;
  for (char c : code.substr(3)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

std::string_view strip_code(std::string_view word) {
  auto keep = [](char c) { return is_ascii_alnum(c) || c == '-'; };
  while (!word.empty() && !keep(word.front())) word.remove_prefix(1);
  while (!word.empty() && !keep(word.back())) word.remove_suffix(1);
  return word;
}

// The first two words of the text, split at Unicode white space.
std::array<std::string_view, 2> first_two_words(std::string_view text) {
  std::array<std::string_view, 2> words;
  size_t found = 0;
  for (size_t pos = 0; pos < text.size() && found < words.size();) {
    size_t next = pos;
    if (uni::is_space(utf8::next(text, next))) {
      pos = next;
      continue;
    }
    const size_t start = pos;
    while (pos < text.size()) {
      next = pos;
      if (uni::is_space(utf8::next(text, next))) break;
      pos = next;
    }
    words[found++] = text.substr(start, pos - start);
  }
  return words;
}

bool listed(std::string_view word, const auto& list) {
  for (std::string_view entry : list) {
    if (word == entry) return true;
  }
  return false;
}

// Why the file may not be offered, or the facts of the offer.
struct OfferedFile {
  fs::path real;
  uint64_t size = 0;
};

Result<OfferedFile> check_offered_file(const FileRequest& request) {
  TOLVA_TRY_ASSIGN(const fs::path resolved, office::resolve_safe_office_path(request.path));
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("указанный путь не является файлом");
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > kDocumentSizeLimit) return fail("файл больше 25 МиБ");
  std::error_code ec;
  fs::path real = fs::canonical(fs::absolute(resolved, ec), ec);
  if (ec) return fail(ec.message());
  return OfferedFile{std::move(real), size};
}

std::string shown(const fs::path& path) { return agents::sanitize_control_chars(path_text(path)); }

}  // namespace

bool same_action_code(std::string_view a, std::string_view b) { return uni::ascii_lower(a) == uni::ascii_lower(b); }

std::vector<const TelegramPendingAction*> open_actions(const TelegramRuntimeState& state, int64_t chat_id) {
  std::vector<const TelegramPendingAction*> open;
  for (const TelegramPendingAction& action : state.pending_actions) {
    if (action.status == PendingActionStatus::pending && action.chat_id == chat_id) open.push_back(&action);
  }
  return open;
}

std::string next_action_id(const TelegramRuntimeState& state, const RandomHexSource& random) {
  for (int draw = 0; draw < kRandomDraws; ++draw) {
    auto digits = random ? random() : random_hex_128();
    if (!digits || digits->size() < 4) break;
    std::string code = "TG-" + uni::ascii_upper(digits->substr(0, 4));
    if (!code_taken(state, code)) return code;
  }
  for (uint64_t n = state.pending_actions.size() + 1;; ++n) {
    std::string code = "TG-" + hex4(n);
    if (!code_taken(state, code)) return code;
  }
}

std::string offer_file(TelegramRuntimeState& state, int64_t chat_id, const FileRequest& request, const Clock& clock,
                       const RandomHexSource& random) {
  auto file = check_offered_file(request);
  if (!file) return "Отправка файла отклонена безопасностью: " + file.error();
  const std::string code = next_action_id(state, random);
  const std::string name = shown(file->real.filename());
  const std::string path = shown(file->real);
  const std::string size = std::to_string(file->size);
  state.pending_actions.push_back(TelegramPendingAction{code, chat_id, rfc3339_utc_exact(clock.now()),
                                                        SendFile{path_text(file->real), request.caption, file->size},
                                                        PendingActionStatus::pending,
                                                        "Файл " + path + " (" + size + " байт)"});
  return "Готова отправить файл «" + name + "» (" + size + " байт) из " + path + ". Ответьте «да " + code +
         "» для отправки или «отмена " + code + "».";
}

std::string offer_mail_draft(TelegramRuntimeState& state, int64_t chat_id, const mail::MailDraft& draft,
                             const Clock& clock, const RandomHexSource& random) {
  const std::string code = next_action_id(state, random);
  state.pending_actions.push_back(TelegramPendingAction{code, chat_id, rfc3339_utc_exact(clock.now()),
                                                        SendMailDraft{draft.id, draft.to, draft.subject},
                                                        PendingActionStatus::pending,
                                                        "Письмо для " + draft.to + " («" + draft.subject + "»)"});
  return "Черновик письма для " + draft.to + " («" + draft.subject + "») ждёт подтверждения. Ответьте «да " + code +
         "» или «отмена " + code + "».";
}

std::optional<ConfirmCommand> parse_confirm_command(std::string_view text) {
  const std::string_view trimmed = uni::trim(text);
  const auto [first, second] = first_two_words(trimmed);
  if (first.empty()) return std::nullopt;
  const std::string word = uni::ascii_lower(first);
  ConfirmCommand command;
  if (listed(word, kApproveWords)) {
    command.approve = true;
  } else if (!listed(word, kCancelWords)) {
    return std::nullopt;
  }
  if (second.empty()) return command;
  // Only a code may follow the word: «да расскажи подробнее» is a message for the assistant.
  const std::string_view code = strip_code(second);
  if (!is_code_shape(code)) return std::nullopt;
  command.code = std::string(code);
  return command;
}

Result<std::string> find_single_pending_id(const TelegramRuntimeState& state, int64_t chat_id) {
  const std::vector<const TelegramPendingAction*> open = open_actions(state, chat_id);
  if (open.size() == 1) return open.front()->id;
  if (open.empty()) return fail("нет действий, ожидающих подтверждения");
  std::string listing;
  for (const TelegramPendingAction* action : open) {
    if (!listing.empty()) listing += ", ";
    listing += action->id + " (" + action->summary + ")";
  }
  return fail("несколько запросов, уточните код: " + listing);
}

}  // namespace tolva::telegram
