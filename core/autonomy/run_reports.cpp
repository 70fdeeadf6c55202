// The digest's facts, the Telegram message of a result and the journal entry of a run.
#include "autonomy/run_reports.h"

#include <cstdlib>
#include <vector>

#include "actions/journal.h"
#include "common/event_id.h"
#include "common/unicode.h"
#include "mail/account.h"
#include "mail/inbox.h"
#include "office/folder_scan.h"
#include "office/safe_path.h"
#include "telegram/bot_api.h"
#include "telegram/bot_token_store.h"
#include "telegram/bridge_config.h"
#include "telegram/control_tags.h"

namespace tolva::autonomy {

namespace {

constexpr uint64_t kDigestMessages = 5;
constexpr size_t kDigestTopics = 3;

// The folder the digest looks at: the one the job names, else the owner's Downloads.
std::optional<std::string> digest_folder(const std::optional<std::string>& folder_path) {
  if (folder_path) {
    const std::string_view trimmed = uni::trim(*folder_path);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return std::nullopt;
  const fs::path downloads = fs::path(home) / "Downloads";
  std::error_code ec;
  if (!fs::is_directory(downloads, ec)) return std::nullopt;
  return utf8::decode_lossy(downloads.string());
}

std::string folder_fact(const std::string& folder, const std::stop_token& stop) {
  auto refused = [&](const std::string& e) { return "Папка «" + folder + "»: не просканирована (" + e + ")."; };
  auto resolved = office::resolve_safe_office_path(folder);
  if (!resolved) return refused(resolved.error());
  auto report = office::scan_folder(resolved->string(), system_clock(), stop);
  if (!report) return refused(report.error());
  return "Папка «" + report->directory + "»: файлов " + std::to_string(report->total_files) + ", общий объём " +
         std::to_string(report->total_bytes / 1024) + " КБ, возможных дублей " +
         std::to_string(report->duplicate_count) + ".";
}

std::optional<std::string> mail_fact(const fs::path& root, const fs::path& dir, std::string_view persona,
                                     std::stop_token stop) {
  auto status = mail::mail_status(root, dir, persona);
  if (!status || !status->configured || !status->has_password) return std::nullopt;
  mail::TransportSettings settings;
  settings.stop = std::move(stop);
  auto listed = mail::list_inbox(root, dir, persona, kDigestMessages, settings);
  if (!listed) return "Почта: не удалось проверить (" + listed.error() + ")";
  size_t unseen = 0;
  for (const mail::MailSummary& m : *listed) unseen += m.seen ? 0 : 1;
  std::string topics;
  for (size_t i = 0; i < listed->size() && i < kDigestTopics; ++i) {
    if (i > 0) topics += "; ";
    topics += "«" + (*listed)[i].subject + "» (" + (*listed)[i].from + ")";
  }
  if (topics.empty()) topics = "нет";
  return "Почта " + status->email.value_or("") + ": последних писем " + std::to_string(listed->size()) +
         ", непрочитанных " + std::to_string(unseen) + ". Темы: " + topics;
}

}  // namespace

std::string build_morning_digest_prompt(const fs::path& root, const fs::path& dir, std::string_view persona,
                                        const std::optional<std::string>& folder_path, bool include_mail,
                                        std::stop_token stop) {
  std::vector<std::string> facts;
  if (auto folder = digest_folder(folder_path)) facts.push_back(folder_fact(*folder, stop));
  if (include_mail) {
    if (auto fact = mail_fact(root, dir, persona, std::move(stop))) facts.push_back(std::move(*fact));
  }
  if (facts.empty()) return std::string(kDigestWithoutFacts);
  std::string prompt(kDigestWithFacts);
  for (const std::string& fact : facts) prompt += "\n" + fact;
  return prompt;
}

std::string telegram_result_message(std::string_view title, std::string_view summary) {
  return "⏰ [24/7] " + std::string(title) + "\n\n" + telegram::strip_control_tags_for_telegram(summary);
}

bool deliver_result_to_owner_telegram(const fs::path& root, const fs::path& dir, std::string_view persona,
                                      std::string_view title, std::string_view summary, std::stop_token stop) {
  const telegram::TelegramConfig config = telegram::load_config(dir);
  if (!config.enabled || config.allowed_chat_ids.empty()) return false;
  const std::optional<std::string> token = telegram::read_bot_token(root, persona);
  if (!token) return false;
  const std::string message = telegram_result_message(title, summary);
  telegram::BotApiLimits limits;
  limits.stop = stop;
  bool delivered = false;
  for (const int64_t chat : config.allowed_chat_ids) {
    if (stop.stop_requested()) break;
    delivered = telegram::send_message(config.api_base, *token, chat, message, limits).has_value() || delivered;
  }
  return delivered;
}

void record_autonomy_journal(const fs::path& dir, std::string_view action, std::string_view target_id, bool success,
                             std::string_view summary, const Clock& clock, const RandomHexSource& random) {
  actions::record_own_entry(dir, "autonomy", "auto", action, target_id, success, summary, clock, random);
}

}  // namespace tolva::autonomy
