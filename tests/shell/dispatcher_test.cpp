// The command dispatcher and its argument reading, called directly: exact names, argument
// errors naming the command and the key, tolva_set_brief, and the task frame (one answer, the
// job's own error unchanged, the worker-failure prefix, no blocking of the caller).
#include <latch>
#include <semaphore>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/core_commands.h"
#include "app/shell_state.h"
#include "platform/headless_window.h"

namespace tolva::shell {
namespace {

// A text that does not parse is recorded as a failure and replaced by an empty node, so the test
// can go on.
jsonio::Node args_of(const std::string& text) {
  auto node = jsonio::parse(text);
  EXPECT_TRUE(node) << node.error();
  return node.value_or(jsonio::Node{});
}

class DispatcherTest : public ::testing::Test {
 protected:
  // The table belongs to the fixture, so commands bound by one test do not reach the next.
  DispatcherTest() : table_(shell_command_table()) {}

  // Dispatches and waits for the one answer; counts answers to catch a second one.
  Answer run(const std::string& name, const std::string& args, Dispatcher* dispatcher = nullptr) {
    // This pool belongs to the call and is shut down at its end. A dispatcher passed in brings its
    // own pool, which this function leaves alone.
    ThreadPool pool(4);
    Dispatcher own(table_, CommandContext{&state_, &window_, &pool});
    std::binary_semaphore answered(0);
    Answer answer;
    // Shared ownership keeps the counter alive for an answer that arrives after this function has
    // returned. The other captures are references, touched only by the first answer, which run
    // waits for.
    auto calls = std::make_shared<std::atomic<int>>(0);
    bool handled = (dispatcher ? *dispatcher : own).dispatch(name, args_of(args), [&, calls](const Answer& a) {
      if (++*calls == 1) {
        answer = a;
        answered.release();
      }
    });
    // No answer will ever come for an unknown name, so waiting for one would block forever.
    if (!handled) return Answer{false, "<not handled>"};
    // Acquiring after the release also makes the answer written on a pool thread visible here.
    answered.acquire();
    pool.shutdown();  // lets a task that might answer twice do so before the count is read
    EXPECT_EQ(calls->load(), 1) << name;
    return answer;
  }

  ShellState state_ = make_shell_state(ShellStateInit{});
  HeadlessWindow window_;
  ThreadPool pool_{4};
  CommandTable table_;
};

// The answer repeats the new value of "on". An absent or null "tts" leaves the speech flag as it
// was, so with tts_before true the null case ends true.
TEST_F(DispatcherTest, SetBriefStoresBriefAndOnlyAGivenSpeechFlag) {
  struct Case {
    const char* args;
    bool tts_before;
    const char* answer;
    bool brief_after;
    bool tts_after;
  };
  const std::vector<Case> cases = {
      {R"({"on":true})", false, "true", true, false},
      {R"({"on":true,"tts":null})", true, "true", true, true},
      {R"({"on":false,"tts":true})", false, "false", false, true},
      {R"({"on":true,"tts":false,"extra":[1]})", true, "true", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Starts from the opposite of the expected value, so a command that stores nothing would fail.
    state_.brief->store(!c.brief_after);
    state_.tts->store(c.tts_before);
    Answer a = run("tolva_set_brief", c.args);
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(state_.brief->load(), c.brief_after);
    EXPECT_EQ(state_.tts->load(), c.tts_after);
  }
}

// Keys are matched in exact case, null counts as missing for a required key, and an array in place
// of an object has no keys at all.
TEST_F(DispatcherTest, ArgumentErrorsNameTheCommandAndTheKeyAndChangeNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
    const char* reason;  // part of the reader's reason
  };
  const std::vector<Case> cases = {
      {"tolva_set_brief", R"({})", "on", "missing"},
      {"tolva_set_brief", R"({"on":null})", "on", "missing"},
      {"tolva_set_brief", R"({"On":true})", "on", "missing"},
      {"tolva_set_brief", R"({"on":"true"})", "on", "expected a boolean"},
      {"tolva_set_brief", R"({"on":false,"tts":"yes"})", "tts", "expected a boolean"},
      {"tolva_permission_reply", R"({"allow":true})", "id", "missing"},
      {"tolva_permission_reply", R"({"id":"p","allow":1})", "allow", "expected a boolean"},
      {"tolva_set_brief", R"([true])", "on", "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // Both flags start true. The case with "on" false and a bad "tts" then shows that every
    // argument is read before anything is stored: a command storing "on" first would leave brief
    // false.
    state_.brief->store(true);
    state_.tts->store(true);
    Answer a = run(c.command, c.args);
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.body.find(std::string("`").append(c.key).append("`")), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(std::string("`").append(c.command).append("`")), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(c.reason), std::string::npos) << a.body;
    EXPECT_TRUE(state_.brief->load());
    EXPECT_TRUE(state_.tts->load());
  }
}

TEST_F(DispatcherTest, NumbersBindOnlyWithinTheirType) {
  struct Case {
    const char* args;
    bool ok;
    const char* reason;
  };
  // topicNo: signed 64-bit; limit: optional unsigned; status: optional unsigned 16-bit; width: number.
  table_.bind({"tolva_test_numbers", Runs::main, false, "", [](CommandContext&, const CommandArgs& args) -> CommandResult {
                 // The macro hands a read error back as the command's own result.
                 TOLVA_TRY_ASSIGN(auto topic, args.required<int64_t>("topicNo"));
                 auto limit = args.optional<uint64_t>("limit");
                 // A failed read is not the same as an absent value: absent or null succeeds with
                 // an empty optional, and only a value of the wrong type or range ends here.
                 if (!limit) return fail(limit.error());
                 auto status = args.optional<uint16_t>("status");
                 if (!status) return fail(status.error());
                 auto width = args.optional<double>("width");
                 if (!width) return fail(width.error());
                 return nlohmann::ordered_json(topic);
               }});
  // A whole number is accepted for a floating-point argument (width 2), but not the reverse: 3.0
  // is refused for an integer although nothing would be lost. 65535 is the largest unsigned 16-bit
  // value, so 65536 is the first one refused.
  const std::vector<Case> cases = {
      {R"({"topicNo":3})", true, ""},
      {R"({"topicNo":-3,"limit":null,"width":2})", true, ""},
      {R"({"topicNo":"3"})", false, "invalid type: string \"3\", expected i64"},
      {R"({"topicNo":3.0})", false, "floating point"},
      {R"({"topicNo":1.5})", false, "floating point `1.5`"},
      {R"({"topicNo":1,"limit":-1})", false, "expected u64"},
      {R"({"topicNo":1,"status":65536})", false, "expected u16"},
      {R"({"topicNo":1,"status":65535,"width":0.5})", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Answer a = run("tolva_test_numbers", c.args);
    EXPECT_EQ(a.ok, c.ok) << a.body;
    if (!c.ok) {
      EXPECT_NE(a.body.find(c.reason), std::string::npos) << a.body;
    }
  }
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  Dispatcher dispatcher(table_, CommandContext{&state_, &window_, &pool_});
  for (const char* name : {"TOLVA_INIT", "tolva_Init", "tolva_init ", "tolva_initx", ""}) {
    bool called = false;
    // An unknown name is reported only by the false return. The callback stays unused, so a caller
    // that waits for it must look at the return value first.
    EXPECT_FALSE(dispatcher.dispatch(name, jsonio::Node{}, [&](const Answer&) { called = true; })) << name;
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(command_not_found("TOLVA_INIT"), "command TOLVA_INIT not found");
  EXPECT_NE(table_.find("tolva_init"), nullptr);
  EXPECT_FALSE(table_.bind({"tolva_init", Runs::main, true, "", nullptr})) << "a second binding of one name";
}

TEST_F(DispatcherTest, CommandWithoutRegisteredStateIsRefusedBeforeItsHandler) {
  // The null state is noticed when the command is dispatched. The name is known, so the refusal
  // arrives as an ordinary answer and not as "not handled".
  Dispatcher bare(table_, CommandContext{nullptr, &window_, &pool_});
  Answer a = run("tolva_set_brief", R"({"on":true})", &bare);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.body, "state not managed for field `state` on command `tolva_set_brief`");
}

// An error that the handler returns goes out unchanged, while an exception in a task gets the
// prefix given at binding. An exception in a main command gets a general text with the command's
// name. The byte 0xff is not valid UTF-8, so that result fails only when it is turned into text,
// and this too must become an answer.
TEST_F(DispatcherTest, TaskOutcomesBecomeOneAnswer) {
  table_.bind({"tolva_test_error", Runs::task, false, "test task failed: ",
               [](CommandContext&, const CommandArgs&) -> CommandResult { return fail("x"); }});
  table_.bind({"tolva_test_throw", Runs::task, false, "фоновая задача диагностики: ",
               [](CommandContext&, const CommandArgs&) -> CommandResult { throw std::runtime_error("диск отвалился"); }});
  table_.bind({"tolva_test_null", Runs::task, false, "",
               [](CommandContext&, const CommandArgs&) -> CommandResult { return nlohmann::ordered_json(nullptr); }});
  table_.bind({"tolva_test_bad_text", Runs::task, false, "",
               [](CommandContext&, const CommandArgs&) -> CommandResult { return nlohmann::ordered_json("\xff"); }});
  table_.bind({"tolva_test_main_throw", Runs::main, false, "",
               [](CommandContext&, const CommandArgs&) -> CommandResult { throw std::logic_error("boom"); }});
  struct Case {
    const char* name;
    bool ok;
    const char* body;  // the whole body, or its beginning when it ends with "…"
  };
  const std::vector<Case> cases = {
      {"tolva_test_error", false, "x"},
      {"tolva_test_throw", false, "фоновая задача диагностики: диск отвалился"},
      {"tolva_test_null", true, "null"},
      {"tolva_test_bad_text", false, "[json.exception.type_error.316]…"},
      {"tolva_test_main_throw", false, "command tolva_test_main_throw failed: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = run(c.name, "{}");
    EXPECT_EQ(a.ok, c.ok);
    std::string expected = c.body;
    if (expected.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its size in bytes is cut off, not a single
      // character.
      expected.resize(expected.size() - std::string("…").size());
      EXPECT_TRUE(a.body.starts_with(expected)) << a.body;
    } else {
      EXPECT_EQ(a.body, expected);
    }
  }
}

TEST_F(DispatcherTest, TaskOnAStoppedPoolAnswersItsPrefix) {
  table_.bind({"tolva_test_task", Runs::task, false, "office scan task failed: ",
               [](CommandContext&, const CommandArgs&) -> CommandResult { return nlohmann::ordered_json(1); }});
  // The pool stops before the dispatch, so the task can never run. The caller must still get its
  // one answer, made of the prefix and the pool's own message.
  pool_.shutdown();
  Dispatcher stopped(table_, CommandContext{&state_, &window_, &pool_});
  Answer a = run("tolva_test_task", "{}", &stopped);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, "office scan task failed: thread pool is shut down");
}

TEST_F(DispatcherTest, TaskArgumentsAreReadOnThePoolAndTheCallerGoesOn) {
  // Holds the handlers inside the pool until the test has looked at what happens meanwhile.
  std::latch release(1);
  std::atomic<int> started{0};
  table_.bind({"tolva_test_wait", Runs::task, false, "",
               [&](CommandContext&, const CommandArgs& args) -> CommandResult {
                 TOLVA_TRY_ASSIGN(auto n, args.required<int64_t>("n"));
                 // Counted after the argument has been read, so the call with the bad argument is
                 // not included.
                 ++started;
                 release.wait();
                 return nlohmann::ordered_json(n);
               }});
  // pool_ has four threads. Three will be blocked by the waiting tasks, which leaves one for the
  // call with the bad argument.
  Dispatcher dispatcher(table_, CommandContext{&state_, &window_, &pool_});
  std::mutex mutex;
  std::vector<Answer> answers;
  std::counting_semaphore<8> done(0);
  auto collect = [&](const Answer& a) {
    {
      std::lock_guard lock(mutex);
      answers.push_back(a);
    }
    // Released after the lock is given up, so the woken test thread can take the mutex at once.
    done.release();
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(dispatcher.dispatch("tolva_test_wait", args_of(R"({"n":)" + std::to_string(i) + "}"), collect));
  ASSERT_TRUE(dispatcher.dispatch("tolva_test_wait", args_of(R"({"n":"zero"})"), collect));
  done.acquire();  // the bad argument is answered while the others still wait
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_NE(answers[0].body.find("`n`"), std::string::npos);
  }
  // A main command answers inside its call while the tasks are blocked.
  bool brief_answered = false;
  dispatcher.dispatch("tolva_set_brief", args_of(R"({"on":true})"), [&](const Answer& a) { brief_answered = a.ok; });
  // No waiting is needed here: the callback has already run when dispatch returns.
  EXPECT_TRUE(brief_answered);
  release.count_down();
  // All three answers are awaited before the test ends, because the handlers and the callback
  // refer to its local variables.
  for (int i = 0; i < 3; ++i) done.acquire();
  std::lock_guard lock(mutex);
  EXPECT_EQ(answers.size(), 4u);
  EXPECT_EQ(started.load(), 3);
}

}  // namespace
}  // namespace tolva::shell
