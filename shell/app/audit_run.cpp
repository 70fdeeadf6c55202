// The audit thread's steps.
#include "app/audit_run.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/audit_report.h"
#include "app/audit_scripts.h"
#include "common/files.h"
#include "common/json_reader.h"

namespace tolva::shell {

namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// Chrome that eats at most this much of the requested height is made up for, once per case.
constexpr double kMaxChromeFix = 64;

// One capture's outcome, written on the window's thread and read by the audit thread.
struct SnapshotSlot {
  std::mutex mutex;
  std::condition_variable_any arrived;
  std::optional<Result<std::string>> png;
};

class Audit {
 public:
  Audit(WindowShell& window, AuditSync& sync, const AuditTiming& timing, std::stop_token stop)
      : window_(window), sync_(sync), timing_(timing), stop_(std::move(stop)) {}

  // Sleeps, waking early only for a stop request; false when stopped.
  bool pause(milliseconds time) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop_, time, [] { return false; });
    return !stop_.stop_requested();
  }
  bool stopped() const { return stop_.stop_requested(); }

  // Runs the body in the page and answers the JSON it produced.
  Result<json> eval(std::string_view body, milliseconds timeout) {
    const uint64_t seq = next_seq_++;
    TOLVA_TRY(window_.evaluate_script(kMainWindow, audit_eval_script(seq, body)));
    auto payload = sync_.take(seq, SteadyClock::now() + timeout, stop_);
    if (!payload) return fail("audit step " + std::to_string(seq) + " timed out");
    auto tree = jsonio::parse(*payload);
    if (!tree) return fail("invalid JSON from step " + std::to_string(seq) + ": " + tree.error() + " (" + *payload + ")");
    return jsonio::to_json(*tree);
  }

  void resize(double width, double height) {
    WindowShell& window = window_;
    (void)window_.run_on_main([&window, width, height] { (void)window.set_inner_size(kMainWindow, width, height); });
  }

  // The PNG of the web view, at most width × height.
  Result<std::string> capture(double width, double height) {
    auto slot = std::make_shared<SnapshotSlot>();
    WindowShell& window = window_;
    auto queued = window_.run_on_main([&window, slot, width, height] {
      window.snapshot_png(kMainWindow, width, height, [slot](Result<std::string> png) {
        {
          std::lock_guard lock(slot->mutex);
          slot->png = std::move(png);
        }
        slot->arrived.notify_all();
      });
    });
    if (!queued) return fail("snapshot not queued: " + queued.error());
    std::unique_lock lock(slot->mutex);
    slot->arrived.wait_for(lock, stop_, timing_.snapshot, [&] { return slot->png.has_value(); });
    if (!slot->png) return fail("WKWebView snapshot timeout");
    return std::move(*slot->png);
  }

 private:
  WindowShell& window_;
  AuditSync& sync_;
  const AuditTiming& timing_;
  std::stop_token stop_;
  uint64_t next_seq_ = 1;
};

bool booted(const Result<json>& probe) {
  return probe && probe->is_object() && probe->contains("booted") && (*probe)["booted"] == true;
}

std::optional<double> number_of(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::optional<std::string> setup_error_of(const Result<json>& setup) {
  if (!setup) return setup.error();
  if (setup->is_object() && setup->contains("__evalError")) {
    const json& error = (*setup)["__evalError"];
    return error.is_string() ? error.get<std::string>() : std::string("eval error");
  }
  return std::nullopt;
}

Status write_png(const fs::path& file, const std::string& png) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(ec.message());
  return write_file_atomic(file, png, 0644);
}

json run_case(Audit& audit, const AuditSpec& spec, const AuditCase& one, const AuditTiming& timing) {
  audit.resize(one.width, one.height);
  audit.pause(timing.pause);
  if (auto size = audit.eval(kAuditSizeProbe, timing.size_probe); size) {
    if (auto inner = number_of(*size, "h")) {
      const double short_by = one.height - *inner;
      if (short_by > 0.5 && short_by <= kMaxChromeFix) {
        audit.resize(one.width, one.height + short_by);
        audit.pause(timing.pause);
      }
    }
  }

  CaseOutcome outcome;
  if (one.setup_js) outcome.setup_error = setup_error_of(audit.eval(audit_setup_body(*one.setup_js), timing.step));
  audit.pause(milliseconds(one.wait_ms));
  outcome.metrics = audit.eval(audit_checks_body(one.checks_js), timing.step);

  double width = one.width;
  double height = one.height;
  if (outcome.metrics) {
    width = number_of(*outcome.metrics, "innerWidth").value_or(width);
    height = number_of(*outcome.metrics, "innerHeight").value_or(height);
  }
  outcome.screenshot = spec.out_dir / (one.name + ".png");
  if (!valid_case_name(one.name)) {
    outcome.screenshot_error = std::string(kBadCaseName);
  } else if (auto png = audit.capture(width, height); !png) {
    outcome.screenshot_error = png.error();
  } else if (auto written = write_png(outcome.screenshot, *png); !written) {
    outcome.screenshot_error = written.error();
  }
  return case_report(one, outcome);
}

}  // namespace

int run_audit(WindowShell& window, const AuditSpec& spec, AuditSync& sync, const AuditTiming& timing,
              std::stop_token stop, std::ostream& err) {
  const auto started = SteadyClock::now();
  Audit audit(window, sync, timing, stop);
  std::error_code ec;
  fs::create_directories(spec.out_dir, ec);

  while (!booted(audit.eval(kAuditBootProbe, timing.boot_probe))) {
    if (audit.stopped()) return 2;
    if (SteadyClock::now() - started >= timing.boot_limit) {
      err << "[wk-audit] UI did not boot in 15s\n";
      return 2;
    }
    audit.pause(timing.pause);
  }
  (void)audit.eval(audit_prepare_body(), timing.prepare);

  std::vector<json> cases;
  for (const AuditCase& one : spec.cases) {
    if (audit.stopped()) return 2;
    cases.push_back(run_case(audit, spec, one, timing));
  }
  const std::string report = audit_report_text(cases);
  (void)write_file_atomic(spec.out_dir / "report.json", report + "\n", 0644);
  for (const json& one : cases) {
    if (!one.value("ok", false)) return 2;
  }
  return 0;
}

AuditRunner::AuditRunner(WindowShell& window, AuditSpec spec, std::shared_ptr<AuditSync> sync, AuditTiming timing) {
  if (!window.has_window(kMainWindow)) {
    std::cerr << "[wk-audit] missing main window\n";
    window.request_exit(1);
    return;
  }
  try {
    thread_ = std::jthread([&window, spec = std::move(spec), sync = std::move(sync), timing](std::stop_token stop) {
      // A run cut short (the window closed, the program told to quit) answers 2 as well, so the
      // program's exit status never calls an unfinished audit a pass.
      window.request_exit(run_audit(window, spec, *sync, timing, stop, std::cerr));
    });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace tolva::shell
