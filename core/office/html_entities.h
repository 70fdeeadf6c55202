// The named character references of HTML 4 ("laquo", "mdash", "euro" …), for converter output
// written as HTML. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace tolva::office {

// The text with every character reference replaced in one pass: the HTML names through the
// table, numeric references and the XML names through xml_unescape. Anything else stays as it is.
std::string html_unescape(std::string_view text);

}  // namespace tolva::office
