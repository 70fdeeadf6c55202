// The fallback walk over a persona's chain of providers.
#include "engines/resilient_provider.h"

#include "agents/activity.h"

namespace tolva::engines {

namespace {

template <class Slot>
std::shared_ptr<Slot> or_new(std::shared_ptr<Slot> slot) {
  return slot ? std::move(slot) : std::make_shared<Slot>();
}

}  // namespace

ResilientModelProvider::ResilientModelProvider(std::vector<NamedProvider> providers, std::string primary,
                                               SharedModelName observed, SharedReport report,
                                               agents::SharedActivity activity, std::stop_token stop)
    : providers_(std::move(providers)),
      primary_(std::move(primary)),
      observed_(or_new(std::move(observed))),
      report_(or_new(std::move(report))),
      activity_(or_new(std::move(activity))),
      stop_(std::move(stop)) {}

Result<std::string> ResilientModelProvider::complete(std::string_view system, std::string_view user) const {
  return complete_stream(system, user, [](std::string_view) {});
}

bool ResilientModelProvider::is_echo() const {
  return providers_.size() == 1 && providers_.front().second->is_echo();
}

bool ResilientModelProvider::is_memory_only() const {
  if (auto last = report_->get()) return last->memory_only;
  return providers_.size() == 1 && providers_.front().second->is_memory_only();
}

std::optional<std::string> ResilientModelProvider::observed_model() const { return observed_->get(); }

void ResilientModelProvider::set_activity_sink(providers::ActivitySink sink) const {
  activity_->set(sink);
  for (const auto& [name, provider] : providers_) provider->set_activity_sink(sink);
}

bool ResilientModelProvider::supports_permission_prompts() const {
  for (const auto& [name, provider] : providers_) {
    if (provider->supports_permission_prompts()) return true;
  }
  return false;
}

void ResilientModelProvider::set_permission_handler(providers::PermissionHandler handler) const {
  for (const auto& [name, provider] : providers_) provider->set_permission_handler(handler);
}

Result<std::string> ResilientModelProvider::complete_stream(std::string_view system, std::string_view user,
                                                            const providers::DeltaCallback& on_delta) const {
  if (providers_.empty()) return fail(std::string(kNoModelsLeft));
  std::optional<std::string> first_error;
  std::string last_error;
  for (size_t i = 0; i < providers_.size(); ++i) {
    const auto& [name, provider] = providers_[i];
    if (i > 0) agents::send_activity(*activity_, providers::Thought{"запасной маршрут: переключаюсь на " + name});
    bool shown = false;
    const providers::DeltaCallback pass_on = [&shown, &on_delta](std::string_view piece) {
      if (!piece.empty()) shown = true;
      if (on_delta) on_delta(piece);
    };
    Result<std::string> answer = provider->complete_stream(system, user, pass_on);
    const bool fell_back = i > 0;
    // The model and the report are this attempt's, the model none when it reported none: those of
    // an earlier call in the same turn (the history summary, perhaps by another engine) are not
    // this answer's.
    auto report_this_attempt = [&] {
      observed_->set(provider->observed_model());
      report_->set(FallbackReport{primary_, name, fell_back ? first_error : std::nullopt, fell_back,
                                  provider->is_memory_only()});
    };
    if (!answer) {
      // Part of this answer is on the user's screen: another engine's answer would follow it.
      // The model and the report then name the engine whose text is shown.
      if (shown) {
        report_this_attempt();
        return answer;
      }
      // After a stop request the failure is the stop's, and no engine is to answer any more.
      if (stop_.stop_requested()) return answer;
      if (!first_error) first_error = answer.error();
      last_error = answer.error();
      continue;
    }
    report_this_attempt();
    return answer;
  }
  return fail(last_error);
}

}  // namespace tolva::engines
