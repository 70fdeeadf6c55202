// Start-up before the window: the start mode, the persona-folder search rule by rule (in the
// search itself and with a copy of tolva-shell run outside any git repository), the data root
// it enters, the audit file's failures and the command search path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell_state.h"
#include "app/audit_request.h"
#include "app/startup.h"
#include "common/process.h"
#include "platform/search_path.h"
#include "support/paths.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using tolva::testing::TempWorkspace;

// A folder holding the data-root marker.
void mark_root(const TempWorkspace& ws, const std::string& folder) { ws.write(folder + "/covenant.yaml", "edition: 1\n"); }

// A folder that git would take for a repository.
void make_git_repo(const TempWorkspace& ws, const std::string& folder) { ws.write(folder + "/.git/HEAD", "ref: refs/heads/main\n"); }

TEST(StartupTest, StartRequestReadsTheSwitchesAndTheAuditVariable) {
  struct Case {
    std::vector<std::string> args;
    bool audit_variable;
    StartMode mode;
    std::optional<std::string> self_check_root;
    bool automation;
  };
  const std::vector<Case> cases = {
      {{}, false, StartMode::normal, std::nullopt, false},
      {{}, true, StartMode::audit, std::nullopt, false},
      {{"--self-check-install"}, true, StartMode::self_check, std::nullopt, false},
      {{"x", "--self-check-install", "/tmp/sc", "more"}, false, StartMode::self_check, "/tmp/sc", false},
      {{"--automation"}, false, StartMode::normal, std::nullopt, true},
      {{"--self-check"}, false, StartMode::normal, std::nullopt, false},
  };
  for (const auto& c : cases) {
    StartRequest request = read_start_request(c.args, c.audit_variable);
    EXPECT_EQ(request.mode, c.mode) << ::testing::PrintToString(c.args);
    EXPECT_EQ(request.self_check_root ? std::optional(request.self_check_root->string()) : std::nullopt, c.self_check_root);
    EXPECT_EQ(request.automation, c.automation);
  }
}

// Only a normal run hands over to one already running on the session bus: an audit or an
// automated run handed over would end at once with status 0, nothing measured or driven.
TEST(StartupTest, OnlyANormalRunWithABusHandsOver) {
  struct Case {
    std::vector<std::string> args;
    bool audit_variable;
    bool session_bus;
    bool hands_over;
  };
  const std::vector<Case> cases = {
      {{}, false, true, true},
      {{}, false, false, false},
      {{}, true, true, false},
      {{"--automation"}, false, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hands_over_to_running_program(read_start_request(c.args, c.audit_variable), c.session_bus), c.hands_over)
        << ::testing::PrintToString(c.args) << " audit " << c.audit_variable << " bus " << c.session_bus;
  }
}

// Each rule in turn, in a world where every later rule would also give a folder, so the first
// applicable one must win; relative values come back absolute against the current folder.
TEST(StartupTest, PersonaFolderSearchTakesTheFirstRuleThatYields) {
  TempWorkspace ws;
  mark_root(ws, "cwd");
  mark_root(ws, "app");
  ws.write("app/bin/tolva-shell", "");
  const fs::path cwd = ws.path("cwd");
  int seeded = 0;
  auto base = [&] {
    StartupInputs in;
    in.current_folder = cwd;
    in.executable = ws.path("app/bin/tolva-shell");
    in.support_folder = ws.path("support");
    in.seed_root = [&seeded](const fs::path& root) -> Result<fs::path> {
      ++seeded;
      return root / "personas" / "vela";
    };
    return in;
  };

  struct Case {
    const char* name;
    std::function<void(StartupInputs&)> change;
    PersonaRule rule;
    fs::path folder;
  };
  const std::vector<Case> cases = {
      {"persona variable, relative", [](StartupInputs& in) { in.persona_variable = "p/x"; }, PersonaRule::persona_variable,
       cwd / "p/x"},
      // The folder itself, so that its name is the persona id wherever the path is read.
      {"persona variable with a trailing separator",
       [&](StartupInputs& in) { in.persona_variable = ws.path("r/personas/nova").string() + "//"; },
       PersonaRule::persona_variable, ws.path("r/personas/nova")},
      {"persona variable blank goes on to the root variable",
       [](StartupInputs& in) {
         in.persona_variable = " \t ";
         in.root_variable = "r";
       },
       PersonaRule::root_variable, cwd / "r/personas/vela"},
      {"root variable used untrimmed", [](StartupInputs& in) { in.root_variable = " r"; }, PersonaRule::root_variable,
       cwd / " r/personas/vela"},
      {"marker in the current folder", [](StartupInputs&) {}, PersonaRule::current_folder, cwd / "personas/vela"},
      {"unreadable current folder goes on to the executable", [](StartupInputs& in) { in.current_folder.reset(); },
       PersonaRule::beside_executable, ws.path("app/personas/vela")},
      {"marker above the executable",
       [&](StartupInputs& in) { in.current_folder = ws.path("elsewhere"); }, PersonaRule::beside_executable,
       ws.path("app/personas/vela")},
      {"support folder",
       [&](StartupInputs& in) {
         in.current_folder = ws.path("elsewhere");
         in.executable = ws.path("plain/bin/tolva-shell");
       },
       PersonaRule::support_folder, ws.path("support/personas/vela")},
      {"failed seeding falls back to the relative default",
       [&](StartupInputs& in) {
         in.current_folder = ws.path("elsewhere");
         in.executable = ws.path("plain/bin/tolva-shell");
         in.seed_root = [](const fs::path&) -> Result<fs::path> { return fail("disk full"); };
       },
       PersonaRule::relative_default, ws.path("elsewhere/personas/vela")},
      {"no home: relative default",
       [&](StartupInputs& in) {
         in.current_folder = ws.path("elsewhere");
         in.executable = ws.path("plain/bin/tolva-shell");
         in.support_folder.reset();
       },
       PersonaRule::relative_default, ws.path("elsewhere/personas/vela")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartupInputs in = base();
    c.change(in);
    PersonaFolder found = find_persona_folder(in);
    EXPECT_EQ(rule_name(found.rule), rule_name(c.rule));
    EXPECT_EQ(found.path, c.folder.lexically_normal());
    EXPECT_TRUE(found.path.is_absolute());
    EXPECT_EQ(found.path.filename(), c.folder.lexically_normal().filename());
  }
  EXPECT_EQ(seeded, 1) << "only the case that reaches the support folder seeds it";
}

TEST(StartupTest, FoldersInsideAGitRepositoryAreSkipped) {
  TempWorkspace ws;
  make_git_repo(ws, "repo");
  mark_root(ws, "repo/cwd");
  mark_root(ws, "repo/app");
  mark_root(ws, "outer");
  make_git_repo(ws, "outer/inner");
  mark_root(ws, "outer/inner/app");
  StartupInputs in;
  in.current_folder = ws.path("repo/cwd");
  in.executable = ws.path("repo/app/bin/tolva-shell");
  EXPECT_EQ(find_persona_folder(in).rule, PersonaRule::relative_default);

  // The walk goes on past a marked folder inside a repository to a marked one above it.
  in.executable = ws.path("outer/inner/app/bin/tolva-shell");
  PersonaFolder found = find_persona_folder(in);
  EXPECT_EQ(found.rule, PersonaRule::beside_executable);
  EXPECT_EQ(found.path, ws.path("outer/personas/vela"));
}

TEST(StartupTest, DataRootIsEnteredOnlyWhenItHoldsTheMarker) {
  TempWorkspace ws;
  mark_root(ws, "root");
  fs::create_directories(ws.path("bare/personas/vela"));
  const fs::path before = fs::current_path();
  EXPECT_FALSE(enter_data_root(ws.path("bare/personas/vela")));
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_TRUE(enter_data_root(ws.path("root/personas/vela")));
  EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(ws.path("root")));
  fs::current_path(before);
}

TEST(StartupTest, WithoutANamedSessionBusNoneIsStarted) {
  struct Case {
    const char* address;
    bool named;
    std::string after;
  };
  for (const Case& c : {Case{nullptr, false, "disabled:"}, Case{"  ", false, "disabled:"},
                        Case{"disabled:", false, "disabled:"}, Case{"unix:path=/run/bus", true, "unix:path=/run/bus"}}) {
    tolva::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.address);
    EXPECT_EQ(keep_to_the_named_session_bus(), c.named) << (c.address ? c.address : "<unset>");
    EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), c.after);
  }
}

TEST(StartupTest, AuditFileFailuresNameTheirCause) {
  TempWorkspace ws;
  struct Case {
    const char* file;
    const char* text;  // nullptr: no file
    std::string expected;
  };
  const std::string missing = ws.path("missing.json").string();
  const std::vector<Case> cases = {
      {"missing.json", nullptr, "[wk-audit] cannot read spec " + missing + ": No such file or directory"},
      {"broken.json", "{\"outDir\": ", "[wk-audit] invalid spec JSON: not a JSON document"},
      {"no-out.json", "{\"cases\": []}", "[wk-audit] invalid spec JSON: missing field `outDir`"},
      {"bad-case.json", "{\"outDir\": \"o\", \"cases\": [{\"name\": \"a\", \"width\": 1}]}",
       "[wk-audit] invalid spec JSON: missing field `height`"},
      {"good.json", "{\"outDir\": \"out\", \"cases\": [{\"name\": \"a\", \"width\": 800, \"height\": 600}]}", "out"},
  };
  for (const auto& c : cases) {
    if (c.text != nullptr) ws.write(c.file, c.text);
    auto spec = read_audit_spec(ws.path(c.file).string());
    EXPECT_EQ(spec ? spec->out_dir.string() : spec.error(), c.expected) << c.file;
  }
}

TEST(StartupTest, SearchPathPutsTheInstallFoldersFirstWithoutRepeats) {
  auto only = [](std::vector<std::string> folders) {
    return [folders](const std::string& folder) {
      return std::find(folders.begin(), folders.end(), folder) != folders.end();
    };
  };
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> path;
    std::vector<std::string> folders;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"/h", "/usr/bin:/bin:/usr/bin", {"/usr/local/bin"}, "/usr/local/bin:/usr/bin:/bin"},
      {"/h", "/bin:/usr/local/bin", {"/h/.local/bin", "/usr/local/bin"}, "/h/.local/bin:/usr/local/bin:/bin"},
      {std::nullopt, std::nullopt, {"/h/.local/bin", "/opt/homebrew/bin"}, "/opt/homebrew/bin"},
      {"/h:x", "/bin", {"/h:x/.local/bin"}, std::nullopt},
      // An empty PATH adds no empty entry, which would stand for the working folder.
      {"/h", "", {"/usr/local/bin"}, "/usr/local/bin"},
      // Nor does an empty or relative HOME put a relative ".local/bin" first.
      {"", "/bin", {".local/bin", "/usr/local/bin"}, "/usr/local/bin:/bin"},
      {"h", "/bin", {"h/.local/bin"}, "/bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(standard_search_path(c.home, c.path, only(c.folders)), c.expected) << c.path.value_or("<unset>");
  }
}

// The real program, copied out of the build tree (which lies inside this git repository), is
// started in audit mode with a relative audit file path: the file is read after start-up entered the
// data root, so finding it tells which root the search chose. Whether the support folder was
// seeded tells whether the search got that far.
class ProgramStartupTest : public ::testing::Test {
 protected:
  ProgramStartupTest() {
    fs::create_directories(ws_.path("app/bin"));
    fs::copy_file(tolva::testing::bin_dir() / "tolva-shell", program());
    fs::create_directories(ws_.path("empty"));
  }
  fs::path program() const { return ws_.path("app/bin/tolva-shell"); }

  // Runs the copy; the line it ends with on standard error.
  std::string run(const fs::path& cwd, std::map<std::string, std::optional<std::string>> env) {
    proc::Command command(program());
    command.cwd = cwd;
    command.env_changes = {
        {"TOLVA_WKWEBVIEW_AUDIT_SPEC", "audit.json"}, {"TOLVA_KEYSTORE", "test-file"}, {"TOLVA_PERSONA", std::nullopt},
        {"TOLVA_ROOT", std::nullopt}, {"HOME", ws_.path("home").string()}, {"XDG_DATA_HOME", ws_.path("data").string()},
        {"ASAN_OPTIONS", "detect_leaks=0"}, {"DISPLAY", std::nullopt},
    };
    for (auto& [name, value] : env) command.env_changes[name] = value;
    command.stdin_mode = proc::Stdio::Null;
    command.total_timeout = std::chrono::seconds(60);
    auto out = proc::run(command);
    if (!out) return "run failed: " + out.error();
    // 1 when the audit file cannot be read; 101 once it was read and the window cannot open.
    EXPECT_TRUE(out->status.code == 1 || out->status.code == 101) << out->stderr_text;
    std::string text = out->stderr_text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  }
  void put_audit_file(const std::string& folder) { ws_.write(folder + "/audit.json", "{\"outDir\": \"out\"}"); }
  bool support_seeded() const { return fs::exists(ws_.path("data/Tolva/personas/vela/identity.yaml")); }

  TempWorkspace ws_;
};

// Without a display the audit stops at the window, after its file was read.
const std::string kAuditFileRead = "ошибка запуска окна Tolva: cannot open the display";
const std::string kAuditFileMissing = "[wk-audit] cannot read spec audit.json: No such file or directory";

TEST_F(ProgramStartupTest, EachRuleFindsItsDataRoot) {
  mark_root(ws_, "by-persona");
  put_audit_file("by-persona");
  EXPECT_EQ(run(ws_.path("empty"), {{"TOLVA_PERSONA", ws_.path("by-persona/personas/vela").string()}}), kAuditFileRead);

  // A relative root counts from the folder the program was started in.
  mark_root(ws_, "empty/rel-root");
  put_audit_file("empty/rel-root");
  EXPECT_EQ(run(ws_.path("empty"), {{"TOLVA_ROOT", "rel-root"}}), kAuditFileRead);

  mark_root(ws_, "cwd-root");
  put_audit_file("cwd-root");
  EXPECT_EQ(run(ws_.path("cwd-root"), {}), kAuditFileRead);
  EXPECT_FALSE(support_seeded());

  mark_root(ws_, "app");
  put_audit_file("app");
  EXPECT_EQ(run(ws_.path("empty"), {}), kAuditFileRead);
  EXPECT_FALSE(support_seeded());
}

TEST_F(ProgramStartupTest, WithoutAMarkedFolderTheSupportFolderIsSeeded) {
  make_git_repo(ws_, "repo");
  mark_root(ws_, "repo/cwd");
  put_audit_file("repo/cwd");
  // The marked current folder inside a repository is skipped; the support folder is seeded and,
  // holding no marker, not entered, so the audit file is still read from the starting folder.
  EXPECT_EQ(run(ws_.path("repo/cwd"), {}), kAuditFileRead);
  EXPECT_TRUE(support_seeded());

  EXPECT_EQ(run(ws_.path("empty"), {}), kAuditFileMissing);
}

// An empty audit variable still selects audit mode, whose unreadable audit file ends the run at once.
TEST_F(ProgramStartupTest, EmptyAuditVariableStillMeansAudit) {
  EXPECT_EQ(run(ws_.path("empty"), {{"TOLVA_WKWEBVIEW_AUDIT_SPEC", ""}}),
            "[wk-audit] cannot read spec : No such file or directory");
}

TEST_F(ProgramStartupTest, NoHomeFallsBackToTheRelativeDefault) {
  make_git_repo(ws_, "repo");
  mark_root(ws_, "repo/cwd");
  // personas/vela relative to the starting folder, whose marker makes it the data root.
  put_audit_file("repo/cwd");
  EXPECT_EQ(run(ws_.path("repo/cwd"), {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}}), kAuditFileRead);
  EXPECT_FALSE(support_seeded());
}

}  // namespace
}  // namespace tolva::shell

namespace tolva::shell {
namespace {

// The initial live preferences: only exact values of the variables count; the speech mode is
// otherwise detected from the data root's speech key. A voice or speech mode that is no valid
// UTF-8 counts as unset: it would make the start snapshot unwritable as JSON.
TEST(StartupTest, InitialPreferencesReadOnlyExactValues) {
  TempWorkspace ws;
  const fs::path persona = ws.path("root/personas/vela");
  tolva::testing::ScopedEnv keystore("TOLVA_KEYSTORE", "test-file");
  tolva::testing::ScopedEnv openai("OPENAI_API_KEY", nullptr);
  struct Case {
    const char* brief;
    const char* stt;
    const char* voice;
    bool speech_key;
    bool want_brief;
    std::string want_stt;
    std::string want_voice;
  };
  const std::vector<Case> cases = {
      {"1", " openai ", " nova ", false, true, "openai", "nova"},
      {" 1", "OpenAI", "   ", false, false, "local", "marin"},
      {"true", "OpenAI", nullptr, true, false, "openai", "marin"},
      {nullptr, "local", "ma\xffrin", true, false, "local", "marin"},
      {nullptr, nullptr, "сидар", false, false, "local", "сидар"},
      {nullptr, "   ", nullptr, true, false, "openai", "marin"},
      {nullptr, "local\xff", nullptr, true, false, "openai", "marin"},
  };
  for (const auto& c : cases) {
    tolva::testing::ScopedEnv brief("TOLVA_BRIEF", c.brief);
    tolva::testing::ScopedEnv stt("TOLVA_STT_MODE", c.stt);
    tolva::testing::ScopedEnv voice("TOLVA_VOICE", c.voice);
    fs::remove_all(ws.path("root/.test-keys"));
    if (c.speech_key) ws.write("root/.test-keys/stt_openai-key.key", "sk-test-speech\n");
    ShellStateInit init = shell_state_init_from_env(persona);
    EXPECT_EQ(init.brief, c.want_brief) << (c.brief ? c.brief : "<unset>");
    EXPECT_EQ(init.stt_mode, c.want_stt) << (c.stt ? c.stt : "<unset>") << " key " << c.speech_key;
    EXPECT_EQ(init.voice, c.want_voice) << (c.voice ? c.voice : "<unset>");
  }
}

}  // namespace
}  // namespace tolva::shell
