// The doctor: the installation health report of the settings window. Eight fixed checks of the
// active persona's installation, each a named line with a verdict and a Russian detail, and two
// summary flags. It changes nothing and never fails: a probe that finds a fault is a not-ok line.
// Runs on a pool thread (it reads files and the key store); safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "common/find_binary.h"
#include "platform/mic_recorder.h"
#include "vault/disk_access.h"

namespace tolva::shell {

struct DoctorCheck {
  std::string name;
  bool ok = false;
  std::string detail;
};

struct DoctorResult {
  bool ok = false;     // the core loaded and the persona memory is fine
  bool fda_ok = false;  // the last check: the user's folders can be read
  std::vector<DoctorCheck> checks;
};

// What the checks look through: the programs' search list (rtk and the engines' agents), the
// microphone's recorder (ffmpeg) and the disk-encryption probe.
struct DoctorTools {
  BinarySearch programs;
  const MicRecorder* recorder = nullptr;  // none: no recorder
  const vault::DiskAccess* disk = nullptr;
};

DoctorResult run_doctor(const fs::path& persona_dir, const DoctorTools& tools);

// {"ok", "fdaOk", "checks": [{"name", "ok", "detail"}…]} in this order.
nlohmann::ordered_json doctor_result_json(const DoctorResult& result);

// Binds tolva_doctor (a task).
void bind_doctor_command(CommandTable& table);

}  // namespace tolva::shell
