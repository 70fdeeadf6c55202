// A memory database on disk for the ingest and recall tests: an Engine over a fresh file in a
// temporary workspace, a clock the test sets, and a query helper that renders rows as text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "support/temp_workspace.h"
#include "vemora/engine.h"
#include "vemora/recall/options.h"
#include "vemora/recall_settings.h"

namespace tolva::vemora::testing {

// 2025-03-01T10:20:30Z
inline TimePoint fixed_time() {
  return std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours{10} + std::chrono::minutes{20} +
         std::chrono::seconds{30};
}

class MemoryFixture : public ::testing::Test {
 protected:
  void SetUp() override { open(default_recall_services()); }

  void open(std::shared_ptr<const RecallServices> services) {
    auto e = Engine::open(ws_.path("mem.db").string(), std::move(services));
    ASSERT_TRUE(e) << e.error();
    engine_ = std::make_unique<Engine>(std::move(*e));
    engine_->use_clock(clock_);
  }

  Conn& conn() { return engine_->conn(); }

  size_t ingest(std::string_view source_kind, const std::vector<RawTurn>& turns) {
    auto n = engine_->ingest_batch(source_kind, turns);
    EXPECT_TRUE(n) << n.error();
    return n ? *n : 0;
  }

  // Every row of the query, its columns joined by "|" (NULL shown as "∅").
  std::vector<std::string> rows(std::string_view sql) {
    std::vector<std::string> out;
    auto stmt = conn().prepare(sql);
    EXPECT_TRUE(stmt) << sql << ": " << (stmt ? "" : stmt.error());
    if (!stmt) return out;
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << sql;
      if (!row || !*row) break;
      std::string line;
      for (int c = 0; c < stmt->column_count(); ++c) {
        if (c) line += '|';
        line += stmt->is_null(c) ? std::string("∅") : stmt->text(c);
      }
      out.push_back(std::move(line));
    }
    return out;
  }

  // Gives a node a mark directly, as the other writers of node_marks do.
  void mark(int64_t id, std::string_view m) {
    auto s = conn().prepare("INSERT OR IGNORE INTO node_marks(node_id, mark) VALUES(?1, ?2)");
    ASSERT_TRUE(s) << s.error();
    s->bind(1, id).bind(2, m);
    ASSERT_TRUE(s->run());
  }

  std::string one(std::string_view sql) {
    auto r = rows(sql);
    return r.empty() ? std::string("<none>") : r.front();
  }

  int64_t id_of(std::string_view source_ref) {
    auto stmt = conn().prepare("SELECT max(id) FROM nodes WHERE source_ref=?1");
    if (!stmt) return -1;
    stmt->bind(1, source_ref);
    auto row = stmt->step();
    return row && *row && !stmt->is_null(0) ? stmt->int64(0) : -1;
  }

  tolva::testing::TempWorkspace ws_;
  ManualClock clock_{fixed_time()};
  std::unique_ptr<Engine> engine_;
};

// The ranked options of one call with the environment as it is now.
inline recall::RecallOptions env_options(const RecallQuery& query, const Clock& clock) {
  return recall::read_recall_options(read_recall_settings().ranked, query, clock);
}

// The settings of one call with the environment as it is now, but no topic options and no digest
// view: tests of the ranked road choose those themselves.
inline RecallSettings plain_settings() {
  RecallSettings s = read_recall_settings();
  s.topics.reset();
  s.digest = false;
  return s;
}

// Sets the local time zone (TZ) for the life of the object.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) : env_(std::in_place, "TZ", tz) { tzset(); }
  ~ScopedZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<tolva::testing::ScopedEnv> env_;
};

// The ids of recalled nodes or hits, in their order.
template <class Item>
std::vector<int64_t> ids_of(const std::vector<Item>& list) {
  std::vector<int64_t> out;
  for (const auto& item : list) out.push_back(item.id);
  return out;
}

inline RawTurn turn(std::string ref, std::string channel, std::string kind, std::string text) {
  RawTurn t;
  t.source_ref = std::move(ref);
  t.channel = std::move(channel);
  t.kind = std::move(kind);
  t.text = std::move(text);
  return t;
}

// A turn the user said in a session at a time.
inline RawTurn user_turn(std::string ref, std::string channel, std::string text, std::string session,
                         std::string at) {
  RawTurn t = turn(std::move(ref), std::move(channel), "say", std::move(text));
  t.author_role = "user";
  t.session_ref = std::move(session);
  t.at = std::move(at);
  return t;
}

}  // namespace tolva::vemora::testing
