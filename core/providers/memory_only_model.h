// The offline model: answers from the persona's memory alone, without any language model. The
// session has already recalled memory and summaries into the prompt's sections; this model reads
// them back out and presents them. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "providers/model_provider.h"

namespace tolva::providers {

class MemoryOnlyModel final : public InstantAnswerModel {
 public:
  Result<std::string> complete(std::string_view system, std::string_view user) const override;
  bool is_echo() const override { return true; }
  bool is_memory_only() const override { return true; }
  std::optional<std::string> observed_model() const override { return "memory-only"; }
};

// The "- " items of the section that starts at the line `header`, up to the next section.
std::vector<std::string> extract_section_bullets(std::string_view text, std::string_view header);

}  // namespace tolva::providers
