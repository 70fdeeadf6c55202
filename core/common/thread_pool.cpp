// Workers wait on one condition variable over one queue. Shutdown sets the stop flag under the
// lock; workers leave only when the flag is set and the queue is empty, which is what makes
// shutdown finish the queued tasks.
#include "common/thread_pool.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "common/log.h"

namespace tolva {

namespace pool_detail {

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void report(const std::string& what) { warn("thread-pool", "task threw: " + what); }

}  // namespace pool_detail

ThreadPool::ThreadPool(size_t workers) {
  workers = std::max<size_t>(workers, 1);
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      warn("thread-pool", std::string("failed to spawn thread: ") + e.what());
      break;
    }
  }
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (!workers_.empty()) queue_.push_back(std::move(task));
  }
  if (workers_.empty()) {
    // No worker could be started: run on the caller's thread rather than queue forever.
    run_contained(task);
    return true;
  }
  wake_.notify_one();
  return true;
}

void ThreadPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  std::lock_guard join_lock(join_mutex_);
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
}

void ThreadPool::run_contained(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    pool_detail::report(pool_detail::describe_exception(std::current_exception()));
  }
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing is left to finish
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_contained(task);
  }
}

}  // namespace tolva
