// A parent for the child-lifetime tests. It starts its arguments as a child through the process
// layer, from a thread that ends right after, prints the child's pid on a line, and then waits to
// be killed, so that a test can end it with SIGKILL as a crash would.
//
//   spawning_parent PROGRAM [ARGS...]
#include <unistd.h>

#include <iostream>
#include <optional>
#include <thread>

#include "common/process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  tolva::proc::Command command(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  command.stdin_mode = tolva::proc::Stdio::Null;
  command.stdout_mode = tolva::proc::Stdio::Null;
  command.stderr_mode = tolva::proc::Stdio::Null;
  std::optional<tolva::proc::Child> child;
  std::thread([&] {
    if (auto started = tolva::proc::Child::spawn(command)) child.emplace(std::move(*started));
  }).join();
  if (!child) return 3;
  std::cout << child->pid() << std::endl;
  for (;;) ::pause();
}
