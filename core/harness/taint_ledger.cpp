// The taint ledger file: reading and checking it, merging new entries under the locks and
// rewriting it whole; and the turn tracker of taint origins.
#include "harness/taint_ledger.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/crypto.h"
#include "common/files.h"
#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/unicode.h"

namespace tolva::harness {

namespace {

// Stores references and hash prefixes of tainted memory in a JSON file and answers whether
// recalled material matches them. Recording holds one lock over load, merge and rewrite; the check
// loads without that lock and relies on the file being replaced whole. Both sides trim and hash
// snippets through the same function, otherwise a recorded text would not be found again. A ledger
// that cannot be loaded makes the check answer true and makes recording fail before it writes. The
// turn tracker stands apart from this: it lives in memory and touches no file.
fs::path ledger_path(const fs::path& dir) { return dir / kTaintLedgerFile; }

// Items are appended as they are read, so `out` may be partly filled on failure; parse_ledger then
// returns the error and drops its ledger.
Status read_list(const jsonio::Node& node, std::string_view key, std::vector<std::string>& out) {
  if (node.kind != jsonio::Kind::array) {
    return fail(jsonio::with_position("invalid type: " + jsonio::describe(node) + ", expected a sequence for \"" +
                                          std::string(key) + "\"",
                                      node.begin));
  }
  for (const jsonio::Node& item : node.items) {
    if (item.kind != jsonio::Kind::string) {
      return fail(jsonio::with_position("invalid type: " + jsonio::describe(item) + ", expected a string", item.begin));
    }
    out.push_back(item.text);
  }
  return ok();
}

// A missing field leaves its list empty, so "{}" is a valid ledger, and unknown keys are skipped.
// A wrong type or a repeated known field fails the whole load.
Result<TaintLedger> parse_ledger(std::string_view text) {
  auto root = jsonio::parse(text);
  if (!root) return fail(root.error());
  if (root->kind != jsonio::Kind::object) {
    return fail(jsonio::with_position("invalid type: " + jsonio::describe(*root) + ", expected a ledger object",
                                      root->begin));
  }
  TaintLedger ledger;
  bool seen_refs = false;
  bool seen_prefixes = false;
  for (size_t i = 0; i < root->keys.size(); ++i) {
    const std::string& key = root->keys[i].text;
    // The pointer also tells known keys from unknown ones: it is null for a key the ledger does
    // not use.
    bool* seen = key == "source_refs" ? &seen_refs : key == "sha256_prefixes" ? &seen_prefixes : nullptr;
    if (!seen) continue;
    // Without this stop a repeated field would add its items to those of the first one.
    if (*seen) return fail(jsonio::with_position("duplicate field `" + key + "`", root->keys[i].end));
    *seen = true;
    auto& list = key == "source_refs" ? ledger.source_refs : ledger.sha256_prefixes;
    TOLVA_TRY(read_list(root->items[i], key, list));
  }
  return ledger;
}

// The prefixes a recorded snippet adds: that of the trimmed text and, when it begins with the
// marker, that of the rest as well.
void add_snippet_prefixes(std::string_view snippet, std::set<std::string>& prefixes) {
  std::string_view trimmed = uni::trim(snippet);
  // Blank text is left out here and skipped in check_recalled_taint, so the hash of empty text
  // never ties unrelated blank snippets together.
  if (trimmed.empty()) return;
  prefixes.insert(snippet_sha256_prefix(trimmed));
  // "[TAINTED_ORIGIN] hello" adds two prefixes, one for the whole text and one for "hello", so the
  // text is still recognised when it comes back without its marker.
  if (trimmed.starts_with(kTaintMarker)) {
    std::string_view rest = uni::trim(trimmed.substr(kTaintMarker.size()));
    if (!rest.empty()) prefixes.insert(snippet_sha256_prefix(rest));
  }
}

// Matches a fixed temporary name and names with a varying ending. The ledger itself and
// taint_ledger.json.lock fit neither form, so the sweep leaves them alone.
bool is_ledger_temp(const std::string& name) {
  return name == "taint_ledger.json.tmp" || name.starts_with(".taint_ledger.json.tmp-");
}

}  // namespace

Result<std::optional<TaintLedger>> load_ledger_raw(const fs::path& dir) {
  fs::path path = ledger_path(dir);
  // Only a name that leads nowhere is no ledger; one whose state cannot be learnt (a link loop,
  // an I/O error) is a ledger that cannot be read.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return fail("чтение " + path.string() + ": " + errno_text(ec.value()));
  }
  // No ledger is a success with an empty optional, distinct from a failure: recording then starts
  // from an empty ledger and the check finds nothing listed.
  if (!fs::is_regular_file(status)) return std::optional<TaintLedger>{};
  auto text = read_file(path);
  if (!text) return fail("чтение " + path.string() + ": " + text.error());
  auto ledger = parse_ledger(*text);
  if (!ledger) return fail("разбор " + path.string() + ": " + ledger.error());
  return std::optional<TaintLedger>(std::move(*ledger));
}

std::string serialize_ledger(const TaintLedger& ledger) {
  // The ordered variant keeps the order of insertion; plain nlohmann::json would sort the keys and
  // put "sha256_prefixes" first.
  nlohmann::ordered_json j;
  j["source_refs"] = ledger.source_refs;
  j["sha256_prefixes"] = ledger.sha256_prefixes;
  return jsonio::write_pretty(j);
}

bool check_recalled_taint(const fs::path& dir, const std::vector<std::string>& source_refs,
                          const std::vector<std::string>& snippets) {
  // The marker is looked for anywhere in the snippet and before the disk is touched, so it decides
  // even when there is no ledger.
  for (const std::string& snippet : snippets) {
    if (snippet.find(kTaintMarker) != std::string::npos) return true;
  }
  auto loaded = load_ledger_raw(dir);
  if (!loaded) return true;  // a ledger that cannot be read counts as tainted
  if (!*loaded) return false;
  const TaintLedger& ledger = **loaded;
  for (const std::string& ref : source_refs) {
    std::string_view trimmed = uni::trim(ref);
    if (std::find(ledger.source_refs.begin(), ledger.source_refs.end(), trimmed) != ledger.source_refs.end()) {
      return true;
    }
  }
  for (const std::string& snippet : snippets) {
    std::string_view trimmed = uni::trim(snippet);
    if (trimmed.empty()) continue;
    std::string prefix = snippet_sha256_prefix(trimmed);
    if (std::find(ledger.sha256_prefixes.begin(), ledger.sha256_prefixes.end(), prefix) !=
        ledger.sha256_prefixes.end()) {
      return true;
    }
  }
  return false;
}

Status record_tainted_memory_refs(const fs::path& dir, const std::vector<std::string>& source_refs,
                                  const std::vector<std::string>& snippets) {
  fs::path path = ledger_path(dir);
  // Taken before the load and held until return. If it covered only the write, two recorders could
  // merge into the same old copy and the later one would drop the other's entries.
  auto lock = PathLock::acquire(path);
  if (!lock) return fail("запись " + path.string() + ".lock: " + lock.error());

  // An unreadable or malformed ledger ends the call here; going on would replace it with one that
  // holds only the new entries.
  TOLVA_TRY_ASSIGN(auto loaded, load_ledger_raw(dir));
  TaintLedger stored = loaded.value_or(TaintLedger{});
  // The sets give both the order and the uniqueness of the stored lists: stored "b", "a" plus a
  // new "b" becomes "a", "b".
  std::set<std::string> refs(stored.source_refs.begin(), stored.source_refs.end());
  std::set<std::string> prefixes(stored.sha256_prefixes.begin(), stored.sha256_prefixes.end());
  for (const std::string& ref : source_refs) {
    std::string_view trimmed = uni::trim(ref);
    if (!trimmed.empty()) refs.emplace(trimmed);
  }
  for (const std::string& snippet : snippets) add_snippet_prefixes(snippet, prefixes);

  TaintLedger merged{{refs.begin(), refs.end()}, {prefixes.begin(), prefixes.end()}};
  auto written = write_file_atomic_detailed(path, serialize_ledger(merged), 0600);
  if (!written) {
    const WriteFailure& failure = written.error();
    // The failed stage picks the wording, rename or write, and the path in the message is the one
    // the failure reports.
    const std::string step = failure.stage == WriteStage::replace ? "переименование " : "запись ";
    return fail(step + failure.path.string() + ": " + failure.system_text);
  }
  return ok();
}

void sweep_stale_ledger_temps(const fs::path& dir) {
  fs::path path = ledger_path(dir);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  // Recording holds this same lock while it writes, so a temporary file seen under it does not
  // belong to a recorder still at work. If the lock cannot be had, nothing is removed.
  auto lock = PathLock::acquire(path);
  if (!lock) return;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (is_ledger_temp(entry.path().filename().string())) fs::remove(entry.path(), ec);
  }
}

std::string snippet_sha256_prefix(std::string_view text) {
  // Trimming here lets callers pass raw or trimmed text and get the same prefix; trimming twice
  // changes nothing.
  Sha256Digest digest = sha256(uni::trim(text));
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

std::string_view origin_name(TaintOrigin origin) {
  switch (origin) {
    case TaintOrigin::web_search: return "web_search";
    case TaintOrigin::web_fetch: return "web_fetch";
    case TaintOrigin::imap_mail: return "imap_mail";
    case TaintOrigin::tolvastream_inbound: return "tolvastream_inbound";
    case TaintOrigin::untrusted_local_doc: return "untrusted_local_doc";
    case TaintOrigin::tainted_memory_recall: return "tainted_memory_recall";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "";
}

void TurnTaintTracker::add(TaintOrigin origin) {
  // The list is created together with its first origin, so an existing list is never empty and
  // is_clean() can go by its presence alone.
  if (!origins_) origins_.emplace();
  // Adding web_fetch, imap_mail and web_fetch again keeps two entries; the search preserves the
  // order of first addition, which a sorted set would lose.
  if (std::find(origins_->begin(), origins_->end(), origin) == origins_->end()) origins_->push_back(origin);
}

std::string TurnTaintTracker::sources_summary() const {
  std::string out;
  if (!origins_) return out;
  for (TaintOrigin origin : *origins_) {
    if (!out.empty()) out += ", ";
    out += origin_name(origin);
  }
  return out;
}

}  // namespace tolva::harness
