#include "keystore/session_bus.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolva::keystore {

GDBusConnection* session_bus_within(std::chrono::milliseconds limit, GError** error) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  // Cancelling is safe from any thread; the handshake's reads give up at once when it comes.
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, limit, [&] { return done; })) g_cancellable_cancel(cancellable);
  });
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  g_object_unref(cancellable);
  return bus;
}

}  // namespace tolva::keystore
