// Seals of a persona's core: the fingerprints of its three strict locks (the covenant, the essence
// and the nature block of the character) and the checks that refuse a persona whose sealed pieces,
// `seals.yaml`, key-store anchor or witness node disagree. Stateless; safe from any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tolva::persona {

namespace fs = std::filesystem;

// The strict locks, in their fixed order.
inline constexpr std::array<std::string_view, 3> kStrictLocks = {"covenant.yaml", "essence.yaml",
                                                                  "character.nature"};

// One core part: the file name and the file's whole content as read.
struct CorePart {
  std::string file;
  std::string content;
};

// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string fingerprint(std::string_view text);

// Nothing, or "строгий замок {key}: отпечаток не сошёлся".
Status check_strict(std::string_view key, std::string_view expected, std::string_view text);

// The nature text of a `character.yaml`, or nothing when no line of the block contributed.
std::optional<std::string> extract_nature(std::string_view character_yaml);

// "{key}: {fingerprint}".
std::string seal_line(std::string_view key, std::string_view fingerprint);

// What a `seals.yaml` holds: the lock entries (key, fingerprint) in file order and the number of
// lines that name some other key.
struct SealsFile {
  std::vector<std::pair<std::string, std::string>> entries;
  size_t extra_keys = 0;
};
SealsFile parse_seals(std::string_view text);

// The key-store account of a persona's seal anchor: "{N}/seals-witness".
std::string anchor_account(std::string_view persona);

// The shell command that writes the anchor of persona N from its seals.yaml into the dev-file key
// store, run from anywhere: "TOLVA_KEYSTORE=dev-file tolva-seal-anchor --root ROOT personas/N".
std::string anchor_command(const fs::path& root, std::string_view persona);

// The workspace root (the folder's grandparent) and the persona name (the folder's own name) of a
// persona folder, with the refusals "корень не определён" and "имя личности".
struct PersonaPlace {
  fs::path root;
  std::string name;
};
Result<PersonaPlace> persona_place(const fs::path& folder);

// All seal checks of a load, in order; the witness is read from the folder's memory database
// after the anchor has been fetched. The first failure's message, or nothing.
Status verify_seals(const std::vector<CorePart>& parts, const fs::path& folder);

}  // namespace tolva::persona
