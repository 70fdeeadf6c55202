// The link from the program's quit to a background loop.
#include "app/quit_link.h"

namespace tolva::shell {

QuitLink::QuitLink(const providers::WarmProviderPool& pool, std::stop_source loop, std::shared_ptr<WakeSignal> wake,
                   std::stop_source turns)
    : on_quit_(pool.quit_token(), OnQuit{std::move(loop), std::move(wake), std::move(turns)}) {}

void QuitLink::OnQuit::operator()() noexcept {
  // The loop's stop before the turns': whoever sees a turn ended by the quit sees the loop stopped.
  loop.request_stop();
  notify_wake(*wake);
  turns.request_stop();
}

}  // namespace tolva::shell
