// Threads of background work that nobody waits for while the program runs (the companion runs
// of a window turn), kept joinable so that the program's exit waits for them instead of tearing
// the window and the stores down under them. Each start gets a thread of its own; threads that
// have ended are joined at the next start. Safe from any thread; join_all must not be called
// from one of its own threads.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tolva::shell {

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;
  ~BackgroundThreads() { join_all(); }

  // Runs `work` on a new thread. False when the system refuses the thread or join_all has been
  // called; `work` is then not run.
  bool start(std::function<void()> work);

  // Refuses further starts and waits for every thread started. Idempotent.
  void join_all();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  void join_finished();  // with mutex_ held

  std::mutex mutex_;
  bool closed_ = false;
  std::list<Worker> workers_;
};

}  // namespace tolva::shell
