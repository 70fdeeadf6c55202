// A persona's mailbox for the agent-to-agent link: the folder "a2a" of the persona folder
// (0700) with the received envelopes (inbox.jsonl), the sent ones (outbox.jsonl) and the
// acknowledged ids (acked.txt), all only ever appended to. Every operation holds the box lock
// (box_file.h) across its read, check and append, so writers in threads and in other programs
// never lose a line or write an id twice. An A2aBox is a plain value (a folder and a role); it is
// safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent_link/envelope.h"
#include "common/result.h"

namespace tolva::agent_link {

namespace fs = std::filesystem;

inline constexpr const char* kBoxFolder = "a2a";

class A2aBox {
 public:
  // Creates (or tightens to 0700) "<root>/a2a" with its missing parents; "создание {}: {}".
  static Result<A2aBox> open(const fs::path& root, bool speaker);

  const fs::path& dir() const { return dir_; }
  bool speaker() const { return speaker_; }
  fs::path inbox_path() const { return dir_ / "inbox.jsonl"; }
  fs::path outbox_path() const { return dir_ / "outbox.jsonl"; }
  fs::path acked_path() const { return dir_ / "acked.txt"; }

  // Appends to the inbox unless its id is there; true when a line was written.
  Result<bool> receive_inbox(const A2aEnvelope& envelope) const;
  // The same for the outbox; "send_outbox разрешён только в роли speaker" without the role.
  Result<bool> send_outbox(const A2aEnvelope& envelope) const;

  // Validates the envelope and appends it to the JSON Lines file `path` unless an envelope with
  // the same id (byte for byte) is there; a line written is on the disk when it returns. Errors:
  // the validation message, "чтение {}: {}", "битая строка JSONL в {}: {}", "запись {}: {}",
  // "запись строки {}: {}".
  static Result<bool> append_unique(const fs::path& path, const A2aEnvelope& envelope);
  // Every envelope of a JSON Lines file in file order; empty when it is not a regular file.
  static Result<std::vector<A2aEnvelope>> read_jsonl(const fs::path& path);
  // The acknowledged ids of the box folder `dir`; errors are the system's text alone.
  static Result<std::unordered_set<std::string>> read_acked(const fs::path& dir);

  // The inbox envelopes not acknowledged, in file order; nothing is written.
  Result<std::vector<A2aEnvelope>> poll_unread() const;
  // Records the id as acknowledged (once); errors are the system's text alone, save for an id
  // that one line of the file cannot hold, which is refused.
  Status ack(std::string_view id) const;

 private:
  A2aBox(fs::path dir, bool speaker) : dir_(std::move(dir)), speaker_(speaker) {}
  fs::path dir_;
  bool speaker_ = false;
};

}  // namespace tolva::agent_link
