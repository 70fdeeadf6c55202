// QuitLink ties a background loop to the program's quit. The loop's turns end at a stop source of
// their own (the loop's own stop, asked at exit, lets a turn finish); when the warm provider pool
// shuts down (the quit), the link asks the loop's stop and wakes the loop first, then asks the
// turns' source. A turn that the quit ended therefore always finds the loop's stop asked. Holds
// copies of both stop sources and the wake signal; safe from any thread, and destroying it waits
// for a callback still running.
#pragma once

#include <memory>
#include <stop_token>

#include "app/shell_state.h"
#include "providers/warm_pool.h"

namespace tolva::shell {

class QuitLink {
 public:
  QuitLink(const providers::WarmProviderPool& pool, std::stop_source loop, std::shared_ptr<WakeSignal> wake,
           std::stop_source turns);

 private:
  struct OnQuit {
    std::stop_source loop;
    std::shared_ptr<WakeSignal> wake;
    std::stop_source turns;
    void operator()() noexcept;
  };
  std::stop_callback<OnQuit> on_quit_;
};

}  // namespace tolva::shell
