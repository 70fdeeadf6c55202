// Persona summoning: the checks, the six core files, seals, anchor, witness and journal act.
// Text fields are written as escaped double-quoted YAML scalars, block fields as literal blocks
// (with an indentation indicator when the text itself begins with a blank), so every file reads
// back with a YAML reader and the seals hold over exactly what was written.
#include "session/summon.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "common/files.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "journal/journal.h"
#include "keystore/keystore.h"
#include "mail/account.h"
#include "persona/loader.h"
#include "persona/seals.h"
#include "providers/provider_keys.h"
#include "telegram/bot_token_store.h"
#include "topics/topics.h"
#include "vault/git_tree.h"
#include "vemora/engine.h"

namespace tolva::session {

namespace {

constexpr int kEdition = 1;
constexpr std::string_view kSummonActKind = "summon-act";

// Text lines as a line reader gives them: split at LF, a CR before the LF dropped, no empty last
// line for a final LF (nor for an empty text).
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines = uni::split_lines(text);
  if (text.empty() || text.ends_with('\n')) lines.pop_back();
  return lines;
}

std::string indented(std::string_view text, size_t k) {
  std::string out;
  std::string pad(k, ' ');
  bool first = true;
  for (std::string_view line : text_lines(text)) {
    if (!first) out += '\n';
    out += pad;
    out += line;
    first = false;
  }
  return out;
}

// "|" or, when YAML could not find the block's indentation from its first lines (a first text
// line that begins with a blank, or blank-only lines before it), "|2": the content sits two
// columns deeper than its key in every block written here.
std::string block_header(std::string_view text) {
  for (std::string_view line : text_lines(text)) {
    if (line.find_first_not_of(' ') == std::string_view::npos) {
      if (!line.empty()) return "|2";
      continue;
    }
    return line.front() == ' ' || line.front() == '\t' ? "|2" : "|";
  }
  return "|";
}

bool has_control(std::string_view text, bool allow_line_breaks) {
  for (unsigned char c : text) {
    if (c == '\t') continue;
    if (allow_line_breaks && (c == '\n' || c == '\r')) continue;
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Refuses, before anything is written, a text that would break the YAML it goes into.
Status check_fields(const SummonInput& in) {
  const std::pair<std::string_view, const std::string*> one_line[] = {
      {"роль", &in.role},          {"кому служит", &in.whom_i_serve}, {"цвет сферы", &in.orb_color},
      {"провайдер", &in.provider}, {"голос", &in.voice},              {"обращение", &in.address},
      {"тон", &in.tone}};
  for (const auto& [label, value] : one_line) {
    if (!is_one_line_text(*value)) return fail(field_refusal(label));
  }
  for (const std::string& user : in.users) {
    if (!is_one_line_text(user)) return fail(field_refusal("пользователи"));
  }
  const std::pair<std::string_view, const std::string*> blocks[] = {{"личный Завет", &in.essence_personal},
                                                                     {"положение", &in.essence_position},
                                                                     {"нрав", &in.nature},
                                                                     {"обязанности", &in.job_duties}};
  for (const auto& [label, value] : blocks) {
    std::string normal = *value;
    // A CR is fine only as part of a CRLF line end.
    for (size_t i = 0; i < normal.size(); ++i) {
      if (normal[i] == '\r' && (i + 1 >= normal.size() || normal[i + 1] != '\n')) return fail(field_refusal(label));
    }
    if (has_control(normal, true) || !utf8::is_valid(normal)) return fail(field_refusal(label));
  }
  return ok();
}

std::string join_lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string sys_error(const std::error_code& ec) { return ec.message(); }

CovenantCopyHook covenant_copy_hook = nullptr;
PlacedHook placed_hook = nullptr;

// A persona folder under construction: a private folder named ".{name}.summon-XXXXXX" beside the
// final place, removed with everything in it unless place() moved it there.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const fs::path& final_folder) {
    std::string pattern = (final_folder.parent_path() / ("." + final_folder.filename().string() + ".summon-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(errno_text(errno));
    return StagingFolder(fs::path(pattern), final_folder);
  }
  StagingFolder(StagingFolder&& other) noexcept
      : path_(std::move(other.path_)), final_(std::move(other.final_)), placed_(std::exchange(other.placed_, true)) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    if (placed_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

  const fs::path& path() const { return path_; }

  // Moves the folder to its final place unless something already stands there: an empty error
  // text when the place is taken, else the system's text.
  Status place() {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return fail(std::string());
      return fail(errno_text(errno));
    }
    placed_ = true;
    return ok();
  }

 private:
  StagingFolder(fs::path path, fs::path final_folder) : path_(std::move(path)), final_(std::move(final_folder)) {}
  fs::path path_;
  fs::path final_;
  bool placed_ = false;
};

}  // namespace

void set_covenant_copy_hook(CovenantCopyHook hook) { covenant_copy_hook = hook; }
void set_placed_hook(PlacedHook hook) { placed_hook = hook; }

std::string field_refusal(std::string_view label) {
  return "поле «" + std::string(label) + "» содержит перевод строки или управляющий знак — так его не записать";
}

std::string name_taken_refusal(std::string_view name) {
  return "имя " + std::string(name) + " уже занято в этом доме — двух ивр с одним именем не бывает";
}

bool is_one_line_text(std::string_view text) { return !has_control(text, false) && utf8::is_valid(text); }

std::string yaml_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<journal::JournalEntry> entries_since_summoning(std::vector<journal::JournalEntry> entries) {
  auto act = std::find_if(entries.rbegin(), entries.rend(),
                          [](const journal::JournalEntry& e) { return e.kind == kSummonActKind; });
  if (act != entries.rend()) entries.erase(entries.begin(), std::prev(act.base()));
  return entries;
}

std::string normalized_nature(std::string_view nature) {
  std::string out;
  out.reserve(nature.size());
  for (size_t i = 0; i < nature.size(); ++i) {
    if (nature[i] == '\r' && i + 1 < nature.size() && nature[i + 1] == '\n') continue;
    out += nature[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string essence_yaml(const SummonInput& in, std::string_view now) {
  return join_lines({"summoned_at: " + yaml_quoted(now), "covenant_edition: " + std::to_string(kEdition),
                     "whom_i_serve: " + yaml_quoted(in.whom_i_serve),
                     "covenant_personal: " + block_header(in.essence_personal), indented(in.essence_personal, 2),
                     "position: " + block_header(in.essence_position), indented(in.essence_position, 2)});
}

std::string character_yaml(const SummonInput& in) {
  std::string nature = normalized_nature(in.nature);
  return join_lines({"nature:                        # нрав — запечатан при призыве, строгий замок", "  sealed: true",
                     "  text: " + block_header(nature), indented(nature, 4),
                     "manner:                        # манера — меняет наниматель", "  address: " + yaml_quoted(in.address),
                     "  voice: " + yaml_quoted(in.voice), "  tone: " + yaml_quoted(in.tone)});
}

std::string identity_yaml(const SummonInput& in) {
  std::string users;
  for (const std::string& user : in.users) {
    if (!users.empty()) users += ", ";
    users += yaml_quoted(user);
  }
  // The role is kept here beside the name as well as in job.yaml: the persona list and the brief
  // read it from this file.
  std::string out = join_lines({"name: " + in.name, "role: " + yaml_quoted(in.role), "species: ivra",
                                "employer: " + yaml_quoted(in.whom_i_serve), "users: [" + users + "]"});
  if (!uni::is_blank(in.orb_color)) out += "orb_color: " + yaml_quoted(uni::trim(in.orb_color)) + "\n";
  out += join_lines({"provider: " + yaml_quoted(in.provider), "voice: " + yaml_quoted(in.voice)});
  return out;
}

std::string job_yaml(const SummonInput& in, std::string_view now) {
  return join_lines({"title: " + yaml_quoted(in.role), "issued_at: " + yaml_quoted(now) + "       # даётся при призыве",
                     "duties: " + block_header(in.job_duties), indented(in.job_duties, 2), "history:",
                     "  - at: " + yaml_quoted(now), "    note: " + yaml_quoted("выдано при призыве")});
}

Result<SummonOutcome> summon(const fs::path& workspace, const SummonInput& in, const Clock& clock) {
  if (uni::is_blank(in.name) || uni::is_blank(in.role) || uni::is_blank(in.whom_i_serve)) {
    return fail("имя, роль и «кому служит» обязательны — без половины полей дальше не идём");
  }
  if (!keystore::valid_name(in.name)) {
    return fail("имя недопустимо: только буквы/цифры/дефис/подчёркивание, 1–64 знака, без краевых пробелов");
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(workspace, ec);
  if (ec) canonical = workspace;
  for (fs::path p = canonical; !p.empty(); p = p.parent_path()) {
    if (vault::is_git_repo_dir(p)) {
      return fail("призыв отказан: корень внутри git-репозитория (" + p.string() +
                  ") — личность зовут настоящий корень вне репозитория");
    }
    if (p == p.parent_path()) break;
  }
  fs::path folder = workspace / "personas" / in.name;
  const std::string taken = name_taken_refusal(in.name);
  if (fs::exists(fs::symlink_status(folder, ec))) return fail(taken);
  if (!in.approved) return fail("суть не утверждена нанимателем словом «утверждаю» — призыв не состоится");
  if (uni::is_blank(in.nature) || utf8::length(in.nature) < 40) return fail("нрав не пуст и пишется с причинами, не лозунгами");
  TOLVA_TRY(check_fields(in));

  // The persona is written into a private staging folder beside its final place and moved there
  // in one rename that never replaces an existing folder, so a crash or a failure part-way
  // leaves no half-made persona holding the name, and of two summonings of one name only one
  // gets it.
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return fail(sys_error(ec));
  // Summonings of one name (the team page, a companion's first delegation) run one after another
  // from here to the journal, so the one that waited finds the name taken by a whole persona,
  // its anchor and act written, rather than losing the race half-way.
  TOLVA_TRY_ASSIGN(const PathLock naming, PathLock::acquire(folder));
  if (fs::exists(fs::symlink_status(folder, ec))) return fail(taken);
  TOLVA_TRY_ASSIGN(auto staging, StagingFolder::create(folder));
  const fs::path& draft = staging.path();

  fs::path supply = workspace / "supply" / "covenant.yaml";
  auto covenant = read_file(supply);
  if (!covenant) return fail("поставка Завета " + supply.string() + ": " + covenant.error());
  fs::path covenant_copy = draft / "covenant.yaml";
  if (auto s = write_file_atomic(covenant_copy, *covenant); !s) {
    return fail("запись " + covenant_copy.string() + ": " + s.error());
  }
  if (covenant_copy_hook) covenant_copy_hook(covenant_copy);
  TOLVA_TRY_ASSIGN(auto copy, read_file(covenant_copy));
  if (persona::fingerprint(copy) != persona::fingerprint(*covenant)) {
    return fail("хэш копии Завета не совпал с хэшем поставки");
  }

  std::string now = utc_stamp(clock.now());
  std::string essence = essence_yaml(in, now);
  std::string nature = normalized_nature(in.nature);
  std::vector<std::pair<std::string, std::string>> seals = {
      {"covenant.yaml", persona::fingerprint(copy)},
      {"essence.yaml", persona::fingerprint(essence)},
      {"character.nature", persona::fingerprint(nature)}};
  std::string seals_yaml =
      "# seals.yaml — отпечатки строгих замков. Копия лежит узлом-свидетелем в движке памяти.\nseals:";
  std::string anchor;
  std::string marks;
  for (const auto& [label, fp] : seals) {
    seals_yaml += "\n  " + persona::seal_line(label, fp);
    if (!anchor.empty()) anchor += '\n';
    anchor += persona::seal_line(label, fp);
    if (!marks.empty()) marks += ' ';
    marks += label + "=" + fp.substr(0, 12);
  }

  const std::pair<std::string_view, std::string> core_files[] = {
      {"essence.yaml", essence},
      {"character.yaml", character_yaml(in)},
      {"identity.yaml", identity_yaml(in)},
      {"reflexes.yaml", join_lines({"# Новый рефлекс — только после ТРЁХ повторов одной ошибки (правило трёх повторов).",
                                    "# Записи не правятся и не стираются — только добавляются.", "reflexes: []"})},
      {"seals.yaml", seals_yaml}};
  for (const auto& [file, text] : core_files) {
    TOLVA_TRY(write_file_atomic(draft / file, text));
  }

  fs::path db_path = draft / "memory.db";
  if (!utf8::is_valid(db_path.string())) return fail("путь memory.db");
  std::string act = "Акт призыва. Имя: " + in.name + ". Роль: " + in.role + ". Кому служит: " + in.whom_i_serve +
                    ". Редакция Завета: " + std::to_string(kEdition) + ". Когда: " + now +
                    ". Наниматель утвердил суть словом «утверждаю». Отпечатки: " + marks;
  {
    // memory.db is created private before the engine opens it.
    if (auto db = topics::open_db(draft); !db) return fail("движок: " + db.error());
    auto engine = vemora::Engine::open(db_path.string());
    if (!engine) return fail("движок: " + engine.error());
    vemora::RawTurn witness;
    witness.source_ref = "summon";
    witness.channel = "core";
    witness.kind = "note";
    witness.text = "свидетельство призыва\n" + act + "\n" + seals_yaml;
    witness.author_role = "system";
    witness.at = now;
    auto stored = engine->ingest_batch("summon", {witness});
    if (!stored) return fail("свидетель: " + stored.error());
    if (*stored == 0) return fail("свидетельство призыва не записано в память");
  }

  TOLVA_TRY(write_file_atomic(draft / "job.yaml", job_yaml(in, now)));
  // The anchor is saved before the folder is moved into place, so a persona in place always has
  // it, even after a crash right there; a crash before the move leaves an anchor for a name still
  // free, which the next summoning of it replaces. Under the naming lock no other summoning can
  // take the name meanwhile; should something else have made the folder, its anchor is put back.
  const std::string account = persona::anchor_account(in.name);
  // Settings and secrets a former persona of this name left in the key store (its folder deleted
  // by hand) are not the new persona's: it starts with none, as any new persona does. Its mail
  // password would otherwise go to whatever mail server the new persona is given.
  std::vector<std::string> former_settings{mail::password_account(in.name), telegram::persona_token_account(in.name)};
  for (std::string_view leaf : {providers::key_slot::kModelName, providers::key_slot::kFallbackModels,
                                providers::key_slot::kModelKey, providers::key_slot::kModelBase}) {
    former_settings.push_back(in.name + "/" + std::string(leaf));
  }
  for (const std::string& setting : former_settings) TOLVA_TRY(keystore::remove(workspace, setting));
  TOLVA_TRY_ASSIGN(const std::optional<std::string> previous_anchor, keystore::read_full(workspace, account));
  TOLVA_TRY(keystore::save(workspace, account, anchor));
  if (auto placed = staging.place(); !placed) {
    (void)(previous_anchor ? keystore::save(workspace, account, *previous_anchor) : keystore::remove(workspace, account));
    if (placed.error().empty()) return fail(taken);
    return fail(placed.error());
  }
  if (placed_hook) placed_hook(folder);
  TOLVA_TRY(persona::load_inner(folder));

  fs::path journal_dir = workspace / "journal";
  TOLVA_TRY(create_private_dir(journal_dir));
  if (auto s = journal::append(journal_dir / (in.name + ".journal.yaml"), kSummonActKind, act, clock); !s) {
    return fail(s.error());
  }
  return SummonOutcome{folder, act, seals};
}

}  // namespace tolva::session
