// ResilientModelProvider: the provider a persona's turn talks to. It holds one provider per
// engine of the persona's fallback chain and, within one turn, tries them in order until one
// answers. It moves on only while nothing of the answer has been shown, announces each switch as
// a Thought, and keeps the model the provider reported (none when it reported none) and a
// FallbackReport, both of the last turn that answered or put text on screen before it failed.
// The walk runs on the caller's thread, one provider after another. A stop request (the program
// quitting) ends the walk at the failure it caused: no later engine is tried, so a quit never
// turns into another engine's answer (the offline model's canned text).
//
// Threads: operations are const and may run from several threads. Each slot has its own lock and
// no two are held at once; the activity sink runs with the activity slot's lock held. The slots
// are shared: a creator that keeps a reference (the shell keeps the report) sees every update.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/slots.h"
#include "providers/model_provider.h"

namespace tolva::engines {

struct FallbackReport {
  std::string primary;
  std::string used;
  std::optional<std::string> error;  // the first engine's error, only when fell_back
  bool fell_back = false;
  bool memory_only = false;

  bool operator==(const FallbackReport&) const = default;
};

using SharedReport = std::shared_ptr<agents::SharedCell<std::optional<FallbackReport>>>;
using SharedModelName = std::shared_ptr<agents::SharedCell<std::optional<std::string>>>;

using NamedProvider = std::pair<std::string, providers::ProviderPtr>;

inline constexpr std::string_view kNoModelsLeft = "нет доступных моделей для ответа";

class ResilientModelProvider final : public providers::ModelProvider {
 public:
  // Providers in chain order; `primary` is the chain's first engine name. Slots left null are
  // created empty. `stop` is the token the providers' own turns end at.
  ResilientModelProvider(std::vector<NamedProvider> providers, std::string primary,
                         SharedModelName observed = nullptr, SharedReport report = nullptr,
                         agents::SharedActivity activity = nullptr, std::stop_token stop = {});

  Result<std::string> complete(std::string_view system, std::string_view user) const override;
  bool is_echo() const override;
  bool is_memory_only() const override;
  std::optional<std::string> observed_model() const override;
  void set_activity_sink(providers::ActivitySink sink) const override;
  bool supports_permission_prompts() const override;
  void set_permission_handler(providers::PermissionHandler handler) const override;
  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const providers::DeltaCallback& on_delta) const override;

  const std::string& primary() const { return primary_; }
  const std::vector<NamedProvider>& providers() const { return providers_; }
  // The outcome of the last turn that answered or showed text; none before the first.
  std::optional<FallbackReport> report() const { return report_->get(); }
  const SharedReport& report_slot() const { return report_; }

 private:
  std::vector<NamedProvider> providers_;
  std::string primary_;
  SharedModelName observed_;
  SharedReport report_;
  agents::SharedActivity activity_;
  std::stop_token stop_;
};

}  // namespace tolva::engines
