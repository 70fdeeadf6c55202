// Errors as values. Every fallible operation returns Result<T>: the value, or the exact text the
// system defines for that failure (a Russian sentence for the user, or a system error embedded
// after a colon). Nothing is thrown across a module boundary.
//
// Result is a thin class over std::expected rather than an alias so that it can carry
// [[nodiscard]]: a dropped error is a compile error under -Werror. TOLVA_TRY and
// TOLVA_TRY_ASSIGN pass an error up unchanged.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tolva {

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
  using Base = std::expected<T, std::string>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}

  // Exact matches, so that comparing a Result with another, an error or a value does not pick
  // between the base's overloads and their reversed forms.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  template <class E>
  friend bool operator==(const Result& a, const std::unexpected<E>& error) {
    return static_cast<const Base&>(a) == error;
  }
  template <class U>
  friend bool operator==(const Result& a, const U& value) {
    return static_cast<const Base&>(a) == value;
  }
};

// An operation that has no value to return on success.
using Status = Result<void>;

// Builds the error side of a Result: `return fail("модель: пустой ответ");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// The success value of a Status.
inline Status ok() { return {}; }

}  // namespace tolva

#define TOLVA_RESULT_CONCAT_INNER(a, b) a##b
#define TOLVA_RESULT_CONCAT(a, b) TOLVA_RESULT_CONCAT_INNER(a, b)

// Evaluates `expr` (a Result or Status) and returns its error from the calling function, which
// may return a Result of any type: `TOLVA_TRY(write_all(fd, bytes));`
#define TOLVA_TRY(expr)                                                          \
  do {                                                                           \
    if (auto tolva_try_result_ = (expr); !tolva_try_result_)                     \
      return ::tolva::fail(std::move(tolva_try_result_).error());                \
  } while (false)

// Evaluates `expr`, returns its error, and otherwise moves its value into the declaration
// `decl`: `TOLVA_TRY_ASSIGN(auto lock, FileLock::acquire(path));`
#define TOLVA_TRY_ASSIGN(decl, expr) \
  TOLVA_TRY_ASSIGN_IMPL(TOLVA_RESULT_CONCAT(tolva_try_value_, __LINE__), decl, expr)
#define TOLVA_TRY_ASSIGN_IMPL(tmp, decl, expr)                \
  auto tmp = (expr);                                          \
  if (!tmp) return ::tolva::fail(std::move(tmp).error());     \
  decl = std::move(*tmp)
