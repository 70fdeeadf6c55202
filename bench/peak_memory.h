// The peak resident memory of the benchmark process (VmHWM of /proc/self/status), which a reset
// through /proc/self/clear_refs starts afresh, so a case reports its own peak. Linux only; one
// process-wide figure, so reset and read it on the benchmark's thread.
#pragma once

#include <fstream>
#include <string>

inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// In bytes; 0 when the status file cannot be read.
inline double peak_memory_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) * 1024.0;
  }
  return 0;
}
