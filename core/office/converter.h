// Runs an outside text converter (pdftotext, antiword, unrtf, textutil) without a shell: the
// program gets its arguments as a list, standard input from /dev/null or from the document's own
// descriptor, standard error dropped,
// and its own process group, so that on a time-out or once enough output has arrived the whole
// group is killed. Blocks the calling thread until the child is gone; thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace tolva::office {

inline constexpr std::chrono::seconds kConverterTimeLimit{60};

struct ConverterOutput {
  std::string stdout_bytes;
  bool exited_ok = false;  // ended by itself with status 0
  bool timed_out = false;  // killed at the time limit
  bool capped = false;     // killed because the output passed `output_cap` bytes (kept: the first `output_cap`)
};

// The error side is the system's reason when the program could not be started. With `input_fd`
// set, the child reads that descriptor as its standard input (and may name it
// kConverterInputPath), instead of /dev/null.
Result<ConverterOutput> run_converter(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      std::chrono::milliseconds time_limit, size_t output_cap, int input_fd = -1);

}  // namespace tolva::office
