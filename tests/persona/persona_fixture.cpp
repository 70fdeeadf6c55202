/*
 * Builds a persona folder that agrees with its own seals, so that a test can then spoil one part
 * of it. The constructor writes the core files first, because the seal lines are computed from
 * what is on disk, and then puts the same lines in three places: seals.yaml, the anchor and the
 * witness node. Later calls change one file or one copy and leave the rest alone, so a changed
 * sealed file disagrees with its seals until the test rewrites them.
 */
#include "persona_fixture.h"

#include <sqlite3.h>

#include <stdexcept>

#include "persona/seals.h"

namespace tolva::persona::testing {

PersonaFixture::PersonaFixture() {
  folder_ = ws_.root() / "personas" / "ada";
  fs::create_directories(folder_);
  write("covenant.yaml", "covenant:\n  - не лгать\n  - беречь память\n");
  write("essence.yaml", "summoned_at: 2025-03-01T10:00:00Z\nwhom_i_serve: Анна\n");
  write("identity.yaml", "name: Ада\nrole: исследовательница\norb_color: \"#55aaff\"\n");
  write("character.yaml",
        "nature:\n  sealed: true\n  text: |\n    Спокойная и точная.\n    Любит ясность.\n"
        "manner:\n  tone: тёплый\n");
  write("job.yaml", "job: помогать с исследованиями\n");
  write("reflexes.yaml", "reflexes: []\n");
  std::string lines = seal_lines();
  std::string body;
  size_t start = 0;
  // Indents each line by two spaces so that it nests under "seals:". The last line has no newline,
  // so its end is taken as the text's size and the next start lies past it, which ends the loop:
  // "a\nb" becomes "  a\n  b\n".
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    body += "  " + lines.substr(start, end - start) + "\n";
    start = end + 1;
  }
  write_seals(body);
  set_anchor(lines);
  set_witness("Свидетельство призыва Ады.\n" + lines + "\n");
}

void PersonaFixture::write(const std::string& file, const std::string& content) const {
  ws_.write(("personas/ada/" + file), content);
}

std::string PersonaFixture::read(const std::string& file) const {
  return ws_.read("personas/ada/" + file);
}

void PersonaFixture::remove(const std::string& file) const { fs::remove(folder_ / file); }

std::string PersonaFixture::seal_lines() const {
  // Only the nature block of character.yaml is sealed, so the manner part can change without
  // touching a seal. Without such a block the fingerprint is that of an empty string.
  auto nature = extract_nature(read("character.yaml"));
  return seal_line("covenant.yaml", fingerprint(read("covenant.yaml"))) + "\n" +
         seal_line("essence.yaml", fingerprint(read("essence.yaml"))) + "\n" +
         seal_line("character.nature", fingerprint(nature.value_or("")));
}

void PersonaFixture::write_seals(const std::string& body) const {
  write("seals.yaml",
        "# seals.yaml — отпечатки строгих замков. Копия лежит узлом-свидетелем в движке памяти.\n"
        "seals:\n" +
            body);
}

void PersonaFixture::set_anchor(const std::string& text) const {
  ws_.write(".test-keys/ada_seals-witness.key", text);
}

void PersonaFixture::remove_anchor() const { fs::remove(root() / ".test-keys/ada_seals-witness.key"); }

void PersonaFixture::set_witness(const std::optional<std::string>& text) const {
  // Starting from no file lets the table be created and id 1 inserted again on repeated calls.
  fs::remove(folder_ / "memory.db");
  sqlite3* db = nullptr;
  if (sqlite3_open((folder_ / "memory.db").c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  sqlite3_exec(db, "CREATE TABLE nodes (id INTEGER PRIMARY KEY, text TEXT)", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO nodes (id, text) VALUES (1, ?)", -1, &stmt, nullptr);
  if (text) sqlite3_bind_text(stmt, 1, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  else sqlite3_bind_null(stmt, 1);
  int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  // Checked after the handles are released. A failed CREATE or prepare ends up here too, since
  // stepping a null statement does not return SQLITE_DONE.
  if (rc != SQLITE_DONE) throw std::runtime_error("insert witness");
}

}  // namespace tolva::persona::testing
