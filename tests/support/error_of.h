// The error text of a Result for comparisons in tests, or a marker that fails the comparison
// when the result succeeded, so a failed expectation prints the text rather than raw bytes.
#pragma once

#include <string>

namespace tolva::testing {

template <class R>
std::string error_of(const R& result) {
  return result.has_value() ? std::string("<no error>") : result.error();
}

}  // namespace tolva::testing
