// The digest service over the pack.
#include "vemora/digest/pack_digests.h"

#include "vemora/digest/pack_apply.h"
#include "vemora/digest/pack_search.h"
#include "vemora/digest/pack_store.h"

namespace tolva::vemora::digest {

namespace {

// The digest's source ids as a JSON array, for json_each; absent when they cannot be read.
std::optional<std::string> source_ids_json(Conn& pack, int64_t digest_id) {
  auto stmt = pack.cached("SELECT node_id FROM digest_src WHERE digest_id=?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, digest_id);
  std::string json = "[";
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    if (json.size() > 1) json += ',';
    json += std::to_string(stmt->int64(0));
  }
  return json + "]";
}

}  // namespace

std::optional<PackView> PackDigests::open_view(Conn& conn) const { return digest::open_view(conn); }

std::vector<DigestHit> PackDigests::search(const PackView& view, const std::vector<std::vector<std::string>>& groups,
                                           size_t, size_t limit) const {
  return digest::search(view, groups, limit);
}

bool PackDigests::quotes_removed_node(Conn& conn, const PackView& view, const DigestHit& hit) const {
  // Erasure and redaction never reach on_forget_many, so a digest may still quote such a node;
  // when that cannot be ruled out the digest is not shown.
  Conn* pack = view_connection(view);
  if (!pack) return true;
  auto ids = source_ids_json(*pack, hit.digest_id);
  if (!ids) return true;
  auto stmt = conn.cached(
      "SELECT 1 FROM nodes n WHERE n.id IN (SELECT value FROM json_each(?1)) AND (n.text='[REDACTED_BY_OWNER]' "
      "OR EXISTS (SELECT 1 FROM node_marks m WHERE m.node_id=n.id AND m.mark='erased')) LIMIT 1");
  if (!stmt) return true;
  stmt->bind(1, *ids);
  auto row = stmt->step();
  return !row || *row;
}

std::optional<std::string> PackDigests::on_forget_many(Conn& conn, const std::vector<int64_t>& ids) const {
  auto done = digest::on_forget_many(conn, ids);
  if (!done) return done.error();
  return std::nullopt;
}

}  // namespace tolva::vemora::digest
