// A memory folder with the engine's real schema and a fixed clock; nodes are added as the
// session's ingest would leave them, so the topic operations run against a real memory.db.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/sqlite.h"
#include "support/temp_workspace.h"

namespace tolva::topics::testing {

class TopicsTest : public ::testing::Test {
 public:
  TopicsTest();

  const std::filesystem::path& dir() const { return ws_.root(); }
  sql::Db db() const;
  // Adds a node and returns its id.
  int64_t add_node(const std::string& kind, const std::string& text, const std::string& source_ref,
                   const std::string& at = "2025-03-09T07:05:41Z", const std::string& source_kind = "session");
  // One column of one row as text, for checks of stored rows.
  std::string query_text(const std::string& sql) const;
  int64_t query_int(const std::string& sql) const;

  tolva::testing::TempWorkspace ws_;
  ManualClock clock_;
  int uid_ = 0;
};

}  // namespace tolva::topics::testing
