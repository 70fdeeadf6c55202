// tolva-office-tools: the office and mail tool server that agents start as a child process and
// talk to over standard input and output; with --call it runs one tool and exits.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "keystore/backend_choice.h"
#include "server/serve_loop.h"
#include "server/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto ctx = tolva::office_tools::settle_startup(args, tolva::office_tools::process_env);
  // Taken before anything else runs, so that nothing a library prints reaches the replies or the
  // text of a one-shot call.
  const int replies = tolva::office_tools::take_reply_stream();
  // The key store the shell would choose (the remembered one, else the Secret Service when it
  // answers), before any thread starts: the mail tools read the account's password from it.
  tolva::keystore::select_backend_for_run();
  // A closed standard output must not kill the server: writes then fail and are ignored.
  ::signal(SIGPIPE, SIG_IGN);
  if (ctx.call) return tolva::office_tools::run_one_shot(ctx, replies, STDERR_FILENO);
  tolva::office_tools::serve(STDIN_FILENO, replies, ctx);
  return 0;
}
