// Loading a persona's core and reading its metadata. The order of the checks is part of the
// contract: the six files are read first (a missing part fails before the seals are looked at),
// then the seals are verified, then the budget is enforced.
#include "persona/loader.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <algorithm>
#include <memory>
#include <yaml-cpp/yaml.h>

#include "common/crypto.h"
#include "common/files.h"
#include "common/sqlite.h"
#include "common/unicode.h"
#include "vault/vault.h"

namespace tolva::persona {

namespace {

// A part is refused by its size without being read whole beyond this many bytes: a link to an
// endless device or a huge file would otherwise be read until memory runs out. The cap lies far
// above any core that could pass the budget, so that a part merely over the budget is still read
// and gets the budget message with its counts, after the seal checks, as every other core does.
constexpr uint64_t kMaxPartBytes = 16 * 1024 * 1024;

Result<std::string> read_text(const fs::path& path, std::string_view label) {
  auto bytes = read_file_capped(path, kMaxPartBytes);
  if (!bytes && bytes.error().too_large) {
    return fail(std::string(label) + ": файл больше " + std::to_string(kMaxPartBytes) +
                " байт — бюджет постоянной части превышен");
  }
  if (!bytes) return fail(std::string(label) + ": " + bytes.error().system_text);
  if (!utf8::is_valid(*bytes)) return fail(std::string(label) + ": содержимое не в кодировке UTF-8");
  return std::move(*bytes);
}

// Whether a plain (untagged, unquoted) scalar resolves to a string under the YAML 1.2 core
// schema, that is, is not a null, a boolean, an integer or a float.
bool plain_scalar_is_string(const std::string& s) {
  static const char* const kNonStrings[] = {"",     "~",     "null",  "Null",  "NULL",   "true",
                                            "True", "TRUE",  "false", "False", "FALSE",  ".inf",
                                            ".Inf", ".INF",  "-.inf", "-.Inf", "-.INF",  "+.inf",
                                            "+.Inf", "+.INF", ".nan",  ".NaN",  ".NAN"};
  for (const char* word : kNonStrings) {
    if (s == word) return false;
  }
  auto digits = [](std::string_view t, auto is_digit) {
    return !t.empty() && std::all_of(t.begin(), t.end(), is_digit);
  };
  auto dec = [](char c) { return c >= '0' && c <= '9'; };
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::string_view t = s;
  if (t.starts_with("0o")) return !digits(t.substr(2), oct);
  if (t.starts_with("0x")) return !digits(t.substr(2), hex);
  if (t.starts_with("-") || t.starts_with("+")) t.remove_prefix(1);
  if (digits(t, dec)) return false;
  // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && dec(t[i])) ++i, ++int_digits;
  bool dot = i < t.size() && t[i] == '.';
  if (dot) {
    ++i;
    while (i < t.size() && dec(t[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return true;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && dec(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return true;
  }
  return i != t.size();
}

// The value of `key` in a mapping when it is a string (quoted, plain and resolving to a string,
// or explicitly tagged), trimmed; empty otherwise.
std::string string_value(const YAML::Node& doc, const char* key) {
  if (!doc.IsMap()) return {};
  YAML::Node value = doc[key];
  if (!value.IsDefined() || !value.IsScalar()) return {};
  const std::string& tag = value.Tag();
  const std::string& text = value.Scalar();
  bool is_string = false;
  if (tag == "!" || tag == "tag:yaml.org,2002:str") {
    is_string = true;
  } else if (tag == "?" || tag.empty()) {
    is_string = plain_scalar_is_string(text);
  } else {
    static const char* const kCoreNonString[] = {"tag:yaml.org,2002:int", "tag:yaml.org,2002:float",
                                                 "tag:yaml.org,2002:bool", "tag:yaml.org,2002:null"};
    is_string = std::none_of(std::begin(kCoreNonString), std::end(kCoreNonString),
                             [&](const char* t) { return tag == t; });
  }
  if (!is_string) return {};
  return std::string(uni::trim(text));
}

Result<YAML::Node> read_yaml(const fs::path& folder, const char* file) {
  TOLVA_TRY_ASSIGN(auto text, read_text(folder / file, file));
  try {
    return YAML::Load(text);
  } catch (const std::exception& e) {
    return fail(std::string(file) + " YAML: " + e.what());
  }
}

}  // namespace

Result<Core> load(const fs::path& folder) { return load_inner(folder); }

Result<Core> load_inner(const fs::path& folder) {
  Core core;
  for (std::string_view file : kCoreFiles) {
    TOLVA_TRY_ASSIGN(auto content, read_text(folder / file, file));
    core.chars += utf8::length(content);
    core.parts.push_back(CorePart{std::string(file), std::move(content)});
  }
  TOLVA_TRY(verify_seals(core.parts, folder));
  core.approx_tokens = core.chars / 3;
  if (core.chars > kMaxCoreChars)
    return fail("бюджет постоянной части превышен: ~" + std::to_string(core.approx_tokens) +
                " токенов (оценка по знакам, " + std::to_string(core.chars) +
                " знаков) при лимите 4000");
  return core;
}

namespace {

const std::string kWitnessMissing = "свидетельство призыва не найдено в памяти: ";

Result<std::string> witness_text(const sql::Db& db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.raw(), "SELECT text FROM nodes WHERE id = 1", -1, &raw, nullptr) != SQLITE_OK)
    return fail(kWitnessMissing + db.error_message());
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return fail(kWitnessMissing + "Query returned no rows");
  if (rc != SQLITE_ROW) return fail(kWitnessMissing + db.error_message());
  int type = sqlite3_column_type(stmt.get(), 0);
  if (type != SQLITE_TEXT)
    return fail(kWitnessMissing + "Invalid column type " + std::string(sql::column_type_name(type)) +
                " at index: 0, name: text");
  const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
  int size = sqlite3_column_bytes(stmt.get(), 0);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

// The witness of a memory sealed at rest, read from the container's database in memory: the
// plain memory is never written to the folder, which a session opening later would take for a
// newer copy than the container.
Result<std::string> sealed_witness(const fs::path& folder) {
  auto bytes = vault::read_sealed_db(folder);
  if (!bytes) return fail("память: " + bytes.error());
  std::string& image = *bytes;
  struct Wipe {
    std::string& buffer;
    ~Wipe() { secure_wipe(buffer); }
  } wipe{image};
  // A database image in write-ahead-log mode cannot be opened from memory; the sealed image has
  // its log folded in, so it reads the same in the rollback mode.
  if (image.size() >= 20 && image[18] == 2 && image[19] == 2) image[18] = image[19] = 1;
  auto db = sql::Db::open(":memory:", sql::OpenMode::ReadWriteCreate);
  if (!db) return fail("память: " + db.error());
  int rc = sqlite3_deserialize(db->raw(), "main", reinterpret_cast<unsigned char*>(image.data()),
                               static_cast<sqlite3_int64>(image.size()), static_cast<sqlite3_int64>(image.size()),
                               SQLITE_DESERIALIZE_READONLY);
  if (rc != SQLITE_OK) return fail(kWitnessMissing + db->error_message());
  return witness_text(*db);
}

}  // namespace

Result<std::string> read_witness(const fs::path& folder) {
  fs::path db_path = folder / "memory.db";
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) {
    // Between sessions the memory of a folder that gets a vault lives only in its container.
    std::error_code ec;
    if (vault::resolve_vault_root_and_persona(folder) && fs::is_regular_file(folder / "memory.db.vault", ec))
      return sealed_witness(folder);
    return fail("памяти со свидетельством нет — призыв не завершён или память украдена");
  }
  // Never created here: a database sealed away between the look and the open must not come
  // back as an empty file.
  auto db = sql::Db::open(db_path, sql::OpenMode::ReadWrite);
  if (!db) return fail("память: " + db.error());
  // The session and the other readers of the persona open the same database at any moment; a
  // moment's lock must not read as a missing witness (a failed core).
  db->set_busy_timeout(5000);
  return witness_text(*db);
}

std::string system_prompt(const Core& core) {
  std::string out;
  for (size_t i = 0; i < core.parts.size(); ++i) {
    if (i > 0) out += "\n---\n";
    out += core.parts[i].content;
  }
  return out;
}

Result<PersonaMeta> persona_meta(const fs::path& folder) {
  TOLVA_TRY_ASSIGN(auto identity, read_yaml(folder, "identity.yaml"));
  TOLVA_TRY_ASSIGN(auto essence, read_yaml(folder, "essence.yaml"));

  PersonaMeta meta;
  meta.name = string_value(identity, "name");
  meta.role = string_value(identity, "role");
  meta.orb_color = string_value(identity, "orb_color");
  meta.whom_i_serve = string_value(essence, "whom_i_serve");
  meta.summoned_at = string_value(essence, "summoned_at");
  if (meta.summoned_at.empty()) {
    std::string sealed = string_value(essence, "sealed_at");
    // sealed_at counts whenever it holds text, even blank text.
    bool sealed_is_text = !sealed.empty();
    if (!sealed_is_text && essence.IsMap()) {
      YAML::Node raw = (essence)["sealed_at"];
      sealed_is_text = raw.IsDefined() && raw.IsScalar() && raw.Tag() == "!";
    }
    if (sealed_is_text) meta.summoned_at = sealed + " (черновик, не призвана)";
  }
  return meta;
}

Result<std::string> brief(const fs::path& folder) {
  auto meta = persona_meta(folder);
  if (!meta) return fail(meta.error());
  if (meta->role.empty() && meta->whom_i_serve.empty())
    return fail("бриф пуст: метаданные ядра не прочитаны");
  return meta->name + " — " + meta->role + ", служит: " + meta->whom_i_serve +
         ". Память при ней, журнал ведётся, ядро запечатано.";
}

}  // namespace tolva::persona
