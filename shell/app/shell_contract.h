// The text that tells the model, before each turn of the window or the Telegram bridge, what
// the shell can do: the screen, the voice settings and the commands it may issue by tag. Pure
// function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tolva::shell {

// A blank text comes back unchanged. Otherwise the four contract lines with the voice and
// answer-mode values, a line feed, and the mode prompt that wraps the text.
std::string format_shell_contract_prompt(std::string_view mode, bool speak_aloud, bool brief, std::string_view text);

}  // namespace tolva::shell
