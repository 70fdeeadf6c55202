// The echo model: answers every turn with a fixed prefix and the start of the question, so a
// session can run without any configured model. Stateless; safe from any thread.
#pragma once

#include "providers/model_provider.h"

namespace tolva::providers {

class EchoModel final : public InstantAnswerModel {
 public:
  Result<std::string> complete(std::string_view system, std::string_view user) const override;
  bool is_echo() const override { return true; }
};

}  // namespace tolva::providers
