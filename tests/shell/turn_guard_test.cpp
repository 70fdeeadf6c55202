// The session hand-out with real sessions of a seeded persona: waiting for a holder, the
// time-out text, the reserved empty slot, a surplus session on return, and three threads taking
// and returning the session thousands of times without a second live session.
#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "app/turn_guard.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using testing::SeededRoot;

class TurnGuardTest : public ::testing::Test {
 protected:
  SessionPtr open_session() {
    auto opened = session::Session::open(seeded_.persona());
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) return nullptr;
    return std::make_unique<session::Session>(std::move(*opened));
  }
  size_t live_sessions() const { return session::open_persona_refs(seeded_.persona()); }

  SeededRoot seeded_;
  std::shared_ptr<SessionSlot> slot_ = std::make_shared<SessionSlot>();
  std::shared_ptr<BusySignal> busy_ = std::make_shared<BusySignal>();
};

TEST_F(TurnGuardTest, EmptySlotAnswersAtOnceAndReservesTheOpening) {
  auto first = take_session_wait_inner(slot_, busy_, 15s);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->has_session());
  // While the first caller opens a session, a second one must not open another.
  auto second = take_session_wait_inner(slot_, busy_, 20ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kSessionStillBusy);

  first->put(open_session());
  first->release();
  auto third = take_session_wait_inner(slot_, busy_, 15s);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->has_session()) << "the opened session went back into the slot";
  EXPECT_EQ(live_sessions(), 1u);
}

TEST_F(TurnGuardTest, HolderPastTheTimeoutMakesTheWaiterFailWithTheWaitingText) {
  slot_->session = open_session();
  auto holder = take_session_wait_inner(slot_, busy_, 15s);
  ASSERT_TRUE(holder && holder->has_session());
  auto waiter = take_session_wait_inner(slot_, busy_, 30ms);
  ASSERT_FALSE(waiter);
  EXPECT_EQ(waiter.error(), "предыдущий ход ещё сохраняет память — повторите через мгновение");
  EXPECT_TRUE(holder->has_session()) << "a failed wait takes nothing from the holder";
}

TEST_F(TurnGuardTest, WaiterGetsTheSessionAsSoonAsTheHolderReturnsIt) {
  slot_->session = open_session();
  session::Session* original = slot_->session.get();
  auto holder = take_session_wait_inner(slot_, busy_, 15s);
  ASSERT_TRUE(holder);

  std::latch waiting(1);
  session::Session* handed = nullptr;
  std::thread waiter([&] {
    waiting.count_down();
    auto lease = take_session_wait_inner(slot_, busy_, 60s);
    ASSERT_TRUE(lease) << lease.error();
    handed = lease->get();
  });
  waiting.wait();
  holder->release();
  waiter.join();
  EXPECT_EQ(handed, original);
}

TEST_F(TurnGuardTest, ReturnIntoAnOccupiedSlotClosesTheReturnedSession) {
  auto lease = take_session_wait_inner(slot_, busy_, 15s);
  ASSERT_TRUE(lease);
  lease->put(open_session());
  // Someone put a session into the slot meanwhile (a holder that does not use the protocol).
  slot_->session = open_session();
  session::Session* kept = slot_->session.get();
  EXPECT_EQ(live_sessions(), 2u);
  lease->release();
  EXPECT_EQ(slot_->session.get(), kept);
  EXPECT_EQ(live_sessions(), 1u);
  EXPECT_FALSE(busy_->busy);
}

// A session opened aside by a caller that gave up waiting: while the holder keeps the hand-out it
// is closed and the holder's flag stays set; once nobody holds one it fills an empty slot, and
// an occupied slot keeps its own session. The flag is never touched.
TEST_F(TurnGuardTest, SessionOpenedAsideNeverTouchesTheFlag) {
  slot_->session = open_session();
  auto holder = take_session_wait_inner(slot_, busy_, 15s);
  ASSERT_TRUE(holder && holder->has_session());
  auto aside = SessionLease::opened_aside(slot_, busy_, open_session());
  EXPECT_EQ(live_sessions(), 2u);
  aside.release();
  EXPECT_TRUE(busy_->busy) << "the holder still has the hand-out";
  EXPECT_EQ(slot_->session, nullptr) << "nothing went into the slot behind the holder's back";
  EXPECT_EQ(live_sessions(), 1u);

  holder->take().reset();
  holder->release();
  auto filling = SessionLease::opened_aside(slot_, busy_, open_session());
  session::Session* opened = filling.get();
  filling.release();
  EXPECT_EQ(slot_->session.get(), opened) << "an empty slot with nobody holding it takes the session";
  EXPECT_FALSE(busy_->busy);

  auto surplus = SessionLease::opened_aside(slot_, busy_, open_session());
  surplus.release();
  EXPECT_EQ(slot_->session.get(), opened);
  EXPECT_EQ(live_sessions(), 1u);
  EXPECT_FALSE(busy_->busy);
}

// A peek reads the tab of the session in the slot; while the session is lent, the tab it left on
// (the start snapshot) or the main topic (the Telegram bridge's status and topic list).
TEST_F(TurnGuardTest, APeekAtALentSessionAnswersTheTabAskedFor) {
  using Place = std::pair<std::string, int64_t>;
  auto peek = [&](EmptySlotTab empty) {
    const SessionTab tab = peek_tab(*slot_, empty);
    return Place(tab.session_ref, tab.topic_no);
  };
  const Place main_topic("tolva-main", 1);
  EXPECT_EQ(peek(EmptySlotTab::last_lent), main_topic) << "before any session: the tab a new one opens on";
  slot_->session = open_session();
  slot_->session->session_ref = "side";
  slot_->session->topic_no = 3;
  EXPECT_EQ(peek(EmptySlotTab::last_lent), Place("side", 3));
  EXPECT_EQ(peek(EmptySlotTab::opening), Place("side", 3));

  auto lease = take_session_wait_inner(slot_, busy_, 15s);
  ASSERT_TRUE(lease && lease->has_session());
  EXPECT_EQ(peek(EmptySlotTab::last_lent), Place("side", 3));
  EXPECT_EQ(peek(EmptySlotTab::opening), main_topic);
}

TEST_F(TurnGuardTest, ThreeThreadsNeverSeeASecondLiveSession) {
  constexpr int kThreads = 3;
  constexpr int kRounds = 3000;
  constexpr int kDropEvery = 500;  // now and then a holder closes the session instead of returning it
  std::atomic<int> opened{0};
  std::atomic<int> violations{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto lease = take_session_wait_inner(slot_, busy_, 60s);
        if (!lease) {
          ++failures;
          continue;
        }
        if (!lease->has_session()) {
          lease->put(open_session());
          ++opened;
        }
        if (live_sessions() != 1) ++violations;
        if ((round + t) % kDropEvery == 0) lease->take().reset();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(opened.load(), 1) << "the dropped sessions were opened again";
  EXPECT_LE(live_sessions(), 1u);
}

}  // namespace
}  // namespace tolva::shell
