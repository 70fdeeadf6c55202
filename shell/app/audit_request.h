// The web view audit's input: the file named by TOLVA_WKWEBVIEW_AUDIT_SPEC, one JSON object with
// the output folder and the window sizes to check, each with its optional page scripts. Read
// once at start-up, before the window; a pure reader apart from the file read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr uint64_t kDefaultAuditWaitMs = 280;

struct AuditCase {
  std::string name;  // the snapshot is "{outDir}/{name}.png"
  double width = 0;  // the window's requested inner size, logical pixels
  double height = 0;
  uint64_t wait_ms = kDefaultAuditWaitMs;  // pause between the setup and the checks
  std::optional<std::string> setup_js;
  std::optional<std::string> checks_js;
};

struct AuditSpec {
  fs::path out_dir;
  std::vector<AuditCase> cases;
};

// The file read and checked (keys not listed above are ignored; `cases` may be absent or null).
// The error is the whole line for standard error: "[wk-audit] cannot read spec {path}: {error}"
// or "[wk-audit] invalid spec JSON: {error}", the error naming a missing key.
Result<AuditSpec> read_audit_spec(const std::string& path);

}  // namespace tolva::shell
