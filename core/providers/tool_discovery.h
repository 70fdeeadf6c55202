// Locating the programs the providers start: the `rtk` tool (which agents must find first on
// their own PATH), the office tool server, and the agent's own folder on its PATH. Stateless and
// thread-safe; every call looks everything up afresh. Program lookup itself is find_binary
// (common/find_binary.h).
#pragma once

#include <filesystem>
#include <optional>

#include "common/find_binary.h"
#include "common/process.h"

namespace tolva::providers {

// The `rtk` tool, or none when it is nowhere found or TOLVA_RTK is exactly "0".
std::optional<std::filesystem::path> rtk_binary();
// The same over the given folders only.
std::optional<std::filesystem::path> rtk_binary(const BinarySearch& search);

// Puts rtk's folder first on the command's PATH (not this process's), followed by this
// process's PATH entries other than that folder. Leaves the command unchanged when there is no
// rtk or the new list cannot be written as a PATH (an entry holding ':').
void ensure_rtk_in_path(proc::Command& command);

// Appends the folder of the command's program to the command's PATH when no entry names it. The
// program search looks beyond PATH (beside this executable, ~/.local/node22/bin, ~/.cargo/bin),
// and an agent installed there may be a script started through env ("#!/usr/bin/env node")
// whose interpreter lies in the same folder. Appended last, so the PATH's own entries still win.
// Leaves the command unchanged for a relative program, an unset PATH or a folder holding ':'.
void ensure_program_folder_in_path(proc::Command& command);

// `tolva-office-tools` next to the running executable, else wherever find_binary finds it.
std::optional<std::filesystem::path> find_office_mcp_binary();

}  // namespace tolva::providers
