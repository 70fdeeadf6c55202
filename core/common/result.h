// Errors as values. Every fallible operation returns Result<T>: the value, or the exact text the
// system defines for that failure (a Russian sentence for the user, or a system error embedded
// after a colon). Nothing is thrown across a module boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tolva {

template <class T>
using Result = std::expected<T, std::string>;

// An operation that has no value to return on success.
using Status = Result<void>;

// Builds the error side of a Result: `return fail("модель: пустой ответ");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// The success value of a Status.
inline Status ok() { return {}; }

}  // namespace tolva
