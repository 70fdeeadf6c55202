// Returning a turn's session.
#include "app/session_return.h"

namespace tolva::shell {

void SessionReturnGuard::release() {
  if (lease_.has_session() && active_folder_->get() != turn_folder_) {
    SessionPtr stale = lease_.take();
    stale.reset();
  }
  lease_.release();
}

}  // namespace tolva::shell
