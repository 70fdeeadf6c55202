// The tool server's two modes: serving JSON-RPC lines from one descriptor to another until the
// input ends, and one tool call from the command line. Single-threaded: each reply is written
// and flushed before the next line is read.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "server/startup.h"

namespace tolva::office_tools {

// Parses one request line (already trimmed) as exactly one JSON value. The error is the reader's
// description in the form "{fault} at line {line} column {column}".
Result<nlohmann::json> parse_request_line(std::string_view text);

// Standard output kept for the replies alone: gives a private copy of it and points standard
// output itself at standard error, where the lines libraries print on their own (GLib sends its
// debug and info messages to standard output) can do no harm. Gives standard output itself when
// either step fails. Called once, before anything else runs.
int take_reply_stream();

// Reads requests from `in_fd` and writes replies to `out_fd` until the input ends or fails.
void serve(int in_fd, int out_fd, const StartupContext& ctx);

// Runs ctx.call with ctx.args_text; returns the process exit status (0, 1 or 2).
int run_one_shot(const StartupContext& ctx, int out_fd, int err_fd);

}  // namespace tolva::office_tools
