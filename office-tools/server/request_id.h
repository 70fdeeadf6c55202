// The id of a JSON-RPC request as its client wrote it. The JSON reader turns a number that does
// not fit a 64-bit integer into a double (12345678901234567890123 would go back as
// 1.2345678901234568e+22), but a reply must carry the id exactly as received: the text of a
// numeric id is taken from the request line and written into the reply in place of the
// reader's value. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::office_tools {

// The text of the number that the last top-level "id" member of a request object holds; none
// when that member is not a number (or the line is not an object). `line` is valid JSON.
std::optional<std::string> numeric_id_text(std::string_view line);

// The compact reply with the value of its top-level "id" member replaced by `id_text`.
std::string with_id_text(std::string reply, std::string_view id_text);

}  // namespace tolva::office_tools
