// The shared worker pool: results through futures, contained exceptions, and a shutdown that
// finishes what was queued.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>

#include "common/thread_pool.h"

namespace tolva {
namespace {

TEST(ThreadPool, FuturesCarryValuesResultsAndErrors) {
  ThreadPool pool(3);
  auto value = pool.submit([] { return 6 * 7; });
  auto passed_on = pool.submit([]() -> Result<std::string> { return fail("нет ключа"); });
  auto nothing = pool.submit([] {});
  auto thrown = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  auto odd_throw = pool.submit([] { throw 17; });

  EXPECT_EQ(value.get(), Result<int>(42));
  EXPECT_EQ(passed_on.get().error(), "нет ключа");
  EXPECT_TRUE(nothing.get().has_value());
  EXPECT_EQ(thrown.get().error(), "task failed: boom");
  EXPECT_EQ(odd_throw.get().error(), "task failed: unknown exception");
}

TEST(ThreadPool, ThrowingTasksLeaveEveryWorkerServing) {
  ThreadPool pool(2);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(pool.post([] { throw std::logic_error("posted"); }));
  std::atomic<int> ran{0};
  std::vector<std::future<Status>> later;
  for (int i = 0; i < 20; ++i) later.push_back(pool.submit([&] { ++ran; }));
  for (auto& f : later) EXPECT_TRUE(f.get());
  pool.shutdown();
  std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran.load(), 20);
  EXPECT_NE(warnings.find("[WARN][tolva-core][thread-pool] task threw: posted\n"),
            std::string::npos);
}

TEST(ThreadPool, WorkersRunTasksAtTheSameTime) {
  // Each task waits for all four to have started: this completes only with four tasks running
  // side by side.
  ThreadPool pool(4);
  std::latch all_started(4);
  std::vector<std::future<Status>> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(pool.submit([&] { all_started.arrive_and_wait(); }));
  for (auto& t : tasks) EXPECT_TRUE(t.get());
}

TEST(ThreadPool, ShutdownFinishesQueuedTasksThenRefusesNewOnes) {
  ThreadPool pool(1);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> ran{0};
  pool.post([gate, &ran] {
    gate.wait();
    ++ran;
  });
  for (int i = 0; i < 25; ++i) pool.post([&ran] { ++ran; });

  std::thread closer([&] { pool.shutdown(); });
  // From some point on new tasks are refused; every one accepted before that still runs.
  int accepted = 0;
  while (pool.post([&ran] { ++ran; })) ++accepted;
  release.set_value();
  closer.join();
  int finished = ran.load();
  EXPECT_EQ(finished, 26 + accepted);

  EXPECT_FALSE(pool.post([&ran] { ++ran; }));
  auto refused = pool.submit([] { return 1; });
  EXPECT_EQ(refused.get().error(), "thread pool is shut down");
  pool.shutdown();  // a second call is harmless
  EXPECT_EQ(ran.load(), finished);
}

}  // namespace
}  // namespace tolva
