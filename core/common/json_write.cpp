// The one place that calls nlohmann's dump: fixes its options (UTF-8 out, replacement of bad
// bytes) and keeps its exceptions inside.
#include "common/json_write.h"

namespace tolva::jsonio {

namespace {

template <class J>
std::string dump(const J& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    // With the replace handler only allocation can fail; an empty text is never valid JSON,
    // so a reader of it reports the fault instead of taking partial data.
    return std::string();
  }
}

}  // namespace

std::string write_compact(const nlohmann::json& value) { return dump(value, -1); }
std::string write_compact(const nlohmann::ordered_json& value) { return dump(value, -1); }
std::string write_pretty(const nlohmann::json& value) { return dump(value, 2); }
std::string write_pretty(const nlohmann::ordered_json& value) { return dump(value, 2); }

}  // namespace tolva::jsonio
