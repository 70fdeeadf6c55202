// The hand-out of the one open session. The session lives in a slot; whoever takes it out holds
// a SessionLease and is the only user until the lease ends. The busy signal tells a session in
// use from one that was never opened, and lets later callers wait for the holder, bounded by a
// time-out. Ending a lease puts the session back, clears the busy flag and wakes the waiters in
// one step under the busy lock (locks in the order busy, then slot), so no caller can find the
// slot empty and the flag clear while a session is still on its way back. A caller that gave up
// waiting may open a session of its own aside; its lease never touches the flag. Any thread may
// take and end leases; a lease may be moved to another thread. A peek reads the slot's tab
// without taking anything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "common/result.h"
#include "session/session.h"
#include "topics/topics.h"

namespace tolva::shell {

using SessionPtr = std::unique_ptr<session::Session>;

// Where a session is: its topic store reference and its active tab.
struct SessionTab {
  std::string session_ref{topics::kDefaultSessionRef};
  int64_t topic_no = 1;
};

struct SessionSlot {
  std::mutex mutex;
  SessionPtr session;
  // The tab of the session last taken out, for a peek while it is lent; before any, the tab a
  // new session opens on.
  SessionTab lent_tab;
};

// What a peek at an empty slot answers: the tab its session was on when it was last lent (the
// window's tab while a turn holds the session), or the tab a new session opens on.
enum class EmptySlotTab { last_lent, opening };

// The tab of the slot's session; while the slot is empty, the tab `empty` names.
SessionTab peek_tab(SessionSlot& slot, EmptySlotTab empty = EmptySlotTab::last_lent);

struct BusySignal {
  std::mutex mutex;
  bool busy = false;
  std::condition_variable changed;
};

inline constexpr std::chrono::seconds kSessionWait{15};
inline constexpr std::string_view kSessionStillBusy =
    "предыдущий ход ещё сохраняет память — повторите через мгновение";

class SessionLease {
 public:
  // A lease that holds the hand-out (made by take_session_wait_inner).
  SessionLease(std::shared_ptr<SessionSlot> slot, std::shared_ptr<BusySignal> busy, SessionPtr session);
  // A lease over a session opened aside, by a caller that did not get the hand-out (another holder
  // kept it past the wait). Its release offers the session to the slot only when the slot is
  // empty and nobody holds the hand-out, and never sets or clears the busy flag.
  static SessionLease opened_aside(std::shared_ptr<SessionSlot> slot, std::shared_ptr<BusySignal> busy,
                                   SessionPtr session);
  SessionLease(SessionLease&& other) noexcept = default;
  SessionLease& operator=(SessionLease&&) = delete;
  SessionLease(const SessionLease&) = delete;
  SessionLease& operator=(const SessionLease&) = delete;
  ~SessionLease() { release(); }

  // The held session; null when the slot was empty and nobody held one (the holder may open a
  // fresh session and put() it).
  session::Session* get() const { return session_.get(); }
  bool has_session() const { return session_ != nullptr; }
  // Holds a freshly opened session instead; one held before is closed.
  void put(SessionPtr session);
  // Takes the session out of the lease (to close it or hand it on); the lease then returns nothing.
  SessionPtr take() { return std::move(session_); }

  // Ends the hand-out: the session goes back into the slot when the slot is empty (otherwise it
  // is closed), the busy flag is cleared and every waiter woken. A session that has to be closed
  // is closed outside the locks while the flag is still set. A lease opened aside puts its
  // session into the slot only when the slot is empty and the flag clear, otherwise closes it
  // outside the locks; the flag stays as it is. Idempotent.
  void release();

 private:
  void release_aside();

  std::shared_ptr<SessionSlot> slot_;
  std::shared_ptr<BusySignal> busy_;
  SessionPtr session_;
  bool holds_handout_ = true;
};

// Takes the session out of the slot. When another holder has it, waits up to `timeout` for it
// to come back and fails with kSessionStillBusy after that. When the slot is empty and nobody
// holds a session, answers at once with an empty lease that still holds the hand-out, so that
// only one caller opens a fresh session. A request of `stop` ends the wait at once, with
// kSessionStillBusy while the holder keeps the session.
Result<SessionLease> take_session_wait_inner(const std::shared_ptr<SessionSlot>& slot,
                                             const std::shared_ptr<BusySignal>& busy,
                                             std::chrono::nanoseconds timeout, const std::stop_token& stop = {});

}  // namespace tolva::shell
