// Error texts shared by every Record<T>: type and value mismatches, integer ranges, the list
// of expected keys.
#include "common/json_record.h"

namespace tolva::jsonio::detail {

Outcome invalid_type(const Node& node, std::string_view expected) {
  // A container is named where it opens; a scalar where its last character stands.
  const bool container = node.kind == Kind::array || node.kind == Kind::object;
  return Fault{"invalid type: " + describe(node) + ", expected " + std::string(expected),
               container ? node.begin : node.end};
}

Outcome invalid_value(const Node& node, std::string_view expected) {
  return Fault{"invalid value: " + describe(node) + ", expected " + std::string(expected), node.end};
}

Outcome read_signed(const Node& node, int64_t lo, int64_t hi, std::string_view name, int64_t& out) {
  if (node.kind != Kind::integer) return invalid_type(node, name);
  if (node.negative) {
    if (node.sint < lo) return invalid_value(node, name);
    out = node.sint;
    return std::nullopt;
  }
  if (node.uint > static_cast<uint64_t>(hi)) return invalid_value(node, name);
  out = static_cast<int64_t>(node.uint);
  return std::nullopt;
}

Outcome read_unsigned(const Node& node, uint64_t hi, std::string_view name, uint64_t& out) {
  if (node.kind != Kind::integer) return invalid_type(node, name);
  if (node.negative || node.uint > hi) return invalid_value(node, name);
  out = node.uint;
  return std::nullopt;
}

std::string expected_list(const std::vector<std::string>& names) {
  switch (names.size()) {
    case 0: return "there are no fields";
    case 1: return "expected `" + names[0] + "`";
    case 2: return "expected `" + names[0] + "` or `" + names[1] + "`";
    default: {
      std::string out = "expected one of ";
      for (size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += ", ";
        out += "`" + names[k] + "`";
      }
      return out;
    }
  }
}

std::string element_count(size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

std::string finish(const Fault& fault, Positions positions) {
  if (positions == Positions::omit) return fault.message;
  return with_position(fault.message, fault.pos);
}

}  // namespace tolva::jsonio::detail
