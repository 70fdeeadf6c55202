// The fallback walk of ResilientModelProvider over scripted providers.
#include <gtest/gtest.h>

#include <atomic>

#include "providers/echo_model.h"
#include "providers/memory_only_model.h"
#include "engines/resilient_provider.h"

namespace tolva::engines {
namespace {

using providers::ActivitySink;
using providers::DeltaCallback;
using providers::EchoModel;
using providers::MemoryOnlyModel;
using providers::ModelProvider;
using providers::PermissionHandler;
using providers::PermissionPrompt;
using providers::ProviderActivity;
using providers::Thought;

// Streams its pieces, then answers or fails as scripted; counts its calls.
struct Script {
  // Sent one by one before the error is looked at, so a script holding both pieces and an error
  // plays an engine that breaks off midway.
  std::vector<std::string> pieces;
  std::optional<std::string> error;  // none: answers with the joined pieces
  // Returned by observed_model() at any time, before a call and after a failed one too. It is up
  // to the walk to take it from the engine that answered.
  std::optional<std::string> observed;
  bool memory_only = false;
  bool permissions = false;
};

// The counter is shared because the provider itself moves into the ResilientModelProvider: the
// test keeps the other reference and reads the calls from there.
class ScriptedProvider final : public ModelProvider {
 public:
  explicit ScriptedProvider(Script script, std::shared_ptr<std::atomic<int>> calls)
      : script_(std::move(script)), calls_(std::move(calls)) {}

  // Goes through complete_stream with a callback that drops the pieces, so a plain call is counted
  // and fails just as a streamed one does.
  Result<std::string> complete(std::string_view s, std::string_view u) const override {
    return complete_stream(s, u, [](std::string_view) {});
  }
  bool is_echo() const override { return false; }
  bool is_memory_only() const override { return script_.memory_only; }
  std::optional<std::string> observed_model() const override { return script_.observed; }
  void set_activity_sink(ActivitySink sink) const override { sink_ = std::move(sink); }
  bool supports_permission_prompts() const override { return script_.permissions; }
  void set_permission_handler(PermissionHandler handler) const override { handler_ = std::move(handler); }
  Result<std::string> complete_stream(std::string_view, std::string_view,
                                      const DeltaCallback& on_delta) const override {
    // Counted before anything can fail, so a call count means attempts, not answers.
    ++*calls_;
    std::string answer;
    for (const auto& piece : script_.pieces) {
      on_delta(piece);
      answer += piece;
    }
    // Comes after the loop: the pieces have already reached the caller, and the joined text is
    // dropped in favour of the error.
    if (script_.error) return fail(*script_.error);
    return answer;
  }

  Script script_;
  std::shared_ptr<std::atomic<int>> calls_;
  // The setters are const in the ModelProvider interface, so what they store has to be mutable.
  // The delegation test reads both fields directly.
  mutable ActivitySink sink_;
  mutable PermissionHandler handler_;
};

struct Chain {
  std::vector<std::shared_ptr<std::atomic<int>>> calls;
  // Borrowed pointers into the list that provider owns. They stay valid only as long as provider
  // does.
  std::vector<const ScriptedProvider*> raw;
  std::unique_ptr<ResilientModelProvider> provider;
  std::vector<std::string> thoughts;
  std::vector<std::string> pieces;

  // Pieces add up over turns, those of failed attempts included. A test that runs a second turn
  // must clear what it wants to count afresh.
  Result<std::string> turn() {
    return provider->complete_stream("sys", "user", [this](std::string_view p) { pieces.emplace_back(p); });
  }
  std::vector<int> call_counts() const {
    std::vector<int> counts;
    for (const auto& c : calls) counts.push_back(*c);
    return counts;
  }
};

// Providers named "a", "b", "c", … with a sink that records Thought texts.
Chain make_chain(const std::vector<Script>& scripts, std::stop_token stop = {}) {
  Chain chain;
  std::vector<NamedProvider> list;
  for (size_t i = 0; i < scripts.size(); ++i) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto provider = std::make_unique<ScriptedProvider>(scripts[i], calls);
    chain.raw.push_back(provider.get());
    chain.calls.push_back(calls);
    // The name comes from the position: index 0 is "a", index 2 is "c". The expected reports and
    // switch texts below rely on this, and "a" is also the name handed over as the primary.
    list.emplace_back(std::string(1, char('a' + i)), std::move(provider));
  }
  // The slots are null here, yet the tests still read report() from such a chain: without shared
  // slots the provider answers for its own turns alone.
  chain.provider = std::make_unique<ResilientModelProvider>(std::move(list), "a", nullptr, nullptr, nullptr, stop);
  auto* thoughts = &chain.thoughts;
  chain.provider->set_activity_sink(std::make_shared<const std::function<void(const ProviderActivity&)>>(
      [thoughts](const ProviderActivity& event) {
        // Other kinds of activity are dropped, so the list holds just the texts of Thought events,
        // in the order they came.
        if (const auto* t = std::get_if<Thought>(&event)) thoughts->push_back(t->text);
      }));
  return chain;
}

// The exact text of the Thought expected at each step to a next engine. It names the engine being
// tried, not the one that failed.
std::string switch_to(std::string_view name) { return "запасной маршрут: переключаюсь на " + std::string(name); }

TEST(ResilientProvider, WalksTheChainUntilOneAnswers) {
  struct Case {
    std::string name;
    std::vector<Script> scripts;
    Result<std::string> result;
    // One count per script, in chain order. A 0 proves the walk ended before that engine.
    std::vector<int> calls;
    std::vector<std::string> thoughts;
    // In order: the chosen engine, the engine whose text was shown, the first error, whether the
    // walk left the chosen engine, and whether the answer came from memory only. None means no
    // engine showed any text.
    std::optional<FallbackReport> report;
  };
  const std::vector<Case> cases = {
      {"primary answers",
       {{{"при", "вет"}}, {{"unused"}}},
       std::string("привет"),
       {1, 0},
       {},
       FallbackReport{"a", "a", std::nullopt, false, false}},
      {"primary fails, second answers",
       {{{}, "E0"}, {{"ok"}}},
       std::string("ok"),
       {1, 1},
       {switch_to("b")},
       FallbackReport{"a", "b", "E0", true, false}},
      {"first error is reported, not the last",
       {{{}, "E0"}, {{}, "E1"}, {{"ok"}, std::nullopt, std::nullopt, true}},
       std::string("ok"),
       {1, 1, 1},
       {switch_to("b"), switch_to("c")},
       FallbackReport{"a", "c", "E0", true, true}},
      {"all fail: the last error, no report",
       {{{}, "E0"}, {{}, "E1"}, {{}, "E2"}},
       fail("E2"),
       {1, 1, 1},
       {switch_to("b"), switch_to("c")},
       std::nullopt},
      {"shown text stops the walk; the report names the engine it came from",
       {{{}, "E0"}, {{"часть"}, "E1"}, {{"ok"}}},
       fail("E1"),
       {1, 1, 0},
       {switch_to("b")},
       FallbackReport{"a", "b", "E0", true, false}},
      {"the primary's shown text then a failure is no fallback",
       {{{"часть"}, "E0"}, {{"ok"}}},
       fail("E0"),
       {1, 0},
       {},
       FallbackReport{"a", "a", std::nullopt, false, false}},
      {"empty pieces do not count as shown",
       {{{"", ""}, "E0"}, {{"ok"}}},
       std::string("ok"),
       {1, 1},
       {switch_to("b")},
       FallbackReport{"a", "b", "E0", true, false}},
      {"primary answers with memory only",
       {{{"факт"}, std::nullopt, std::nullopt, true}},
       std::string("факт"),
       {1},
       {},
       FallbackReport{"a", "a", std::nullopt, false, true}},
  };
  // Take the case where shown text stops the walk: a fails with "E0" and nothing shown, so b is
  // tried; b shows "часть" and fails with "E1". The turn ends there with "E1", c keeps the count
  // 0, and the report names b but carries "E0", the error that caused the switch.
  for (const Case& c : cases) {
    // A new chain for each case, so counters, thoughts and the report start empty.
    Chain chain = make_chain(c.scripts);
    // The turn has to run first: the three checks after it read what it left behind.
    EXPECT_EQ(chain.turn(), c.result) << c.name;
    EXPECT_EQ(chain.call_counts(), c.calls) << c.name;
    EXPECT_EQ(chain.thoughts, c.thoughts) << c.name;
    EXPECT_EQ(chain.provider->report(), c.report) << c.name;
  }
}

TEST(ResilientProvider, PiecesReachTheCallerUnchangedIncludingFailedAttempts) {
  // The first engine fails after two empty pieces, which do not count as shown text, so the second
  // one is tried and sends three.
  Chain chain = make_chain({{{"", ""}, "E0"}, {{"а", "", "б"}}});
  ASSERT_EQ(chain.turn(), std::string("аб"));
  // Two pieces of the failed attempt and three of the answer, empty ones included, while the
  // returned text is joined from the second engine's pieces alone.
  EXPECT_EQ(chain.pieces, (std::vector<std::string>{"", "", "а", "", "б"}));
}

// Once the program quits, a failure is the quit's: the next engine (the offline model's canned
// answer, say) must not answer in its place. An engine that answers still does.
TEST(ResilientProvider, AStopRequestEndsTheWalkAtTheNextFailure) {
  std::stop_source quit;
  // The stop is requested before the turn starts, and the first engine is still called: the token
  // matters when an attempt fails, not before it.
  quit.request_stop();
  Chain stopped = make_chain({{{}, "request cancelled"}, {{"ok"}, std::nullopt, std::nullopt, true}}, quit.get_token());
  EXPECT_EQ(stopped.turn(), fail("request cancelled"));
  EXPECT_EQ(stopped.call_counts(), (std::vector<int>{1, 0}));
  // No switch is announced, since none happens.
  EXPECT_TRUE(stopped.thoughts.empty());
  EXPECT_EQ(stopped.provider->report(), std::nullopt);

  // The same token, already stopped: a success is passed on as usual.
  Chain answering = make_chain({{{"ok"}}, {{"unused"}}}, quit.get_token());
  EXPECT_EQ(answering.turn(), std::string("ok"));
}

TEST(ResilientProvider, NoProvidersIsAnError) {
  // The name "memory" matches no engine in the empty list. is_memory_only() must still be false,
  // because it depends on engines and reports, not on that name.
  ResilientModelProvider none({}, "memory");
  EXPECT_EQ(none.complete("s", "u"), fail("нет доступных моделей для ответа"));
  EXPECT_FALSE(none.is_echo());
  EXPECT_FALSE(none.is_memory_only());
  EXPECT_FALSE(none.supports_permission_prompts());
  EXPECT_EQ(none.report(), std::nullopt);
}

TEST(ResilientProvider, ObservedModelAndReportChangeOnlyOnSuccess) {
  // These two cells are handed to three providers in turn, so each one sees what the one before it
  // left there.
  auto report = std::make_shared<agents::SharedCell<std::optional<FallbackReport>>>();
  auto observed = std::make_shared<agents::SharedCell<std::optional<std::string>>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::vector<NamedProvider> list;
  list.emplace_back("a", std::make_unique<ScriptedProvider>(Script{{"x"}, std::nullopt, "model-a"}, calls));
  ResilientModelProvider ok_provider(std::move(list), "a", observed, report);
  ASSERT_TRUE(ok_provider.complete("s", "u"));
  EXPECT_EQ(observed->get(), "model-a");
  EXPECT_EQ(report->get(), (FallbackReport{"a", "a", std::nullopt, false, false}));

  // A second provider sharing the slots fails before showing anything: both slots keep the
  // earlier turn.
  std::vector<NamedProvider> failing;
  // This engine would name "model-b" if asked, but it fails without text, so neither its model nor
  // a report for "b" may reach the slots.
  failing.emplace_back("b", std::make_unique<ScriptedProvider>(Script{{}, "E", "model-b"}, calls));
  ResilientModelProvider bad_provider(std::move(failing), "b", observed, report);
  EXPECT_EQ(bad_provider.complete("s", "u"), fail("E"));
  // Read through the failing provider itself: its getters give the content of the shared slots,
  // not the outcome of its own last call.
  EXPECT_EQ(bad_provider.observed_model(), "model-a");
  EXPECT_EQ(bad_provider.report(), (FallbackReport{"a", "a", std::nullopt, false, false}));

  // A blank reported model replaces the old one as it is.
  std::vector<NamedProvider> blank;
  // The model is a single space, which must be stored without trimming and not be taken for a
  // missing one.
  blank.emplace_back("c", std::make_unique<ScriptedProvider>(Script{{"y"}, std::nullopt, " "}, calls));
  blank.emplace_back("d", std::make_unique<ScriptedProvider>(Script{{"z"}}, calls));
  ResilientModelProvider blank_provider(std::move(blank), "c", observed, report);
  ASSERT_TRUE(blank_provider.complete("s", "u"));
  EXPECT_EQ(observed->get(), " ");
}

// Answers each call with the next script of its list (the last one repeats).
class TurnByTurnProvider final : public ModelProvider {
 public:
  explicit TurnByTurnProvider(std::vector<Script> scripts) : scripts_(std::move(scripts)) {}
  Result<std::string> complete(std::string_view s, std::string_view u) const override {
    return complete_stream(s, u, [](std::string_view) {});
  }
  bool is_echo() const override { return false; }
  std::optional<std::string> observed_model() const override { return current().observed; }
  Result<std::string> complete_stream(std::string_view s, std::string_view u,
                                      const DeltaCallback& on_delta) const override {
    // Moves on before the script is read, so the first call plays index 0 and observed_model()
    // afterwards still speaks of the call just made.
    ++next_;
    // A throwaway ScriptedProvider plays the script. Its counter is discarded, as next_ already
    // keeps the position.
    return ScriptedProvider(current(), std::make_shared<std::atomic<int>>(0)).complete_stream(s, u, on_delta);
  }

 private:
  // Before any call this is index 0; after call n it is n - 1, held at the last script. With two
  // scripts the third call gives min(2, 1) = 1. The list must hold at least one script.
  const Script& current() const { return scripts_[std::min(next_ == 0 ? 0 : next_ - 1, scripts_.size() - 1)]; }
  std::vector<Script> scripts_;
  mutable size_t next_ = 0;
};

// A long conversation's turn first has its provider write a summary of the older history, then
// the answer. When an agent wrote the summary and reported its model, and then failed the answer
// before any text, the engine whose text is on screen in its place reports no model, whether its
// answer ends or breaks off: the turn must not show the agent's model as that engine's (the page
// would warn of a substituted model).
TEST(ResilientProvider, TheObservedModelIsTheAnsweringProvidersOnly) {
  const struct {
    const char* name;
    Script fallback;
    Result<std::string> answer;
  } cases[] = {
      {"the fallback answers", {{"ответ"}}, std::string("ответ")},
      {"the fallback breaks off after its first words", {{"отв"}, "поток оборван"}, fail("поток оборван")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NamedProvider> list;
    // The first call is the summary and names a model. The second fails before any text and names
    // none.
    list.emplace_back("claude", std::make_unique<TurnByTurnProvider>(std::vector<Script>{
                                    {{"сводка"}, std::nullopt, "claude-sonnet-5-5"}, {{}, "агент упал"}}));
    list.emplace_back("kavra", std::make_unique<TurnByTurnProvider>(std::vector<Script>{c.fallback}));
    ResilientModelProvider provider(std::move(list), "claude");

    ASSERT_EQ(provider.complete("сожми", "история"), std::string("сводка"));
    // An assertion that ends the test: unless the agent's model was really recorded here, finding
    // none later would prove nothing.
    ASSERT_EQ(provider.observed_model(), "claude-sonnet-5-5");
    EXPECT_EQ(provider.complete_stream("sys", "вопрос", [](std::string_view) {}), c.answer);
    // Checked for both cases: a fallback that breaks off has put text on screen just as one that
    // finishes has, so the earlier model must be gone either way.
    EXPECT_EQ(provider.observed_model(), std::nullopt);
    EXPECT_EQ(provider.report(), (FallbackReport{"claude", "kavra", "агент упал", true, false}));
  }
}

TEST(ResilientProvider, DelegatesQuestionsAndHandlersToItsProviders) {
  // One provider: its own answers. Several: echo is false, memory-only comes from the report.
  std::vector<NamedProvider> single;
  // With a single engine the questions go straight to it, before any turn has run.
  single.emplace_back("memory", std::make_unique<MemoryOnlyModel>());
  ResilientModelProvider memory(std::move(single), "memory");
  EXPECT_TRUE(memory.is_echo());
  EXPECT_TRUE(memory.is_memory_only());

  std::vector<NamedProvider> two;
  two.emplace_back("echo", std::make_unique<EchoModel>());
  two.emplace_back("memory", std::make_unique<MemoryOnlyModel>());
  ResilientModelProvider pair(std::move(two), "echo");
  EXPECT_FALSE(pair.is_echo());
  // Asked before a turn, when there is no report yet: the memory-only engine in the list is not
  // enough to make this true.
  EXPECT_FALSE(pair.is_memory_only());
  ASSERT_TRUE(pair.complete("s", "u"));
  EXPECT_FALSE(pair.is_memory_only());  // echo answered

  // Three roles: a fails, b answers from memory only, and c is the one that supports permission
  // prompts. The walk ends at b, so c is never called.
  Chain chain = make_chain({{{}, "E0"}, {{"ok"}, std::nullopt, std::nullopt, true}, {{}, std::nullopt, std::nullopt,
                                                                                      false, true}});
  // One engine able to ask is enough, even the last in the chain.
  EXPECT_TRUE(chain.provider->supports_permission_prompts());
  auto handler = std::make_shared<const std::function<bool(const PermissionPrompt&)>>(
      [](const PermissionPrompt&) { return true; });
  chain.provider->set_permission_handler(handler);
  // Handler and sink must reach every engine up front, c included, because any of them may end up
  // running the turn. The sink was set in make_chain.
  for (const auto* p : chain.raw) {
    EXPECT_EQ(p->handler_, handler);
    EXPECT_NE(p->sink_, nullptr);
  }
  ASSERT_TRUE(chain.turn());
  EXPECT_TRUE(chain.provider->is_memory_only());

  // Null is passed on to the engines as well, rather than leaving them with the old sink.
  chain.provider->set_activity_sink(nullptr);
  for (const auto* p : chain.raw) EXPECT_EQ(p->sink_, nullptr);
  chain.thoughts.clear();
  // This turn again falls from a to b, which would announce a switch. The empty list shows that
  // the walk's own thoughts go through the removed sink too.
  ASSERT_TRUE(chain.turn());
  EXPECT_TRUE(chain.thoughts.empty());
}

}  // namespace
}  // namespace tolva::engines
