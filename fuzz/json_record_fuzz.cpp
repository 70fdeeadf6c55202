// The strict JSON reader and the declarative record reader on arbitrary text: every JSON type,
// nesting, duplicates, positions in error texts, and a record with each kind of member.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/json_record.h"

namespace {

// The element type of Outer::items, which takes the reader through a nested record with one
// required and one optional member.
struct Inner {
  std::string name;
  std::optional<int64_t> count;
};

// The members differ in type so that each takes its own conversion. The integer widths differ too:
// 256 fits number but not small.
struct Outer {
  bool enabled = false;
  uint8_t small = 0;
  int32_t number = 0;
  double ratio = 0;
  std::string text;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::vector<Inner> items;
  nlohmann::json raw;
};

// Both readers are built on the first call and reused for every later input. Being static, they
// outlive the call, so the returned reference stays valid.
const auto& outer_reader() {
  static const auto inner = tolva::jsonio::Record<Inner>("Inner")
                                .required("name", &Inner::name)
                                .defaulted("count", &Inner::count);
  // Only enabled must be present, and number can also arrive under the name "n". The array_form
  // bounds match the one required member and the nine members in all.
  static const auto outer = tolva::jsonio::Record<Outer>("Outer")
                                .required("enabled", &Outer::enabled)
                                .defaulted("small", &Outer::small)
                                .defaulted({"number", "n"}, &Outer::number)
                                .defaulted("ratio", &Outer::ratio)
                                .defaulted("text", &Outer::text)
                                .defaulted("note", &Outer::note)
                                .defaulted("tags", &Outer::tags)
                                .defaulted("items", &Outer::items, inner)
                                .defaulted("raw", &Outer::raw)
                                .array_form(1, 9);
  return outer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input has no terminating zero and may contain zero bytes, so its length travels in the
  // view.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The conversion runs only on text that parsed, while the record reader below gets the raw text
  // either way and so meets malformed input too.
  if (auto node = tolva::jsonio::parse(text)) (void)tolva::jsonio::to_ordered_json(*node);
  (void)outer_reader().read_text(text);
  return 0;
}
