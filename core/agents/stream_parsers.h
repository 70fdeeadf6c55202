// Parsers of the agents' output lines: each turns one line into answer pieces (passed to the
// caller's callback and appended to the turn's answer buffer), the model the agent reports, and
// the failures that end the turn. They keep no state between lines; run on the reading thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "providers/model_provider.h"
#include "providers/observed_model.h"

namespace tolva::agents {

// Claude Code CLI "stream-json" output.
Status parse_claude_stream_line_with_model(std::string_view line,
                                           const providers::DeltaCallback& on_delta,
                                           std::string& answer,
                                           providers::ObservedModelSlot* model);
// Codex CLI JSON event lines.
Status parse_codex_json_line_with_model(std::string_view line,
                                        const providers::DeltaCallback& on_delta,
                                        std::string& answer, providers::ObservedModelSlot* model);
// Antigravity CLI output: JSON events mixed with plain answer text.
Status parse_agy_stream_line_with_model(std::string_view line,
                                        const providers::DeltaCallback& on_delta,
                                        std::string& answer, providers::ObservedModelSlot* model);

// Calls the callback with the piece and appends it to the answer.
void emit_piece(std::string_view piece, const providers::DeltaCallback& on_delta,
                std::string& answer);
// As emit_piece, with a "\n" emitted first when the answer is not empty.
void emit_separated(std::string_view piece, const providers::DeltaCallback& on_delta,
                    std::string& answer);

}  // namespace tolva::agents
