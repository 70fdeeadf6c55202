// Session hand-out: take with a bounded wait, return in one step.
#include "app/turn_guard.h"

namespace tolva::shell {

namespace {

SessionTab tab_of(const session::Session& session) { return SessionTab{session.session_ref, session.topic_no}; }

}  // namespace

SessionLease::SessionLease(std::shared_ptr<SessionSlot> slot, std::shared_ptr<BusySignal> busy, SessionPtr session)
    : slot_(std::move(slot)), busy_(std::move(busy)), session_(std::move(session)) {}

SessionLease SessionLease::opened_aside(std::shared_ptr<SessionSlot> slot, std::shared_ptr<BusySignal> busy,
                                       SessionPtr session) {
  SessionLease lease(std::move(slot), std::move(busy), std::move(session));
  lease.holds_handout_ = false;
  return lease;
}

void SessionLease::put(SessionPtr session) {
  SessionPtr old = std::move(session_);
  session_ = std::move(session);
}

void SessionLease::release_aside() {
  auto busy = std::move(busy_);
  auto slot = std::move(slot_);
  SessionPtr surplus = std::move(session_);
  {
    std::lock_guard busy_lock(busy->mutex);
    if (!busy->busy && surplus) {
      std::lock_guard slot_lock(slot->mutex);
      if (!slot->session) slot->session = std::move(surplus);
    }
  }
  surplus.reset();  // closed outside the locks (closing seals the vault)
}

void SessionLease::release() {
  if (!busy_) return;  // released already, or moved from
  if (!holds_handout_) return release_aside();
  auto busy = std::move(busy_);
  auto slot = std::move(slot_);
  SessionPtr surplus;
  {
    std::unique_lock busy_lock(busy->mutex);
    {
      std::lock_guard slot_lock(slot->mutex);
      if (session_ && !slot->session) {
        slot->session = std::move(session_);
      } else {
        surplus = std::move(session_);
      }
    }
    if (!surplus) {
      busy->busy = false;
      busy_lock.unlock();
      busy->changed.notify_all();
      return;
    }
  }
  // A second session must be gone before anyone may take the slot's: close it while the flag
  // still keeps the others waiting, but outside the locks (closing seals the vault).
  surplus.reset();
  {
    std::lock_guard busy_lock(busy->mutex);
    busy->busy = false;
  }
  busy->changed.notify_all();
}

SessionTab peek_tab(SessionSlot& slot, EmptySlotTab empty) {
  std::lock_guard lock(slot.mutex);
  if (slot.session) return tab_of(*slot.session);
  return empty == EmptySlotTab::last_lent ? slot.lent_tab : SessionTab{};
}

Result<SessionLease> take_session_wait_inner(const std::shared_ptr<SessionSlot>& slot,
                                             const std::shared_ptr<BusySignal>& busy,
                                             std::chrono::nanoseconds timeout, const std::stop_token& stop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Taken before the lock: a stop asked already runs the wake here and now.
  std::stop_callback wake_at_stop(stop, [&busy] {
    std::lock_guard lock(busy->mutex);
    busy->changed.notify_all();
  });
  std::unique_lock busy_lock(busy->mutex);
  while (true) {
    SessionPtr taken;
    {
      std::lock_guard slot_lock(slot->mutex);
      taken = std::move(slot->session);
      if (taken) slot->lent_tab = tab_of(*taken);
    }
    if (taken || !busy->busy) {
      busy->busy = true;
      return SessionLease(slot, busy, std::move(taken));
    }
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) {
      return fail(std::string(kSessionStillBusy));
    }
    busy->changed.wait_until(busy_lock, deadline);
  }
}

}  // namespace tolva::shell
