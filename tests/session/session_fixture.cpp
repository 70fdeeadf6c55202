/*
 * Prepares the workspace that session tests run in and fills a form that is ready to summon. The
 * constructor puts the covenant in place before a test can summon anything, and summon_ok uses the
 * same fixed clock.
 */
#include "session_fixture.h"

#include <chrono>

#include "session/engine_env.h"

namespace tolva::session::testing {

// Starts at 2025-03-09 08:00 UTC, the time tests expect in written records.
SessionTest::SessionTest() : clock_(std::chrono::sys_days{std::chrono::year{2025} / 3 / 9} + std::chrono::hours{8}) {
  // Test cases run on the main thread before they start threads of their own.
  apply_engine_env_defaults();
  ws_.write("supply/covenant.yaml", kCovenant);
}

SummonInput SessionTest::form(const std::string& name) {
  SummonInput in;
  in.name = name;
  in.role = "Секретарь";
  in.whom_i_serve = "Анна";
  in.orb_color = "  #ffcc00 ";
  in.provider = "openai";
  in.voice = "Milena";
  in.users = {"a", "b"};
  in.essence_personal = "Служу честно.\nБерегу тайны.";
  in.essence_position = "Помощница дома.";
  in.nature = "Спокойная, потому что спешка рождает ошибки; прямая, потому что так честнее.";
  in.address = "на вы";
  in.tone = "тёплый";
  in.job_duties = "Почта.\nКалендарь.";
  in.approved = true;
  return in;
}

SummonOutcome SessionTest::summon_ok(const SummonInput& input) {
  auto outcome = summon(root(), input, clock_);
  // A failure is recorded without stopping the test, so the caller then gets an empty outcome.
  EXPECT_TRUE(outcome) << outcome.error();
  return outcome.value_or(SummonOutcome{});
}

}  // namespace tolva::session::testing
