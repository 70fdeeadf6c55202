// The inbox dialogue and the reading of its SEARCH and FETCH responses.
#include "mail/inbox.h"

#include <algorithm>
#include <charconv>

#include "common/crypto.h"
#include "common/json_record.h"
#include "common/unicode.h"
#include "mail/account.h"
#include "mail/headers.h"

namespace tolva::mail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number after the item name in a lower-cased text: white space, then a run of digits; 0
// for no digits or an overflow. None when the item is not in the text.
std::optional<uint64_t> item_number(std::string_view lowered, std::string_view item) {
  size_t at = lowered.find(item);
  if (at == std::string_view::npos) return std::nullopt;
  at += item.size();
  while (at < lowered.size() && (lowered[at] == ' ' || lowered[at] == '\t')) ++at;
  size_t end = at;
  while (end < lowered.size() && is_digit(lowered[end])) ++end;
  uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(lowered.data() + at, lowered.data() + end, value);
  if (end == at || ec != std::errc()) return uint64_t{0};
  return value;
}

// A number item from the announcing line, else from the text after the literal, else 0.
uint64_t number_from(std::string_view line, std::string_view after, std::string_view item) {
  if (auto value = item_number(line, item)) return *value;
  return item_number(after, item).value_or(0);
}

std::string joined_uid_set(const std::vector<uint64_t>& uids) {
  std::string set;
  for (uint64_t uid : uids) {
    if (!set.empty()) set.push_back(',');
    set += std::to_string(uid);
  }
  return set;
}

const jsonio::Record<MailSummary>& summary_record() {
  static const auto record = jsonio::Record<MailSummary>("MailSummary")
                                 .required("uid", &MailSummary::uid)
                                 .required("from", &MailSummary::from)
                                 .required("subject", &MailSummary::subject)
                                 .required("date", &MailSummary::date)
                                 .required("message_id", &MailSummary::message_id)
                                 .required("seen", &MailSummary::seen)
                                 .required("size_bytes", &MailSummary::size_bytes);
  return record;
}

}  // namespace

nlohmann::ordered_json summary_json(const MailSummary& summary) { return summary_record().write(summary); }

nlohmann::ordered_json summaries_json(const std::vector<MailSummary>& summaries) {
  return summary_record().write_list(summaries);
}

std::vector<uint64_t> search_uids(const ImapFrame& frame) {
  std::vector<uint64_t> uids;
  for (size_t i = 0; i < frame.lines.size(); ++i) {
    if (!frame.lines[i].text.starts_with("* SEARCH")) continue;
    // A line cut at the limit goes on in the next one, perhaps in the middle of a number.
    std::string text = frame.lines[i].text.substr(8);
    while (frame.lines[i].cut && i + 1 < frame.lines.size()) text += frame.lines[++i].text;
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t start = rest.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
      if (auto uid = imap_number(rest.substr(0, end))) uids.push_back(*uid);
      rest.remove_prefix(end);
    }
  }
  return uids;
}

std::vector<MailSummary> fetch_summaries(const ImapFrame& frame) {
  std::vector<MailSummary> summaries;
  for (size_t i = 0; i < frame.lines.size(); ++i) {
    const ImapLine& line = frame.lines[i];
    if (line.text.size() <= 1 || !line.text.starts_with("* ") || line.text.find("FETCH") == std::string::npos ||
        !line.literal) {
      continue;
    }
    const std::vector<HeaderField> headers = split_headers_body(frame.literals[*line.literal]).headers;
    const std::string lowered = uni::ascii_lower(line.text);
    const std::string after = uni::ascii_lower(text_after_literal(frame, i));

    MailSummary summary;
    summary.uid = number_from(lowered, after, "uid ");
    const bool flags_on_line = lowered.find("flags (") != std::string::npos;
    summary.seen = (flags_on_line ? lowered : after).find("\\seen") != std::string::npos;
    summary.size_bytes = number_from(lowered, after, "rfc822.size ");
    summary.from = decode_address_list(first_header(headers, "from"));
    summary.subject = decode_rfc2047(first_header(headers, "subject"));
    summary.date = decode_rfc2047(first_header(headers, "date"));
    summary.message_id = decode_rfc2047(first_header(headers, "message-id"));
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::optional<uint64_t> select_uid_validity(const ImapFrame& frame) {
  constexpr std::string_view kCode = "[uidvalidity ";
  for (const ImapLine& line : frame.lines) {
    const std::string lowered = uni::ascii_lower(line.text);
    const size_t at = lowered.find(kCode);
    if (!lowered.starts_with("* ok") || at == std::string::npos) continue;
    const size_t start = at + kCode.size();
    const size_t end = lowered.find(']', start);
    if (end == std::string::npos) continue;
    const std::optional<uint64_t> number = imap_number(std::string_view(lowered).substr(start, end - start));
    if (number && *number > 0) return number;
  }
  return std::nullopt;
}

Result<OpenInbox> open_inbox(const fs::path& data_root, const fs::path& persona_dir, std::string_view persona_id,
                             const TransportSettings& settings) {
  TOLVA_TRY_ASSIGN(const MailCredentials credentials, load_credentials(data_root, persona_dir, persona_id));
  const MailAccountConfig& account = credentials.config;
  TOLVA_TRY_ASSIGN(MailTransport transport,
                   MailTransport::connect(account.imap_host, account.imap_port, account.tls, settings));
  TOLVA_TRY(read_line_raw(transport));  // the greeting, not examined
  {
    std::string login = "LOGIN " + imap_quote(account.email) + " " + imap_quote(credentials.password);
    auto logged_in = imap_cmd(transport, "A1", login);
    secure_wipe(login);
    if (!logged_in) {
      std::string quoted = imap_quote(credentials.password);
      std::string refusal = mask_password_forms(logged_in.error(), {credentials.password, quoted});
      secure_wipe(quoted);
      return fail(std::move(refusal));
    }
  }
  TOLVA_TRY_ASSIGN(const ImapFrame selected, imap_cmd(transport, "A2", "SELECT INBOX"));
  return OpenInbox{std::move(transport), select_uid_validity(selected)};
}

Result<std::vector<MailSummary>> list_inbox(const fs::path& data_root, const fs::path& persona_dir,
                                            std::string_view persona_id, uint64_t limit,
                                            const TransportSettings& settings) {
  const size_t count = static_cast<size_t>(std::clamp<uint64_t>(limit, 1, kInboxMaxLimit));
  TOLVA_TRY_ASSIGN(OpenInbox inbox, open_inbox(data_root, persona_dir, persona_id, settings));
  MailTransport& transport = inbox.transport;
  TOLVA_TRY_ASSIGN(const ImapFrame search, imap_cmd(transport, "A3", "UID SEARCH ALL"));

  const std::vector<uint64_t> uids = search_uids(search);
  if (uids.empty()) {
    (void)imap_cmd(transport, "A5", "LOGOUT");
    return std::vector<MailSummary>{};
  }
  // The newest are last in the server's order, which is trusted as it is.
  std::vector<uint64_t> newest(uids.end() - static_cast<std::ptrdiff_t>(std::min(count, uids.size())), uids.end());
  std::reverse(newest.begin(), newest.end());
  TOLVA_TRY_ASSIGN(const ImapFrame fetched,
                   imap_cmd(transport, "A4",
                            "UID FETCH " + joined_uid_set(newest) +
                                " (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)])"));
  (void)imap_cmd(transport, "A5", "LOGOUT");

  std::vector<MailSummary> summaries = fetch_summaries(fetched);
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const MailSummary& a, const MailSummary& b) { return a.uid > b.uid; });
  return summaries;
}

}  // namespace tolva::mail
