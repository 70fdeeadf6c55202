// The desktop session's bus, joined within a time limit. GDBus sets no limit on the handshake
// with the bus, so a bus address whose socket takes the connection but never answers (a bus
// that hangs, a stale address) would hold the caller for good; libsecret then reuses the
// connection made here.
#pragma once

#include <gio/gio.h>

#include <chrono>

namespace tolva::keystore {

// A local bus answers within milliseconds; this much is only reached when it does not answer.
inline constexpr std::chrono::milliseconds kSessionBusLimit{5000};

// A reference to the session bus (released with g_object_unref), or null with `error` set; a
// bus that does not answer within `limit` gives the G_IO_ERROR_CANCELLED error.
GDBusConnection* session_bus_within(std::chrono::milliseconds limit, GError** error);

}  // namespace tolva::keystore
