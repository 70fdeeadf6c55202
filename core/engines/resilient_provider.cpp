// The fallback walk over a persona's chain of providers.
#include "providers/resilient_provider.h"

namespace tolva::providers {

namespace {

template <class T>
std::shared_ptr<GuardedValue<T>> or_new(std::shared_ptr<GuardedValue<T>> slot) {
  return slot ? std::move(slot) : std::make_shared<GuardedValue<T>>();
}

}  // namespace

ResilientModelProvider::ResilientModelProvider(std::vector<NamedProvider> providers, std::string primary,
                                               SharedModelName observed, SharedReport report,
                                               SharedSink activity)
    : providers_(std::move(providers)),
      primary_(std::move(primary)),
      observed_(or_new(std::move(observed))),
      report_(or_new(std::move(report))),
      activity_(or_new(std::move(activity))) {}

Result<std::string> ResilientModelProvider::complete(std::string_view system, std::string_view user) const {
  return complete_stream(system, user, [](std::string_view) {});
}

bool ResilientModelProvider::is_echo() const {
  return providers_.size() == 1 && providers_.front().second->is_echo();
}

bool ResilientModelProvider::is_memory_only() const {
  if (auto last = report_->load()) return last->memory_only;
  return providers_.size() == 1 && providers_.front().second->is_memory_only();
}

std::optional<std::string> ResilientModelProvider::observed_model() const { return observed_->load(); }

void ResilientModelProvider::set_activity_sink(ActivitySink sink) const {
  activity_->store(sink ? std::optional<ActivitySink>(sink) : std::nullopt);
  for (const auto& [name, provider] : providers_) provider->set_activity_sink(sink);
}

bool ResilientModelProvider::supports_permission_prompts() const {
  for (const auto& [name, provider] : providers_) {
    if (provider->supports_permission_prompts()) return true;
  }
  return false;
}

void ResilientModelProvider::set_permission_handler(PermissionHandler handler) const {
  for (const auto& [name, provider] : providers_) provider->set_permission_handler(handler);
}

void ResilientModelProvider::announce_switch(const std::string& name) const {
  // The sink runs under the slot's lock, so a sink being replaced is never called after it left.
  activity_->with([&name](const std::optional<ActivitySink>& sink) {
    if (sink && *sink && **sink) (**sink)(Thought{"запасной маршрут: переключаюсь на " + name});
  });
}

Result<std::string> ResilientModelProvider::complete_stream(std::string_view system, std::string_view user,
                                                            const DeltaCallback& on_delta) const {
  if (providers_.empty()) return fail(std::string(kNoModelsLeft));
  std::optional<std::string> first_error;
  std::string last_error;
  for (size_t i = 0; i < providers_.size(); ++i) {
    const auto& [name, provider] = providers_[i];
    if (i > 0) announce_switch(name);
    bool shown = false;
    const DeltaCallback pass_on = [&shown, &on_delta](std::string_view piece) {
      if (!piece.empty()) shown = true;
      if (on_delta) on_delta(piece);
    };
    Result<std::string> answer = provider->complete_stream(system, user, pass_on);
    if (!answer) {
      // Part of this answer is on the user's screen: another engine's answer would follow it.
      if (shown) return answer;
      if (!first_error) first_error = answer.error();
      last_error = answer.error();
      continue;
    }
    if (auto model = provider->observed_model()) observed_->store(std::move(model));
    const bool fell_back = i > 0;
    report_->store(FallbackReport{primary_, name, fell_back ? first_error : std::nullopt, fell_back,
                                  provider->is_memory_only()});
    return answer;
  }
  return fail(last_error);
}

}  // namespace tolva::providers
