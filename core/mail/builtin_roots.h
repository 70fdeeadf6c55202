// The trust anchors the mail client verifies servers against: the public root certificates of
// Debian's ca-certificates, built into the program as one PEM text (generated at build time),
// so the operating system's trust store is never consulted. Read-only data.
#pragma once

#include <cstddef>
#include <string>

namespace tolva::mail {

// The certificates, one after another, as PEM text.
std::string builtin_roots_pem();
extern const std::size_t kBuiltinRootCount;

}  // namespace tolva::mail
