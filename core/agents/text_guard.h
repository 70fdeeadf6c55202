// Guards for text that an agent supplies and a person then reads (permission prompts): invisible
// and controlling code points are made visible as "[U+XXXX]" so a prompt cannot hide or reorder
// what it asks for. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolva::agents {

// Tab and line feed stay; C0 and C1 controls, bidi overrides, zero-width and other format
// characters become "[U+" + at least four upper-case hex digits + "]". Invalid UTF-8 is read
// lossily (U+FFFD).
std::string sanitize_control_chars(std::string_view text);

// sanitize_control_chars, then cut to `max_chars` characters followed by "…" when longer.
std::string cap_meta_field(std::string_view text, size_t max_chars);

}  // namespace tolva::agents
