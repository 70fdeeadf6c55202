// One line of a chat completions event stream ("data: {…}" with the answer's next piece in
// choices[0].delta.content, "data: [DONE]" at the end). Lines of other kinds, or whose event is
// not the expected JSON, mean nothing. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tolva::providers {

struct SseLine {
  enum Kind { kNothing, kPiece, kEnd } kind = kNothing;
  std::string piece;
};

SseLine parse_sse_line(std::string_view line);

}  // namespace tolva::providers
