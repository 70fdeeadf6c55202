// Giving a turn's session back when the turn ends, whatever way it ends. When the user switched
// persona meanwhile, the session belongs to a folder that is no longer active and is closed
// instead (while the hand-out is still held, so nobody takes a half-closed session); the slot
// keeps what the switch put there. Owned by the turn's thread.
#pragma once

#include <filesystem>
#include <memory>

#include "app/shell_state.h"

namespace tolva::shell {

class SessionReturnGuard {
 public:
  SessionReturnGuard(SessionLease lease, std::filesystem::path turn_folder,
                     std::shared_ptr<Guarded<std::filesystem::path>> active_folder)
      : lease_(std::move(lease)), turn_folder_(std::move(turn_folder)), active_folder_(std::move(active_folder)) {}
  SessionReturnGuard(const SessionReturnGuard&) = delete;
  SessionReturnGuard& operator=(const SessionReturnGuard&) = delete;
  ~SessionReturnGuard() { release(); }

  session::Session& session() { return *lease_.get(); }

  // Idempotent.
  void release();

 private:
  SessionLease lease_;
  std::filesystem::path turn_folder_;
  std::shared_ptr<Guarded<std::filesystem::path>> active_folder_;
};

}  // namespace tolva::shell
