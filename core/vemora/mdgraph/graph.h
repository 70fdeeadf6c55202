// The markdown document graph kept beside the nodes: one row per markdown document (normalised
// path, file stem, title), its observations, and its outgoing edges, each resolved to the node of
// the document its link names. Batch ingest calls index_node on its connection inside its
// transaction; everything runs on the caller's thread and returns database errors unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "vemora/db/conn.h"
#include "vemora/mdgraph/markdown.h"

namespace tolva::vemora::md {

// True when the series, ASCII letters lower-cased, ends with ".md" or ".markdown".
bool is_markdown_series(std::string_view series);
// Trimmed, "memory://" and leading "./" and "/" removed, blanks collapsed, lower-cased, ".md" or
// ".markdown" removed: «./Notes/Project  Plan.MD» gives «notes/project plan».
std::string normalize_key(std::string_view text);
// The last "/" component of normalize_key.
std::string stem_key(std::string_view text);

bool doc_tables_exist(Conn& conn);
// Creates the four doc tables and their indexes when absent.
Status create_doc_tables(Conn& conn);

// Replaces the node's doc row, edges and observations; with `resolve`, each edge is pointed at the
// document its key names (never at the document itself).
Status write_doc_rows(Conn& conn, int64_t node_id, std::string_view series, const MdDoc& doc, bool resolve);
// The live document a key names: path before stem before title, the newest among equals.
std::optional<int64_t> resolve_key(Conn& conn, std::string_view key);
// Indexes one markdown node already stored; the first document with graph content creates the
// tables and rebuilds the graph from every markdown document in the memory.
Status index_node(Conn& conn, int64_t node_id, std::string_view series, std::string_view text);

// (series, text) of a node, absent when there is no such node.
Result<std::optional<std::pair<std::string, std::string>>> node_doc(Conn& conn, int64_t id);

// The extra conditions md_ids_after may add to the markdown-node filter.
enum class MdIdFilter { All, MayHoldGraph };
// Up to 128 ids of markdown documents above `after`, ascending.
Result<std::vector<int64_t>> md_ids_after(Conn& conn, int64_t after, MdIdFilter filter);
// True when some markdown document holds a relation or an observation.
Result<bool> has_graph_docs(Conn& conn);
// Rebuilds the whole graph; the number of documents written.
Result<size_t> rebuild_all(Conn& conn);

}  // namespace tolva::vemora::md
