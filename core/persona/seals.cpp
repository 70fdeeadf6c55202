// The seal checks. Every refusal is a fixed Russian sentence: a persona whose core, seals file,
// anchor or witness disagree does not start, and nothing here repairs or rewrites anything.
#include "persona/seals.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/crypto.h"
#include "common/files.h"
#include "common/unicode.h"
#include "keystore/keystore.h"
#include "persona/loader.h"

namespace tolva::persona {

namespace {

constexpr uint64_t kMaxSealsBytes = 64 * 1024;

// Trimmed, non-blank lines.
std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : uni::split_lines(text)) {
    std::string_view t = uni::trim(line);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// The colon must follow the key at once: "essence.yaml: ab" matches the key essence.yaml,
// "essence.yaml2: ab" does not. The strict size test keeps line[key.size()] inside the view.
bool starts_with_key(std::string_view line, std::string_view key) {
  return line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':';
}

// Counts by key alone, whatever follows the colon, so two lines of one lock with different
// fingerprints give 2.
size_t count_key_lines(const std::vector<std::string>& lines, std::string_view key) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return starts_with_key(l, key);
  }));
}

// The pointer leads into `parts` and holds only while that vector is left unchanged; null when no
// part has this name.
const CorePart* find_part(const std::vector<CorePart>& parts, std::string_view file) {
  for (const CorePart& p : parts) {
    if (p.file == file) return &p;
  }
  return nullptr;
}

// The parent as a path names it ("a/b" -> "a", "a" -> ""), or nothing for "" and "/".
std::optional<fs::path> lexical_parent(const fs::path& p) {
  // parent_path() returns "" and "/" unchanged, so without this stop a climb would never run out
  // of parents.
  if (p.empty() || p == p.root_path()) return std::nullopt;
  return p.parent_path();
}

// Single-quotes a command-line word unless it is made only of characters no shell treats specially.
std::string shell_word(const std::string& word) {
  // An empty word is not plain and becomes '', which still counts as an argument. Bytes from 0x80
  // up leave UTF-8 names unquoted; the unsigned char parameter makes that test work where char is
  // signed.
  bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '/' || c == '.' || c == '_' || c == '-' || c >= 0x80;
  });
  if (plain) return word;
  std::string out = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::string fingerprint(std::string_view text) { return sha256_hex(text); }

Status check_strict(std::string_view key, std::string_view expected, std::string_view text) {
  if (fingerprint(text) != expected)
    return fail("строгий замок " + std::string(key) + ": отпечаток не сошёлся");
  return ok();
}

// Scans lines instead of parsing YAML, so the fingerprint depends on the text as written. Four
// spaces are cut from each kept line, deeper indent stays, and no line break ends the result: "
// a" and "      b" give "a\n  b".
std::optional<std::string> extract_nature(std::string_view character_yaml) {
  bool inside = false;
  // Kept apart from `out`, which is also empty after a first line of exactly four spaces; that
  // line counts and is followed by a line break.
  bool any = false;
  std::string out;
  // An editor's byte order mark before the first key is no part of that line's text.
  for (std::string_view line : uni::split_lines(utf8::without_bom(character_yaml))) {
    if (!inside) {
      inside = line.starts_with("nature:");
      continue;
    }
    if (line.starts_with("manner:")) break;
    if (line.starts_with("  text: |") || line.starts_with("  sealed:")) continue;
    // A line with a smaller indent, an empty one included, adds nothing, not even a line break.
    if (!line.starts_with("    ")) continue;
    if (any) out += '\n';
    out += line.substr(4);
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

std::string seal_line(std::string_view key, std::string_view fp) {
  return std::string(key) + ": " + std::string(fp);
}

// Repeated locks stay separate entries instead of being merged, so that callers can find
// duplicates by counting.
SealsFile parse_seals(std::string_view text) {
  SealsFile out;
  for (std::string_view raw : uni::split_lines(text)) {
    std::string_view line = uni::trim(raw);
    auto lock = std::find_if(kStrictLocks.begin(), kStrictLocks.end(),
                             [&](std::string_view key) { return starts_with_key(line, key); });
    if (lock != kStrictLocks.end()) {
      // A lock line without ": ", such as "essence.yaml:ab", still makes an entry, with an empty
      // fingerprint. verify_seals then expects "essence.yaml: " with its trailing space, which no
      // trimmed anchor line can equal.
      size_t sep = line.find(": ");
      std::string fp = sep == std::string_view::npos ? std::string()
                                                       : std::string(uni::trim(line.substr(sep + 2)));
      out.entries.emplace_back(std::string(*lock), std::move(fp));
      continue;
    }
    // Lock lines never get this far. Since the line is already trimmed, an indented "note: x"
    // counts as an extra key just as an unindented one does.
    bool neutral = line.empty() || line.find(':') == std::string_view::npos ||
                   line.starts_with("#") || line.starts_with("seals:");
    if (!neutral) ++out.extra_keys;
  }
  return out;
}

std::string anchor_account(std::string_view persona) {
  return std::string(persona) + "/seals-witness";
}

// Root and folder are quoted separately, each as one word: the root "/my work" and persona N give
// --root '/my work' personas/N.
std::string anchor_command(const fs::path& root, std::string_view persona) {
  return "TOLVA_KEYSTORE=dev-file tolva-seal-anchor --root " + shell_word(root.string()) + " " +
         shell_word("personas/" + std::string(persona));
}

Result<PersonaPlace> persona_place(const fs::path& folder) {
  fs::path dir = folder;
  if (!dir.empty() && !dir.has_filename()) dir = dir.parent_path();  // "x/N/" names "x/N"
  // Climbs by name alone, without touching the disk. "ws/personas/N" gives "ws/personas", then
  // "ws"; "personas/N" gives "personas", then "", which becomes "."; a bare "N" has the parent "",
  // which has none itself, and is refused.
  auto parent = lexical_parent(dir);
  std::optional<fs::path> root = parent ? lexical_parent(*parent) : std::nullopt;
  if (!root) return fail("корень не определён");
  if (root->empty()) root = ".";
  std::string name = dir.filename().string();
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name))
    return fail("имя личности");
  return PersonaPlace{*root, std::move(name)};
}

// Compares seals.yaml with the whole anchor, then each lock with the witness and with the loaded
// content. The hashes are taken from `parts`, the same bytes load_inner hands on, and not from a
// second reading of the files.
Status verify_seals(const std::vector<CorePart>& parts, const fs::path& folder) {
  fs::path seals_path = folder / "seals.yaml";
  struct stat st {};
  // Asked apart from the read, so that an absent file gets its own message instead of a system
  // error text.
  if (::stat(seals_path.c_str(), &st) != 0) return fail("seals.yaml нет — ядро без печатей не запускается");
  // Three lock lines; a file far larger (a link to an endless device) is refused unread.
  auto seals_read = read_file_capped(seals_path, kMaxSealsBytes);
  if (!seals_read && seals_read.error().too_large) {
    return fail("seals.yaml: файл больше " + std::to_string(kMaxSealsBytes) +
                " байт — печать неразборчивая, старт отказан");
  }
  if (!seals_read) return fail(std::move(seals_read.error().system_text));
  std::string seals_text = std::move(*seals_read);
  if (!utf8::is_valid(seals_text)) return fail("seals.yaml: содержимое не в кодировке UTF-8");

  SealsFile seals = parse_seals(seals_text);
  // More entries than locks means that at least one lock repeats. Exactly three entries may still
  // hold a repeat in place of another lock; the count per key below catches that.
  if (seals.entries.size() > kStrictLocks.size())
    return fail("в печати дубли строк строгих замков — печать неразборчивая, старт отказан");
  if (seals.entries.size() < kStrictLocks.size())
    return fail("печать неполная: " + std::to_string(seals.entries.size()) +
                " из 3 строгих замков — старт отказан");
  if (seals.extra_keys > 0)
    return fail("в печати лишние ключи (" + std::to_string(seals.extra_keys) + ") — старт отказан");

  TOLVA_TRY_ASSIGN(auto place, persona_place(folder));

  auto anchor = keystore::read(place.root, anchor_account(place.name));
  if (!anchor)
    return fail("якорь печатей недоступен (" + anchor.error() +
                "). На новой машине сначала инициализируйте dev-якорь: " +
                anchor_command(place.root, place.name));

  TOLVA_TRY_ASSIGN(auto witness, read_witness(folder));

  std::vector<std::string> anchor_lines = trimmed_lines(*anchor);
  std::vector<std::string> witness_lines = trimmed_lines(witness);

  std::vector<std::string> expected;
  for (const auto& [key, fp] : seals.entries) expected.push_back(seal_line(key, fp));
  // Sorting makes the order of lines irrelevant, while a repeated, missing or foreign line still
  // makes the vectors differ.
  std::vector<std::string> sorted_anchor = anchor_lines;
  std::sort(sorted_anchor.begin(), sorted_anchor.end());
  std::sort(expected.begin(), expected.end());
  if (sorted_anchor != expected)
    return fail("якорь в носителе содержит посторонние строки или неполон — носитель чужой или правленый");

  for (const auto& [key, fp] : seals.entries) {
    const std::string lock = "строгий замок " + key;
    // The comparison above passes when seals.yaml and the anchor repeat the same lock: with two
    // identical covenant.yaml lines and one for essence.yaml on both sides, n is 2 here.
    if (size_t n = count_key_lines(anchor_lines, key); n != 1)
      return fail(lock + ": в якоре " + std::to_string(n) +
                  " строк этого замка вместо одной — носитель неразборчив");
    // Unlike the anchor, the witness may hold other text around the lock lines; only the exact
    // line is looked for.
    std::string line = seal_line(key, fp);
    if (std::find(witness_lines.begin(), witness_lines.end(), line) == witness_lines.end())
      return fail(lock + ": отпечаток не совпадает со свидетельством в памяти — seals.yaml "
                         "переписан или память чужая");
    // Finding the right line is not enough: a second line for this lock with another fingerprint
    // would make the witness contradict itself.
    if (size_t n = count_key_lines(witness_lines, key); n != 1)
      return fail(lock + ": в свидетеле " + std::to_string(n) +
                  " строк этого замка вместо одной — память неразборчива");

    // This key names a block inside character.yaml, so the block is extracted before hashing. The
    // other two keys are file names, and their whole content is hashed.
    if (key == "character.nature") {
      const CorePart* character = find_part(parts, "character.yaml");
      if (!character) return fail("character.yaml нет в ядре");
      auto nature = extract_nature(character->content);
      if (!nature) return fail("character.nature не найден в character.yaml");
      TOLVA_TRY(check_strict(key, fp, *nature));
    } else {
      const CorePart* part = find_part(parts, key);
      if (!part) return fail(lock + ": части нет в ядре");
      TOLVA_TRY(check_strict(key, fp, part->content));
    }
  }
  return ok();
}

}  // namespace tolva::persona
