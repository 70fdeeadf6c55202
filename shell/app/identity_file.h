// A persona's identity.yaml as the shell shows it: a line reader (no YAML parser) for the seven
// display keys, with the display defaults. A value in double quotes is read as the quoted
// scalar summoning writes; other values are trimmed and stripped of surrounding quote marks.
// Never fails: an unreadable file reads as all defaults. Pure apart from the one file read;
// safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kDefaultIdentityName = "Вела";
inline constexpr std::string_view kNotSummoned = "не призвана";

struct Identity {
  std::string name;         // "Вела" when missing or empty
  std::string orb_color;
  std::string summoned_at;  // "не призвана" when missing or empty
  std::string role;
  std::string provider;
  std::string subscription;
  std::string portrait;
};

struct IdentitySummary {
  std::string name;
  std::string orb_color;
  std::string summoned_at;
};

// The value of the first line (leading white space ignored, so nested keys match too) that
// begins with "key:"; empty when no line does or the first such line's value is empty. A byte
// order mark that an editor wrote before the first line does not hide it.
std::string identity_value(std::string_view text, std::string_view key);

// Reads <persona_dir>/identity.yaml (a missing, unreadable or non-UTF-8 file reads as empty).
Identity read_identity_ext(const fs::path& persona_dir);
IdentitySummary read_identity(const fs::path& persona_dir);

}  // namespace tolva::shell
