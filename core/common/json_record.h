// Declarative strict record reader and writer. A `Record<T>` names a C++ struct ("struct X" in
// its error texts) and binds its fields, in declaration order, to member pointers; reading fills a
// value-initialised T, so fields read as defaulted keep the struct's own member initialisers, and
// writing gives every field under its main key in that same order, so a record's field list and
// order exist once.
//
//   static const auto reader = jsonio::Record<Req>("Req")
//       .required("enabled", &Req::enabled)
//       .defaulted({"api_base", "apiBase"}, &Req::api_base)
//       .array_form(1, 2);
//   Result<Req> req = reader.read_text(text);
//   nlohmann::ordered_json written = reader.write(*req);
//
// Written values: a string, a boolean or a number as such, an absent std::optional as null (left
// out for a `sparse` field), a std::vector as an array, a nested record through its own Record;
// `written` adds a field whose value the caller computes (reading leaves it to the caller).
// Member types map to JSON types: std::string (a string), bool (a boolean), the integer types
// (exact integers within the type's range; a literal written as a float is refused), double (any
// number), std::optional<U> (null reads as absent), std::vector<U> (a sequence), nlohmann::json
// (any value, raw), nested records (pass their Record as the third argument), and any type read
// and written by a Codec of the caller (also the third argument). Error texts
// are those of the common strict Rust deserializer: "missing field `x`", "duplicate field `x`",
// "unknown field `x`, expected `a` or `b`", "invalid type: null, expected a string",
// "invalid value: integer `300`, expected u8", "invalid length 3, expected struct X with 8
// elements"; read from text they end with " at line L column C". A built Record is immutable and
// may be used from any number of threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/result.h"

namespace tolva::jsonio {

// A field's JSON keys: the main key first, then alternative spellings.
struct Keys {
  std::vector<std::string> names;
  Keys(const char* key) : names{key} {}  // NOLINT: one key reads naturally as a plain string
  Keys(std::string key) : names{std::move(key)} {}  // NOLINT
  Keys(std::initializer_list<const char*> keys) : names(keys.begin(), keys.end()) {}
};

// Whether error texts carry the position of the fault (trees parsed from text have one).
enum class Positions { omit, include };

// How an array of the wrong length is described: by the accepted bounds ("with at least 5
// elements"), or by the number of fields whatever the bounds ("with 6 elements").
enum class LengthWording { bounds, field_count };

namespace detail {

struct Fault {
  std::string message;
  Pos pos;
};
using Outcome = std::optional<Fault>;

Outcome invalid_type(const Node& node, std::string_view expected);
Outcome invalid_value(const Node& node, std::string_view expected);
std::string expected_list(const std::vector<std::string>& names);
std::string element_count(size_t n);
std::string finish(const Fault& fault, Positions positions);

// Reads an integer within [lo, hi]; `name` is the type's short name (u8, i64, …).
Outcome read_signed(const Node& node, int64_t lo, int64_t hi, std::string_view name, int64_t& out);
Outcome read_unsigned(const Node& node, uint64_t hi, std::string_view name, uint64_t& out);

template <class M>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};
template <class M>
struct is_vector : std::false_type {};
template <class U, class A>
struct is_vector<std::vector<U, A>> : std::true_type {};

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    else if constexpr (sizeof(I) == 2) return "u16";
    else if constexpr (sizeof(I) == 4) return "u32";
    else return "u64";
  }
}

// Reads one value of a plain member type (no nested record).
template <class M>
Outcome read_value(const Node& node, M& out) {
  if constexpr (std::is_same_v<M, bool>) {
    if (node.kind != Kind::boolean) return invalid_type(node, "a boolean");
    out = node.boolean;
    return std::nullopt;
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (node.kind != Kind::string) return invalid_type(node, "a string");
    out = node.text;
    return std::nullopt;
  } else if constexpr (std::is_integral_v<M>) {
    if constexpr (std::is_signed_v<M>) {
      int64_t v = 0;
      if (auto f = read_signed(node, std::numeric_limits<M>::min(), std::numeric_limits<M>::max(),
                               integer_name<M>(), v)) {
        return f;
      }
      out = static_cast<M>(v);
    } else {
      uint64_t v = 0;
      if (auto f = read_unsigned(node, std::numeric_limits<M>::max(), integer_name<M>(), v)) return f;
      out = static_cast<M>(v);
    }
    return std::nullopt;
  } else if constexpr (std::is_same_v<M, double>) {
    if (node.kind == Kind::floating) {
      out = node.number;
    } else if (node.kind == Kind::integer) {
      out = node.negative ? static_cast<double>(node.sint) : static_cast<double>(node.uint);
    } else {
      return invalid_type(node, "f64");
    }
    return std::nullopt;
  } else if constexpr (std::is_same_v<M, nlohmann::json>) {
    out = to_json(node);
    return std::nullopt;
  } else if constexpr (std::is_same_v<M, nlohmann::ordered_json>) {
    out = to_ordered_json(node);
    return std::nullopt;
  } else if constexpr (is_optional<M>::value) {
    if (node.kind == Kind::null) {
      out.reset();
      return std::nullopt;
    }
    typename M::value_type inner{};
    if (auto f = read_value(node, inner)) return f;
    out = std::move(inner);
    return std::nullopt;
  } else if constexpr (is_vector<M>::value) {
    if (node.kind != Kind::array) return invalid_type(node, "a sequence");
    M items;
    items.reserve(node.items.size());
    for (const Node& item : node.items) {
      typename M::value_type v{};
      if (auto f = read_value(item, v)) return f;
      items.push_back(std::move(v));
    }
    out = std::move(items);
    return std::nullopt;
  } else {
    static_assert(sizeof(M) == 0, "this member type has no JSON reading; pass a Record for it");
  }
}

// Writes one value of a plain member type (no nested record).
template <class M>
nlohmann::ordered_json write_value(const M& value) {
  if constexpr (std::is_same_v<M, nlohmann::ordered_json>) {
    return value;
  } else if constexpr (std::is_same_v<M, nlohmann::json>) {
    return nlohmann::ordered_json(value);
  } else if constexpr (is_optional<M>::value) {
    return value ? write_value(*value) : nlohmann::ordered_json(nullptr);
  } else if constexpr (is_vector<M>::value) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : value) items.push_back(write_value(item));
    return items;
  } else {
    return nlohmann::ordered_json(value);
  }
}

}  // namespace detail

// What a Codec's reader answers: nothing, or the fault's message and place.
using Fault = detail::Fault;
using Outcome = detail::Outcome;
using detail::invalid_type;
using detail::invalid_value;

// A member read and written by functions of the caller (an enumeration written as a string, a
// variant chosen by a tag); reading fills the member or answers the fault.
template <class M>
struct Codec {
  std::function<Outcome(const Node&, M&)> read;
  std::function<nlohmann::ordered_json(const M&)> write;
};

template <class T>
class Record {
 public:
  explicit Record(std::string name) : name_(std::move(name)) {}

  // A field that must be present.
  template <class M>
  Record& required(Keys keys, M T::*member) {
    return add(std::move(keys), true, plain(member));
  }
  // A field that keeps the struct's initial value when absent.
  template <class M>
  Record& defaulted(Keys keys, M T::*member) {
    return add(std::move(keys), false, plain(member));
  }
  // Nested records: the member is U, std::optional<U> or std::vector<U> for a Record<U>.
  template <class M, class U>
  Record& required(Keys keys, M T::*member, const Record<U>& nested) {
    return add(std::move(keys), true, with_record(member, nested));
  }
  template <class M, class U>
  Record& defaulted(Keys keys, M T::*member, const Record<U>& nested) {
    return add(std::move(keys), false, with_record(member, nested));
  }

  // Members read and written through a Codec.
  template <class M>
  Record& required(Keys keys, M T::*member, const Codec<M>& codec) {
    return add(std::move(keys), true, with_codec(member, codec));
  }
  template <class M>
  Record& defaulted(Keys keys, M T::*member, const Codec<M>& codec) {
    return add(std::move(keys), false, with_codec(member, codec));
  }

  // A std::optional field that keeps its initial value when absent and is left out of the
  // written record while it holds no value, so records that never carry it are written as before.
  template <class M>
  Record& sparse(Keys keys, std::optional<M> T::*member) {
    add(std::move(keys), false, plain(member));
    fields_.back().omit_null = true;
    return *this;
  }

  // A field that is written with the value `value` computes and that reading leaves to the
  // caller: its key counts as declared, its value is not read.
  Record& written(Keys keys, std::function<nlohmann::ordered_json(const T&)> value) {
    Field field{std::move(keys.names), false, [](const Node&, T&) { return detail::Outcome(); }, nullptr, false};
    field.write = [value = std::move(value)](const T& in) { return value(in); };
    fields_.push_back(std::move(field));
    return *this;
  }

  // Keys outside the declared ones fail with "unknown field" (they are ignored otherwise).
  Record& refuse_unknown() {
    refuse_unknown_ = true;
    return *this;
  }
  // Also accepts a JSON array of `min`..`max` values in field order; elements past the end of a
  // shorter array take their defaults.
  Record& array_form(size_t min, size_t max, LengthWording wording = LengthWording::bounds) {
    array_min_ = min;
    array_max_ = max;
    accepts_array_ = true;
    length_wording_ = wording;
    return *this;
  }

  const std::string& name() const { return name_; }

  // Reads exactly one record from JSON text; errors carry the line and column.
  Result<T> read_text(std::string_view text) const {
    TOLVA_TRY_ASSIGN(auto tree, parse(text));
    return read_node(tree, Positions::include);
  }
  Result<T> read_node(const Node& node, Positions positions = Positions::omit) const {
    T out{};
    if (auto f = decode(node, out)) return fail(detail::finish(*f, positions));
    return out;
  }
  Result<T> read_json(const nlohmann::json& value) const {
    TOLVA_TRY_ASSIGN(auto tree, from_json(value));
    return read_node(tree, Positions::omit);
  }

  // Reads a JSON array of records; the first fault refuses the whole list.
  Result<std::vector<T>> read_list_node(const Node& node, Positions positions = Positions::omit) const {
    if (node.kind != Kind::array) return fail(detail::finish(*detail::invalid_type(node, "a sequence"), positions));
    std::vector<T> items;
    items.reserve(node.items.size());
    for (const Node& item : node.items) {
      T out{};
      if (auto f = decode(item, out)) return fail(detail::finish(*f, positions));
      items.push_back(std::move(out));
    }
    return items;
  }
  Result<std::vector<T>> read_list_json(const nlohmann::json& value) const {
    TOLVA_TRY_ASSIGN(auto tree, from_json(value));
    return read_list_node(tree, Positions::omit);
  }

  // The record as JSON: every field under its main key, in the order declared.
  nlohmann::ordered_json write(const T& value) const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const Field& field : fields_) {
      nlohmann::ordered_json written = field.write(value);
      if (field.omit_null && written.is_null()) continue;
      out[field.keys.front()] = std::move(written);
    }
    return out;
  }
  // A list of records as a JSON array.
  nlohmann::ordered_json write_list(const std::vector<T>& values) const {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const T& value : values) out.push_back(write(value));
    return out;
  }

  // Decodes into `out`, which starts value-initialised. Used for nested records.
  detail::Outcome decode(const Node& node, T& out) const {
    if (node.kind == Kind::object) return decode_object(node, out);
    if (node.kind == Kind::array && accepts_array_) return decode_array(node, out);
    return detail::invalid_type(node, "struct " + name_);
  }

 private:
  using Reader = std::function<detail::Outcome(const Node&, T&)>;
  using Writer = std::function<nlohmann::ordered_json(const T&)>;
  struct Field {
    std::vector<std::string> keys;
    bool required;
    Reader read;
    Writer write;
    bool omit_null = false;
  };
  struct Binding {
    Reader read;
    Writer write;
  };

  template <class M>
  static Binding plain(M T::*member) {
    return {[member](const Node& node, T& out) { return detail::read_value(node, out.*member); },
            [member](const T& in) { return detail::write_value(in.*member); }};
  }

  template <class M>
  static Binding with_codec(M T::*member, const Codec<M>& codec) {
    return {[member, read = codec.read](const Node& node, T& out) { return read(node, out.*member); },
            [member, write = codec.write](const T& in) { return write(in.*member); }};
  }

  template <class M, class U>
  static Binding with_record(M T::*member, const Record<U>& nested) {
    return {record_reader(member, nested), record_writer(member, nested)};
  }

  template <class M, class U>
  static Writer record_writer(M T::*member, const Record<U>& nested) {
    return [member, nested](const T& in) -> nlohmann::ordered_json {
      const M& value = in.*member;
      if constexpr (std::is_same_v<M, U>) {
        return nested.write(value);
      } else if constexpr (std::is_same_v<M, std::optional<U>>) {
        return value ? nested.write(*value) : nlohmann::ordered_json(nullptr);
      } else {
        return nested.write_list(value);
      }
    };
  }

  template <class M, class U>
  static Reader record_reader(M T::*member, const Record<U>& nested) {
    return [member, nested](const Node& node, T& out) -> detail::Outcome {
      M& target = out.*member;
      if constexpr (std::is_same_v<M, U>) {
        M value{};
        if (auto f = nested.decode(node, value)) return f;
        target = std::move(value);
      } else if constexpr (std::is_same_v<M, std::optional<U>>) {
        if (node.kind == Kind::null) {
          target.reset();
          return std::nullopt;
        }
        U value{};
        if (auto f = nested.decode(node, value)) return f;
        target = std::move(value);
      } else if constexpr (std::is_same_v<M, std::vector<U>>) {
        if (node.kind != Kind::array) return detail::invalid_type(node, "a sequence");
        M items;
        for (const Node& item : node.items) {
          U value{};
          if (auto f = nested.decode(item, value)) return f;
          items.push_back(std::move(value));
        }
        target = std::move(items);
      } else {
        static_assert(sizeof(M) == 0, "a nested record binds to U, std::optional<U> or std::vector<U>");
      }
      return std::nullopt;
    };
  }

  Record& add(Keys keys, bool required, Binding binding) {
    fields_.push_back(
        Field{std::move(keys.names), required, std::move(binding.read), std::move(binding.write), false});
    return *this;
  }

  int field_index(std::string_view key) const {
    for (size_t f = 0; f < fields_.size(); ++f) {
      for (const std::string& k : fields_[f].keys) {
        if (k == key) return static_cast<int>(f);
      }
    }
    return -1;
  }

  detail::Outcome decode_object(const Node& node, T& out) const {
    std::vector<bool> seen(fields_.size(), false);
    for (size_t m = 0; m < node.items.size(); ++m) {
      const Key& key = node.keys[m];
      const int f = field_index(key.text);
      if (f < 0) {
        if (!refuse_unknown_) continue;
        std::vector<std::string> main_keys;
        for (const Field& field : fields_) main_keys.push_back(field.keys.front());
        return detail::Fault{"unknown field `" + key.text + "`, " + detail::expected_list(main_keys), key.end};
      }
      if (seen[static_cast<size_t>(f)]) {
        return detail::Fault{"duplicate field `" + fields_[static_cast<size_t>(f)].keys.front() + "`", key.end};
      }
      seen[static_cast<size_t>(f)] = true;
      if (auto fault = fields_[static_cast<size_t>(f)].read(node.items[m], out)) return fault;
    }
    for (size_t f = 0; f < fields_.size(); ++f) {
      if (fields_[f].required && !seen[f]) {
        return detail::Fault{"missing field `" + fields_[f].keys.front() + "`", node.end};
      }
    }
    return std::nullopt;
  }

  detail::Outcome decode_array(const Node& node, T& out) const {
    const size_t n = node.items.size();
    const size_t usable = std::min(n, fields_.size());
    for (size_t f = 0; f < usable; ++f) {
      if (auto fault = fields_[f].read(node.items[f], out)) return fault;
    }
    if (n < array_min_ || n > array_max_) {
      std::string expected = "struct " + name_ + " with ";
      if (length_wording_ == LengthWording::field_count) {
        expected += detail::element_count(fields_.size());
      } else if (array_min_ == array_max_) {
        expected += detail::element_count(array_max_);
      } else if (n < array_min_) {
        expected += "at least " + detail::element_count(array_min_);
      } else {
        expected += "at most " + detail::element_count(array_max_);
      }
      return detail::Fault{"invalid length " + std::to_string(n) + ", expected " + expected, node.end};
    }
    for (size_t f = usable; f < fields_.size(); ++f) {
      if (fields_[f].required) {
        return detail::Fault{"missing field `" + fields_[f].keys.front() + "`", node.end};
      }
    }
    return std::nullopt;
  }

  std::string name_;
  std::vector<Field> fields_;
  bool refuse_unknown_ = false;
  bool accepts_array_ = false;
  LengthWording length_wording_ = LengthWording::bounds;
  size_t array_min_ = 0;
  size_t array_max_ = 0;
};

}  // namespace tolva::jsonio
