// A fixed pool of worker threads for blocking work (commands that read files, run programs or
// wait on the network), so the caller's thread stays free. Any thread may submit; tasks run in
// the order they were queued, several at a time. A task never lets an exception out: one that
// throws is caught, reported with warn("thread-pool", ...) and, for submit, turned into an
// error value of its future.
//
// Shutdown (explicit or by destruction) stops taking new tasks, lets the workers finish every
// task already queued, and joins them: queued work is finished, never dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/result.h"

namespace tolva {

namespace pool_detail {
// The future's value type: a task's plain value T becomes Result<T>; a Result stays as it is.
template <class T>
struct AsResult {
  using type = Result<T>;
};
template <class T>
struct AsResult<std::expected<T, std::string>> {
  using type = Result<T>;
};
std::string describe_exception(std::exception_ptr error);
void report(const std::string& what);  // the warning line for a task that threw
}  // namespace pool_detail

class ThreadPool {
 public:
  // Starts `workers` threads (at least one). Should the system refuse every thread, tasks run
  // on the thread that posts them instead.
  explicit ThreadPool(size_t workers);
  ~ThreadPool();  // shutdown()
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task` and returns its result as a future: the task's value, or an error text when it
  // threw ("task failed: {what}") or the pool was already shut down ("thread pool is shut
  // down"). A task that itself returns a Result gives a future of that same Result.
  template <class F>
  auto submit(F task) -> std::future<typename pool_detail::AsResult<std::invoke_result_t<F>>::type>;

  // Queues a task whose outcome nobody waits for. False when the pool is shut down (the task is
  // then not run).
  bool post(std::function<void()> task);

  // Stops taking tasks, finishes the queued ones and joins the workers. Idempotent; must not be
  // called from one of the pool's own tasks.
  void shutdown();

  size_t size() const { return workers_.size(); }

 private:
  void work();
  // Runs one task, containing anything it throws.
  static void run_contained(const std::function<void()>& task);

  std::mutex mutex_;
  std::mutex join_mutex_;  // two threads calling shutdown() never join the same worker
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

// ----------------------------------------------------------------------------------------------

template <class F>
auto ThreadPool::submit(F task)
    -> std::future<typename pool_detail::AsResult<std::invoke_result_t<F>>::type> {
  using T = std::invoke_result_t<F>;
  using R = typename pool_detail::AsResult<T>::type;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  bool queued = post([promise, task = std::move(task)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        task();
        promise->set_value(R());
      } else {
        promise->set_value(R(task()));
      }
    } catch (...) {
      std::string text = pool_detail::describe_exception(std::current_exception());
      pool_detail::report(text);
      promise->set_value(R(fail("task failed: " + text)));
    }
  });
  if (!queued) promise->set_value(R(fail("thread pool is shut down")));
  return future;
}

}  // namespace tolva
