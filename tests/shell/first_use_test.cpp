// A new user without a provider key, through tolva-command-driver: the memory-only model answers,
// and the conversation must still come back from tolva_history, also after a restart.
#include <memory>

#include "window_turn_support.h"

namespace tolva::shell {
namespace {

using namespace window_turn;

class FirstUseTest : public ::testing::Test {
 protected:
  testing::NoProviderKeys no_keys_;  // the machine's own keys would choose another model
  SeededRoot seeded_;
  std::unique_ptr<DriverProcess> driver_;
  int id_ = 0;

  json start() {
    driver_ = std::make_unique<DriverProcess>(seeded_.root());
    json init = driver_->call("tolva_init", json::object(), ++id_);
    EXPECT_TRUE(init.contains("ok")) << init.dump();
    return init.value("ok", json());
  }
  std::vector<json> say(const std::string& text) {
    EXPECT_TRUE(started(say_when_admitted(*driver_, {{"text", text}}, ++id_)));
    return events_until(*driver_, "done");
  }
  json history() { return driver_->call("tolva_history", json::object(), ++id_).value("ok", json()); }
};

TEST_F(FirstUseTest, MemoryOnlyTurnsComeBackFromTheHistoryAfterARestart) {
  start();
  const std::vector<json> first = say("Привет, меня зовут Анна");
  const std::string first_answer = answer_text(first);
  ASSERT_FALSE(first_answer.empty());
  for (const json& e : first) {
    if (e["t"] == "model_check") {
      EXPECT_EQ(e["actual"], "memory-only") << "the memory-only model answered";
    }
  }
  const std::string second_answer = answer_text(say("Первая строка\nВторая строка"));

  const json want = {{{"role", "me"}, {"text", "Привет, меня зовут Анна"}},
                     {{"role", "sys"}, {"text", first_answer}},
                     {{"role", "me"}, {"text", "Первая строка\nВторая строка"}},
                     {{"role", "sys"}, {"text", second_answer}}};
  EXPECT_EQ(history(), want);

  driver_->finish();
  start();
  EXPECT_EQ(history(), want) << "after a restart";
}

}  // namespace
}  // namespace tolva::shell
