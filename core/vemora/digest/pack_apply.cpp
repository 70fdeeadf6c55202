// Applying plans and forgetting nodes. A planned digest whose key is stored is rewritten in place
// under its id, so the ids its full-text, source and decay rows carry stay valid; an unchanged
// hash costs no write at all.
#include "vemora/digest/pack_apply.h"

#include <filesystem>
#include <map>

#include "vemora/digest/group_builder.h"
#include "vemora/digest/pack_store.h"
#include "vemora/digest/planning.h"

namespace tolva::vemora::digest {

namespace {

// Brings the pack in line with freshly made plans inside one write transaction. on_forget_many and
// build_pack plan from the main database, take the pack's write lock, check the plans once more
// and hand them to write_plans; apply does so for a caller's own plans, without that check.
// write_plans clears decay rows of forgotten nodes, reads the stored digests once, deletes those
// in scope that have no plan, then lets PackWriter insert, update or skip the planned ones by key
// and hash. The digest id ties the rows of the four tables together.
struct StoredDigest {
  int64_t id = 0;
  std::string src_hash;
};

std::optional<std::string> stored_cutoff(Conn& pack) {
  return pack.first_strict_text("SELECT v FROM pack_meta WHERE k='cutoff'");
}

// Runs a statement whose ?1 is a digest or node id; the rows it changed.
Result<uint64_t> run_for_id(Conn& pack, std::string_view sql, int64_t id) {
  TOLVA_TRY_ASSIGN(auto stmt, pack.cached(sql));
  stmt.bind(1, id);
  TOLVA_TRY(stmt.run());
  // Read right after the run: SQLite keeps the count of the latest write, and the next one would
  // replace it.
  return static_cast<uint64_t>(pack.changes());
}

// Opens no transaction itself. A step that fails can leave a digest half written, so it must run
// inside a transaction that rolls back.
class PackWriter {
 public:
  PackWriter(Conn& pack, ApplyReport& report) : pack_(pack), report_(report) {}

  Status record_cutoff(const std::string& cutoff) {
    // An absent cutoff compares unequal to a given one, so the first run writes the row.
    if (stored_cutoff(pack_) == cutoff) return ok();
    TOLVA_TRY_ASSIGN(auto stmt, pack_.prepare("INSERT OR REPLACE INTO pack_meta VALUES('cutoff', ?1)"));
    stmt.bind(1, cutoff);
    return stmt.run();
  }

  // In these three layers ref_id is the member's id, as GroupScanner pushes it. This runs before
  // the new plans are written, so the entries they add stay.
  Status clear_forgotten(const std::vector<int64_t>& forgotten) {
    for (int64_t id : forgotten) {
      TOLVA_TRY_ASSIGN(uint64_t n,
                       run_for_id(pack_, "DELETE FROM pack_decay WHERE layer IN ('node','sem','event') AND ref_id=?1", id));
      report_.decay_cleared += n;
    }
    return ok();
  }

  // A snapshot by group key, taken before digests are deleted or written; write_plans uses it to
  // find stale keys and to give write the id to update.
  std::map<std::string, StoredDigest> stored() {
    std::map<std::string, StoredDigest> out;
    auto stmt = pack_.prepare("SELECT gkey, id, src_hash FROM digests");
    if (!stmt) return out;
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) break;
      auto gkey = stmt->strict_text(0);
      auto id = stmt->strict_int64(1);
      auto hash = stmt->strict_text(2);
      if (gkey && id && hash) out[std::move(*gkey)] = StoredDigest{*id, std::move(*hash)};
    }
    return out;
  }

  // Rows carrying the digest id leave the decay, source and search tables before the digest
  // itself, so none is left pointing at a missing digest.
  Status delete_digest(int64_t id) {
    TOLVA_TRY_ASSIGN(uint64_t n, run_for_id(pack_, "DELETE FROM pack_decay WHERE digest_id=?1", id));
    report_.decay_cleared += n;
    TOLVA_TRY(run_for_id(pack_, "DELETE FROM digest_src WHERE digest_id=?1", id));
    TOLVA_TRY(run_for_id(pack_, "DELETE FROM digest_fts WHERE rowid=?1", id));
    TOLVA_TRY(run_for_id(pack_, "DELETE FROM digests WHERE id=?1", id));
    ++report_.deleted;
    return ok();
  }

  Status write(const DigestPlan& plan, const StoredDigest* stored) {
    if (stored && stored->src_hash == plan.src_hash) {
      ++report_.unchanged;
      return ok();
    }
    // Comes first because an insert yields the id under which the other three writes file their
    // rows.
    TOLVA_TRY_ASSIGN(int64_t id, write_row(plan, stored));
    ++report_.written;
    TOLVA_TRY(write_sources(id, plan));
    TOLVA_TRY(write_search_text(id, plan));
    return write_decay(id, plan);
  }

 private:
  Result<int64_t> write_row(const DigestPlan& plan, const StoredDigest* stored) {
    TOLVA_TRY_ASSIGN(auto stmt, stored ? pack_.cached("UPDATE digests SET session_ref=?2, topic_no=?3, first_at=?4, "
                                                      "last_at=?5, n_src=?6, anchor_id=?7, text=?8, src_hash=?9 "
                                                      "WHERE id=?1")
                                       : pack_.cached("INSERT INTO digests(gkey, session_ref, topic_no, first_at, "
                                                      "last_at, n_src, anchor_id, text, src_hash) "
                                                      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)"));
    // Both statements share parameters 2 to 9; ?1 is the id for an update and the key for an
    // insert.
    if (stored) {
      stmt.bind(1, stored->id);
    } else {
      stmt.bind(1, plan.gkey);
    }
    stmt.bind(2, plan.session_ref)
        .bind(3, plan.topic_no)
        .bind(4, plan.first_at)
        .bind(5, plan.last_at)
        .bind(6, static_cast<int64_t>(plan.sources.size()))
        .bind(7, plan.anchor_id)
        .bind(8, plan.text)
        .bind(9, plan.src_hash);
    TOLVA_TRY(stmt.run());
    // An update does not set the last insert rowid, so the stored id is returned then. After an
    // insert the value must be read before the connection's next insert.
    return stored ? stored->id : sqlite3_last_insert_rowid(pack_.raw());
  }

  Status write_sources(int64_t id, const DigestPlan& plan) {
    // Old rows go first, or nodes that left the group would remain its sources.
    TOLVA_TRY(run_for_id(pack_, "DELETE FROM digest_src WHERE digest_id=?1", id));
    TOLVA_TRY_ASSIGN(auto stmt, pack_.cached("INSERT OR REPLACE INTO digest_src(digest_id, node_id, role) "
                                             "VALUES(?1,?2,?3)"));
    for (const auto& source : plan.sources) {
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      stmt.reset();
      stmt.bind(1, id).bind(2, source.node_id).bind(3, source.role);
      TOLVA_TRY(stmt.run());
    }
    return ok();
  }

  Status write_search_text(int64_t id, const DigestPlan& plan) {
    // The rowid is the digest id, which an update keeps, so the former entry has to leave before
    // the insert reuses it.
    TOLVA_TRY(run_for_id(pack_, "DELETE FROM digest_fts WHERE rowid=?1", id));
    TOLVA_TRY_ASSIGN(auto stmt, pack_.cached("INSERT INTO digest_fts(rowid, search_text) VALUES(?1, ?2)"));
    stmt.bind(1, id).bind(2, search_text(plan.text));
    return stmt.run();
  }

  Status write_decay(int64_t id, const DigestPlan& plan) {
    TOLVA_TRY_ASSIGN(uint64_t cleared, run_for_id(pack_, "DELETE FROM pack_decay WHERE digest_id=?1", id));
    report_.decay_cleared += cleared;
    TOLVA_TRY_ASSIGN(auto stmt, pack_.cached("INSERT OR REPLACE INTO pack_decay(layer, ref_id, digest_id, reason) "
                                             "VALUES(?1,?2,?3,?4)"));
    for (const auto& d : plan.decay) {
      stmt.reset();
      stmt.bind(1, d.layer).bind(2, d.ref_id).bind(3, id).bind(4, d.reason);
      TOLVA_TRY(stmt.run());
      // Rows that REPLACE removes are not part of changes(), so an entry that replaces another
      // adds one, not two.
      report_.decay_written += static_cast<uint64_t>(pack_.changes());
    }
    return ok();
  }

  Conn& pack_;
  ApplyReport& report_;
};

// The group keys and sessions the forgotten nodes touch: the groups of the digests they are
// sources of, their own sessions, and every stored group of those sessions.
struct Touched {
  TextSet gkeys;
  TextSet sessions;
};

Status collect_digest_groups(Conn& pack, const std::vector<int64_t>& forgotten, Touched& touched) {
  TOLVA_TRY_ASSIGN(auto stmt, pack.prepare("SELECT DISTINCT d.gkey, d.session_ref FROM digest_src s "
                                           "JOIN digests d ON d.id=s.digest_id WHERE s.node_id=?1"));
  for (int64_t id : forgotten) {
    stmt.reset();
    stmt.bind(1, id);
    for (;;) {
      auto row = stmt.step();
      if (!row || !*row) break;
      auto gkey = stmt.strict_text(0);
      auto session = stmt.strict_text(1);
      if (!gkey || !session) continue;
      touched.gkeys.insert(std::move(*gkey));
      // An empty session would make collect_session_groups match stored digests that merely lack a
      // session too.
      if (!session->empty()) touched.sessions.insert(std::move(*session));
    }
  }
  return ok();
}

// Adds the sessions of nodes that no stored digest names as a source. If the statement does not
// prepare, the sessions found in the pack remain the basis.
void collect_node_sessions(Conn& main, const std::vector<int64_t>& forgotten, Touched& touched) {
  auto stmt = main.prepare("SELECT session_ref FROM nodes WHERE id=?1 AND session_ref IS NOT NULL AND session_ref != ''");
  if (!stmt) return;
  for (int64_t id : forgotten) {
    stmt->reset();
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row || !*row || stmt->is_null(0)) continue;
    if (auto session = stmt->strict_text(0); session && !session->empty()) touched.sessions.insert(std::move(*session));
  }
}

// Runs after both collectors, since it turns their sessions into keys. Those keys widen the scope,
// so a group that planning no longer yields can be deleted.
Status collect_session_groups(Conn& pack, Touched& touched) {
  if (touched.sessions.empty()) return ok();
  TOLVA_TRY_ASSIGN(auto stmt, pack.prepare("SELECT gkey FROM digests WHERE session_ref=?1"));
  for (const auto& session : touched.sessions) {
    stmt.reset();
    stmt.bind(1, session);
    for (;;) {
      auto row = stmt.step();
      if (!row || !*row) break;
      if (auto gkey = stmt.strict_text(0)) touched.gkeys.insert(std::move(*gkey));
    }
  }
  return ok();
}

// The body of an apply run, inside the caller's write transaction on the pack.
Status write_plans(Conn& pack, const ApplyRequest& request, ApplyReport& report) {
  PackWriter writer(pack, report);
  if (request.cutoff) TOLVA_TRY(writer.record_cutoff(*request.cutoff));
  TOLVA_TRY(writer.clear_forgotten(request.forgotten));
  const auto stored = writer.stored();
  TextSet planned;
  for (const auto& plan : request.plans) planned.insert(plan.gkey);
  for (const auto& [gkey, digest] : stored) {
    // With stored keys A, B and C, scope {A, B} and a plan for A, only B is deleted. A null scope
    // would delete C too.
    if ((request.scope && !request.scope->contains(gkey)) || planned.contains(gkey)) continue;
    TOLVA_TRY(writer.delete_digest(digest.id));
  }
  for (const auto& plan : request.plans) {
    // Digests deleted above have no plan, so an id found here still names a stored row.
    auto it = stored.find(plan.gkey);
    TOLVA_TRY(writer.write(plan, it == stored.end() ? nullptr : &it->second));
  }
  return ok();
}

// What the upkeep after a forget writes: the re-planned groups, and the scope inside which stored
// digests that were not planned again are deleted.
struct ForgetPlan {
  std::vector<DigestPlan> plans;
  TextSet scope;
};

Result<ForgetPlan> plan_forgotten(Conn& main, Conn& pack, const std::vector<int64_t>& forgotten) {
  Touched touched;
  TOLVA_TRY(collect_digest_groups(pack, forgotten, touched));
  collect_node_sessions(main, forgotten, touched);
  TOLVA_TRY(collect_session_groups(pack, touched));
  // Nothing touched: an empty scope, so that only the forgotten ids' decay rows go.
  if (touched.gkeys.empty() && touched.sessions.empty()) return ForgetPlan{};
  auto cutoff = stored_cutoff(pack);
  // A scope without plans makes write_plans delete the touched digests.
  if (!cutoff) return ForgetPlan{{}, std::move(touched.gkeys)};

  // plan_scoped gets one filter and null for the other: the sessions if there are some, otherwise
  // the touched keys.
  const bool by_session = !touched.sessions.empty();
  TOLVA_TRY_ASSIGN(auto plans, plan_scoped(main, *cutoff, by_session ? &touched.sessions : nullptr,
                                           by_session ? nullptr : &touched.gkeys));
  for (const auto& plan : plans) touched.gkeys.insert(plan.gkey);
  return ForgetPlan{std::move(plans), std::move(touched.gkeys)};
}

}  // namespace

// The two writers below do not go through here: they check their plans inside the transaction and
// then call write_plans directly.
Status apply(Conn& pack, const ApplyRequest& request, ApplyReport& report) {
  return in_write_transaction(pack, [&] { return write_plans(pack, request, report); });
}

// Both writers below plan before they take the pack's write lock, so that planning never holds
// up another writer; once they hold it they plan again if a node of their plans has been
// forgotten meanwhile. Another writer's upkeep may have written its newer plan of those groups
// first, and the older plan would put the node it had just forgotten back into the pack.
Status on_forget_many(Conn& main, const std::vector<int64_t>& forgotten) {
  if (forgotten.empty()) return ok();
  auto path = sidecar_path(main);
  if (!path) return ok();
  std::error_code ec;
  // Checked before open_rw, which creates a missing pack, so forgetting does not bring one into
  // being. The error_code overload turns a file system error into "no file" instead of an
  // exception.
  if (!std::filesystem::is_regular_file(*path, ec)) return ok();
  TOLVA_TRY_ASSIGN(auto pack, open_rw(main));
  if (!pack) return ok();

  TOLVA_TRY_ASSIGN(ForgetPlan planned, plan_forgotten(main, *pack, forgotten));
  ApplyReport report;
  return in_write_transaction(*pack, [&]() -> Status {
    if (!sources_still_eligible(main, planned.plans)) {
      TOLVA_TRY_ASSIGN(planned, plan_forgotten(main, *pack, forgotten));
    }
    // No cutoff is passed, so the stored one stays; the counters are not handed to the caller.
    return write_plans(*pack, ApplyRequest{planned.plans, &planned.scope, std::nullopt, forgotten}, report);
  });
}

Result<ApplyReport> build_pack(Conn& main, std::string_view cutoff) {
  TOLVA_TRY_ASSIGN(auto plans, plan_scoped(main, cutoff, nullptr, nullptr));
  TOLVA_TRY_ASSIGN(auto pack, open_rw(main));
  if (!pack) return fail("в памяти без файла нет пакета сводок");
  ApplyReport report;
  TOLVA_TRY(in_write_transaction(*pack, [&]() -> Status {
    if (!sources_still_eligible(main, plans)) {
      TOLVA_TRY_ASSIGN(plans, plan_scoped(main, cutoff, nullptr, nullptr));
    }
    // The null scope lets write_plans delete stored digests of whatever key that have no plan, and
    // the empty forgotten list leaves clear_forgotten nothing to do.
    return write_plans(*pack, ApplyRequest{plans, nullptr, std::string(cutoff), {}}, report);
  }));
  return report;
}

}  // namespace tolva::vemora::digest
