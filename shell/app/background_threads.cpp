/*
 * Runs each piece of work on its own thread and keeps the thread in a list until it is joined. A
 * thread sets its done flag last, and start joins only flagged threads, so it does not wait for
 * work still running. join_all closes the list first, so nothing new can slip in while it waits.
 */
#include "app/background_threads.h"

#include <exception>
#include <system_error>

#include "common/log.h"

namespace tolva::shell {

bool BackgroundThreads::start(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  join_finished();
  Worker worker;
  try {
    worker.thread = std::thread([work = std::move(work), done = worker.done] {
      // Nothing thrown may end the process from a thread that nobody waits for.
      try {
        work();
      } catch (const std::exception& e) {
        warn("background", e.what());
      }
      done->store(true);
    });
  } catch (const std::system_error&) {
    return false;
  }
  workers_.push_back(std::move(worker));
  return true;
}

void BackgroundThreads::join_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
  }
}

void BackgroundThreads::join_all() {
  // The list is moved out so that the joins happen without the lock; work that calls start
  // meanwhile gets false instead of blocking the exit.
  std::list<Worker> running;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    running.swap(workers_);
  }
  for (Worker& worker : running) worker.thread.join();
}

}  // namespace tolva::shell
