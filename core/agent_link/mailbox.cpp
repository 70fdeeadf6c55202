// The mailbox operations over the locked box files.
#include "agent_link/mailbox.h"

#include "agent_link/box_file.h"
#include "common/files.h"
#include "common/unicode.h"

namespace tolva::agent_link {

namespace {

// A JSON Lines file's envelopes, and whether its tail is a whole envelope (kept) or a write cut
// short (left out, and cut off by the next append). The caller holds the box lock.
struct JsonlContent {
  std::vector<A2aEnvelope> envelopes;
  bool tail_is_envelope = false;
};

Result<JsonlContent> parse_jsonl(const fs::path& path, const BoxText& text) {
  JsonlContent content;
  for (std::string_view line : text.lines()) {
    auto envelope = read_envelope(line);
    if (!envelope) return fail("битая строка JSONL в " + path_text(path) + ": " + envelope.error());
    content.envelopes.push_back(std::move(*envelope));
  }
  if (std::string_view tail = text.tail_line(); !tail.empty()) {
    if (auto envelope = read_envelope(tail)) {
      content.envelopes.push_back(std::move(*envelope));
      content.tail_is_envelope = true;
    }
  }
  return content;
}

Result<std::vector<A2aEnvelope>> read_jsonl_locked(const fs::path& path) {
  auto text = read_box_text(path);
  if (!text) return fail("чтение " + path_text(path) + ": " + text.error());
  if (!*text) return std::vector<A2aEnvelope>{};
  TOLVA_TRY_ASSIGN(JsonlContent content, parse_jsonl(path, **text));
  return std::move(content.envelopes);
}

// A file that is not there needs no lock to read as empty, and reading it so creates nothing.
bool is_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

Result<A2aBox> A2aBox::open(const fs::path& root, bool speaker) {
  fs::path dir = root / kBoxFolder;
  if (auto made = create_private_dir(dir); !made) return fail("создание " + path_text(dir) + ": " + made.error());
  return A2aBox(std::move(dir), speaker);
}

Result<bool> A2aBox::receive_inbox(const A2aEnvelope& envelope) const { return append_unique(inbox_path(), envelope); }

Result<bool> A2aBox::send_outbox(const A2aEnvelope& envelope) const {
  if (!speaker_) return fail("send_outbox разрешён только в роли speaker");
  return append_unique(outbox_path(), envelope);
}

Result<bool> A2aBox::append_unique(const fs::path& path, const A2aEnvelope& envelope) {
  TOLVA_TRY(envelope.validate());
  TOLVA_TRY_ASSIGN(auto lock, lock_box(path.parent_path()));
  auto file = BoxFile::open(path);
  if (!file) return fail("запись " + path_text(path) + ": " + file.error());
  auto text = file->read();
  if (!text) return fail("чтение " + path_text(path) + ": " + text.error());
  TOLVA_TRY_ASSIGN(JsonlContent content, parse_jsonl(path, *text));
  for (const A2aEnvelope& stored : content.envelopes) {
    if (stored.id == envelope.id) return false;
  }
  if (auto written = file->append(write_envelope(envelope), *text, content.tail_is_envelope); !written) {
    return fail("запись строки " + path_text(path) + ": " + written.error());
  }
  // What the caller does next counts on the line: the sync tells the hub the envelope is taken (and
  // the hub may let it go), the page shows the id of a message as sent. In the page cache alone it
  // would not outlive a power cut.
  if (auto synced = file->sync_data(path.filename().string()); !synced) {
    return fail("запись строки " + path_text(path) + ": " + synced.error());
  }
  return true;
}

Result<std::vector<A2aEnvelope>> A2aBox::read_jsonl(const fs::path& path) {
  if (!is_present(path)) return std::vector<A2aEnvelope>{};
  TOLVA_TRY_ASSIGN(auto lock, lock_box(path.parent_path()));
  return read_jsonl_locked(path);
}

Result<std::unordered_set<std::string>> A2aBox::read_acked(const fs::path& dir) {
  const fs::path path = dir / "acked.txt";
  if (!is_present(path)) return std::unordered_set<std::string>{};
  TOLVA_TRY_ASSIGN(auto lock, lock_box(dir));
  return read_id_set(path);
}

Result<std::vector<A2aEnvelope>> A2aBox::poll_unread() const {
  if (!is_present(inbox_path()) && !is_present(acked_path())) return std::vector<A2aEnvelope>{};
  TOLVA_TRY_ASSIGN(auto lock, lock_box(dir_));
  TOLVA_TRY_ASSIGN(auto acked, read_id_set(acked_path()));
  TOLVA_TRY_ASSIGN(auto inbox, read_jsonl_locked(inbox_path()));
  std::vector<A2aEnvelope> unread;
  for (A2aEnvelope& envelope : inbox) {
    if (!acked.contains(envelope.id)) unread.push_back(std::move(envelope));
  }
  return unread;
}

Status A2aBox::ack(std::string_view id) const {
  // acked.txt holds one trimmed id a line: an id that would not read back as itself (empty,
  // blank at an end, or split by a line break) would acknowledge other ids or pile up lines.
  if (id.empty() || uni::trim(id) != id || uni::split_lines(id).size() != 1) {
    return fail("id подтверждаемого конверта пуст или содержит перевод строки либо пробелы по краям");
  }
  TOLVA_TRY_ASSIGN(auto lock, lock_box(dir_));
  TOLVA_TRY(append_id(acked_path(), id));
  return ok();
}

}  // namespace tolva::agent_link
