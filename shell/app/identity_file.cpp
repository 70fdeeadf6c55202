// The identity line reader.
#include "app/identity_file.h"

#include <optional>

#include "common/files.h"
#include "common/unicode.h"

namespace tolva::shell {

namespace {

// The double-quoted scalar at the start of `value` with the two escapes summoning writes
// (\" and \\) undone; any other backslash stays as it is. None when the quote is not closed.
std::optional<std::string> quoted_scalar(std::string_view value) {
  // Starts at 1 to step over the opening quote. Text after the closing quote is dropped: "a\"b"
  // tail gives a"b.
  std::string out;
  for (size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') return out;
    // The bound check keeps a backslash at the very end from reading past the text. Taking the
    // escaped character here also stops an escaped quote from closing the scalar; \n stays as two
    // characters.
    if (c == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) {
      out += value[++i];
      continue;
    }
    out += c;
  }
  return std::nullopt;
}

std::string_view strip_all(std::string_view text, char mark) {
  while (!text.empty() && text.front() == mark) text.remove_prefix(1);
  while (!text.empty() && text.back() == mark) text.remove_suffix(1);
  return text;
}

std::string plain_value(std::string_view raw) {
  std::string_view value = uni::trim(raw);
  if (value.starts_with('"')) {
    if (auto quoted = quoted_scalar(value)) return *quoted;
  }
  // Also reached when a double quote was opened but not closed: "abc gives abc. Double marks go
  // before single ones, so '"x"' keeps its inner double marks.
  return std::string(strip_all(strip_all(value, '"'), '\''));
}

}  // namespace

std::string identity_value(std::string_view text, std::string_view key) {
  for (std::string_view line : uni::split_lines(utf8::without_bom(text))) {
    line = uni::trim_start(line);
    // The colon must follow the key directly, so "name" matches neither "name_full: x" nor "name :
    // x".
    if (line.starts_with(key) && line.substr(key.size()).starts_with(':')) {
      return plain_value(line.substr(key.size() + 1));
    }
  }
  return "";
}

Identity read_identity_ext(const fs::path& persona_dir) {
  // A failed read becomes empty text, so each lookup below finds nothing and the two defaults
  // apply.
  const std::string text = read_utf8_file(persona_dir / "identity.yaml").value_or("");
  Identity identity;
  identity.name = identity_value(text, "name");
  identity.orb_color = identity_value(text, "orb_color");
  identity.summoned_at = identity_value(text, "summoned_at");
  identity.role = identity_value(text, "role");
  identity.provider = identity_value(text, "provider");
  identity.subscription = identity_value(text, "subscription");
  identity.portrait = identity_value(text, "portrait");
  if (identity.name.empty()) identity.name = std::string(kDefaultIdentityName);
  if (identity.summoned_at.empty()) identity.summoned_at = std::string(kNotSummoned);
  return identity;
}

IdentitySummary read_identity(const fs::path& persona_dir) {
  // Goes through the full reader so that both forms share the same defaults.
  Identity identity = read_identity_ext(persona_dir);
  return {std::move(identity.name), std::move(identity.orb_color), std::move(identity.summoned_at)};
}

}  // namespace tolva::shell
