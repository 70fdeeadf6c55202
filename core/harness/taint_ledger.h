// The taint ledger: a persona's lasting record of which memory entries came from untrusted
// material, kept as taint_ledger.json in the persona folder, and the per-turn tracker of taint
// origins. Recording is read, merge and write under a per-path lock inside the process and an
// advisory file lock (taint_ledger.json.lock) between processes, and the file is replaced whole
// through a uniquely named temporary file, so concurrent recorders never lose each other's
// entries and a reader sees the old or the new file whole. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolva::harness {

namespace fs = std::filesystem;

inline constexpr std::string_view kTaintLedgerFile = "taint_ledger.json";
// Marks the text after it as coming from a tainted origin.
inline constexpr std::string_view kTaintMarker = "[TAINTED_ORIGIN]";

struct TaintLedger {
  std::vector<std::string> source_refs;
  std::vector<std::string> sha256_prefixes;
};

// Nothing when dir/taint_ledger.json is missing or not a regular file; "чтение {path}: …" or
// "разбор {path}: …" when it cannot be looked at or read, or is not a ledger.
Result<std::optional<TaintLedger>> load_ledger_raw(const fs::path& dir);

// The ledger as stored: "source_refs" then "sha256_prefixes", two-space indent, no final line feed.
std::string serialize_ledger(const TaintLedger& ledger);

// True when a snippet carries the marker, the ledger cannot be loaded, a trimmed reference is
// listed, or a trimmed non-empty snippet's hash prefix is listed.
bool check_recalled_taint(const fs::path& dir, const std::vector<std::string>& source_refs,
                          const std::vector<std::string>& snippets);

// Merges the trimmed references and the snippets' hash prefixes into the ledger and rewrites it
// sorted and without duplicates (mode 0600). The folder is not created.
Status record_tainted_memory_refs(const fs::path& dir, const std::vector<std::string>& source_refs,
                                  const std::vector<std::string>& snippets);

// Removes temporary ledger files left by a writer that died mid-write (under the file lock).
void sweep_stale_ledger_temps(const fs::path& dir);

// The first 8 bytes of SHA-256 over the trimmed text, as 16 lower-case hexadecimal digits.
std::string snippet_sha256_prefix(std::string_view text);

enum class TaintOrigin { web_search, web_fetch, imap_mail, tolvastream_inbound, untrusted_local_doc, tainted_memory_recall };

std::string_view origin_name(TaintOrigin origin);

// Clean (no list) or the distinct origins of the current turn in the order first added.
class TurnTaintTracker {
 public:
  void add(TaintOrigin origin);
  void reset() { origins_.reset(); }
  bool is_clean() const { return !origins_.has_value(); }
  const std::optional<std::vector<TaintOrigin>>& origins() const { return origins_; }
  // The origin names joined by ", "; empty when clean.
  std::string sources_summary() const;

 private:
  std::optional<std::vector<TaintOrigin>> origins_;
};

}  // namespace tolva::harness
