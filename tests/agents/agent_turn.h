// Runs one turn of a provider and keeps what it gave: the answer pieces, the result and the
// activity events in a short written form ("thought:…", "call:name:input", "result:ok:id").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "providers/model_provider.h"

namespace tolva::agents::testing {

struct TurnRecord {
  std::vector<std::string> pieces;
  Result<std::string> result;
  std::vector<std::string> activity;
};

std::string describe(const providers::ProviderActivity& event);

TurnRecord run_turn(const providers::ModelProvider& provider, std::string_view system = "",
                    std::string_view user = "вопрос");

}  // namespace tolva::agents::testing
