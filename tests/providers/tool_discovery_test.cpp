// Program lookup and rtk's place on an agent's PATH, with fake executables in a temporary
// workspace and a fake HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "common/find_binary.h"
#include "common/process.h"
#include "providers/tool_discovery.h"
#include "support/fake_path.h"
#include "support/temp_workspace.h"

namespace tolva::providers {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempWorkspace;
using testing::write_script;

// Replaces "{ws}" with the workspace root.
std::string expand(std::string text, const fs::path& root) {
  // The search restarts from the beginning after each replacement, so every mark is replaced. The
  // root itself must not contain "{ws}", or the loop would not end.
  for (size_t at; (at = text.find("{ws}")) != std::string::npos;) text.replace(at, 4, root.string());
  return text;
}

std::string show(const std::optional<fs::path>& p) { return p ? p->string() : "none"; }

// Names that exist in none of the fixed system folders.
constexpr const char* kTool = "tolva-discovery-probe-tool";

// Each case lays out files, points PATH and HOME at the workspace, and looks up one name from
// inside the "cwd" folder.
TEST(FindBinary, SearchesTheFoldersInOrder) {
  struct Case {
    const char* name;
    // A prefix chooses what is made: "link:" a link to target/real, "dangling:" a link to nothing,
    // "plain:" a data file. Without a prefix it is a script.
    std::vector<std::string> files;      // relative to the workspace; "dir:" makes a folder
    // Empty and unset are different cases: both must still lead to the folders under HOME.
    std::optional<std::string> path;     // PATH, none: unset
    std::string expected;                // relative to the workspace, or "none"
  };
  // A std::string, so that "a/" + t joins text; two plain character pointers cannot be added.
  const std::string t = kTool;
  const Case cases[] = {
      {"first PATH entry wins", {"a/" + t, "b/" + t}, "{ws}/a:{ws}/b", "a/" + t},
      {"later PATH entry", {"b/" + t}, "{ws}/a:{ws}/b", "b/" + t},
      {"PATH before HOME", {"a/" + t, "home/.local/bin/" + t}, "{ws}/a", "a/" + t},
      {"node22 under HOME with empty PATH", {"home/.local/node22/bin/" + t}, "", "home/.local/node22/bin/" + t},
      {"HOME folders in order",
       {"home/.cargo/bin/" + t, "home/.local/node22/bin/" + t, "home/.local/bin/" + t}, "",
       "home/.local/bin/" + t},
      {"cargo with PATH unset", {"home/.cargo/bin/" + t}, std::nullopt, "home/.cargo/bin/" + t},
      {"a folder of that name is skipped", {"dir:a/" + t, "b/" + t}, "{ws}/a:{ws}/b", "b/" + t},
      {"a symbolic link to a file counts", {"target/real", "link:a/" + t}, "{ws}/a", "a/" + t},
      {"a dangling link counts as absent", {"dangling:a/" + t, "b/" + t}, "{ws}/a:{ws}/b", "b/" + t},
      {"executable bit not required", {"plain:a/" + t}, "{ws}/a", "a/" + t},
      {"an empty PATH entry never means the current folder", {"cwd/" + t}, ":", "none"},
      {"nowhere", {}, "{ws}/a", "none"},
  };
  for (const auto& c : cases) {
    // A new workspace for each case, or files of an earlier case would be found by a later one.
    TempWorkspace ws;
    // Made for all cases, since the change of folder below fails when it does not exist.
    fs::create_directories(ws.path("cwd"));
    for (const auto& f : c.files) {
      if (f.starts_with("dir:")) {
        fs::create_directories(ws.path(f.substr(4)));
      } else if (f.starts_with("link:")) {
        fs::create_directories(ws.path(f.substr(5)).parent_path());
        // The link is made whether or not its target exists, so a case using "link:" must list
        // target/real as well.
        fs::create_symlink(ws.path("target/real"), ws.path(f.substr(5)));
      } else if (f.starts_with("dangling:")) {
        fs::create_directories(ws.path(f.substr(9)).parent_path());
        fs::create_symlink(ws.path("nothing-here"), ws.path(f.substr(9)));
      } else if (f.starts_with("plain:")) {
        ws.write(f.substr(6), "data");
      } else {
        write_script(ws.path(f), "exit 0");
      }
    }
    ScopedEnv home("HOME", ws.path("home").c_str());
    std::string path_text = c.path ? expand(*c.path, ws.root()) : "";
    // A null value stands for an unset PATH, an empty text for one that is set but holds nothing.
    ScopedEnv path("PATH", c.path ? path_text.c_str() : nullptr);
    fs::path old_cwd = fs::current_path();
    // In many shells and system calls an empty PATH entry means the current folder. Standing in
    // "cwd", which holds the tool in the ":" case, makes such a lookup visible.
    fs::current_path(ws.path("cwd"));
    auto found = find_binary(kTool);
    // Restored before the checks and before the workspace goes away, so that the process is not
    // left standing in a removed folder.
    fs::current_path(old_cwd);
    // "none" is compared as it is; joined to the workspace it would become a path.
    std::string expected = c.expected == "none" ? "none" : ws.path(c.expected).string();
    EXPECT_EQ(show(found), expected) << c.name;
  }
}

TEST(FindBinary, NamesWithAFolderAreTakenAsGiven) {
  TempWorkspace ws;
  auto tool = write_script(ws.path("bin/tool"), "exit 0");
  // A decoy of the same name on PATH: a lookup that dropped the folder from the name would find
  // this one.
  write_script(ws.path("path/tool"), "exit 0");
  ScopedEnv path("PATH", ws.path("path").c_str());
  ScopedEnv home("HOME", ws.path("home").c_str());
  EXPECT_EQ(show(find_binary(tool.string())), tool.string());
  // A missing file in a named folder gives nothing; PATH is not tried after it.
  EXPECT_EQ(show(find_binary(ws.path("bin/missing").string())), "none");
  fs::path old_cwd = fs::current_path();
  fs::current_path(ws.root());
  // A relative name is resolved against the current folder but returned as written, neither made
  // absolute nor tidied: "./bin/tool" keeps its "./".
  EXPECT_EQ(show(find_binary("bin/tool")), "bin/tool");
  EXPECT_EQ(show(find_binary("./bin/tool")), "./bin/tool");
  fs::current_path(old_cwd);
}

// Runs inside a copy of this test program (see OwnFolderWins); skipped in a normal run.
TEST(ToolDiscoveryProbe, ReportsLookups) {
  // The variable is set by the parent test alone and doubles as the place to write the answer.
  const char* out = std::getenv("TOLVA_DISCOVERY_PROBE_OUT");
  if (!out) GTEST_SKIP() << "runs only as the child of OwnFolderWins";
  std::ofstream file(out);
  // One line per lookup, the tool first. The parent compares the whole text, so order and line
  // ends matter.
  file << show(find_binary(kTool)) << "\n" << show(find_office_mcp_binary()) << "\n";
}

TEST(ToolDiscovery, OwnFolderWins) {
  // The running program's folder is searched first. A copy of this test program in a folder of
  // the test's own lets a child look things up from there.
  TempWorkspace ws;
  fs::path app = ws.path("app");
  fs::create_directories(app);
  // On Linux this link names the running test program, wherever it was started from.
  fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path copy = app / self.filename();
  fs::copy_file(self, copy);
  // Both tools also exist in "a", the first folder on the child's PATH. The first case thus has
  // two candidates for each name, and the second shows that the lookup goes on to PATH.
  write_script(ws.path("a/") / kTool, "exit 0");
  write_script(ws.path("a/tolva-office-tools"), "exit 0");

  struct Case {
    const char* name;
    std::vector<std::string> beside_app;
    std::string expected_tool;
    std::string expected_office;
  };
  const Case cases[] = {
      {"copies beside the program", {kTool, "tolva-office-tools"}, "app/" + std::string(kTool),
       "app/tolva-office-tools"},
      {"nothing beside the program", {}, "a/" + std::string(kTool), "a/tolva-office-tools"},
  };
  for (const auto& c : cases) {
    // The cases share one workspace, so the copies of the case before are removed first. Removing
    // a file that is not there is no error.
    for (const char* name : {kTool, "tolva-office-tools"}) fs::remove(app / name);
    for (const auto& name : c.beside_app) write_script(app / name, "exit 0");
    // The filter limits the child to the probe. Without it the child would run this test too and
    // start children of its own.
    proc::Command probe(copy, {"--gtest_filter=ToolDiscoveryProbe.ReportsLookups"});
    probe.set_env("TOLVA_DISCOVERY_PROBE_OUT", ws.path("probe.txt").string());
    probe.set_env("PATH", ws.path("a").string() + ":/usr/bin:/bin");
    // A folder nobody creates, so tools in the real home of whoever runs the test cannot be found.
    probe.set_env("HOME", ws.path("home").string());
    probe.stdout_mode = proc::Stdio::Null;
    auto ran = proc::run(probe);
    // Two separate failures: the program could not be run at all, or it ran and ended with an
    // error.
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(ran->status.success()) << ran->stderr_text;
    EXPECT_EQ(ws.read("probe.txt"),
              ws.path(c.expected_tool).string() + "\n" + ws.path(c.expected_office).string() + "\n")
        << c.name;
  }
}

TEST(ToolDiscovery, RtkSwitchOnlyOffForZero) {
  TempWorkspace ws;
  auto rtk = write_script(ws.path("home/.local/bin/rtk"), "exit 0");
  ScopedEnv home("HOME", ws.path("home").c_str());
  ScopedEnv path("PATH", "/usr/bin:/bin");
  // Only the exact text "0" switches rtk off. "false", "00" and the empty text leave it on, the
  // same as an unset variable.
  const std::map<std::optional<std::string>, bool> cases = {
      {std::nullopt, true}, {"0", false}, {"1", true}, {"false", true}, {"", true}, {"00", true}};
  for (const auto& [value, found] : cases) {
    ScopedEnv sw("TOLVA_RTK", value ? value->c_str() : nullptr);
    EXPECT_EQ(show(rtk_binary()), found ? rtk.string() : "none") << value.value_or("(unset)");
  }
}

TEST(ToolDiscovery, RtkFolderGoesFirstOnTheCommandsPath) {
  struct Case {
    const char* name;
    // Where the rtk script is put. Whether it is found through HOME or through PATH, its folder
    // ends up first.
    std::string rtk_dir;               // relative to the workspace; empty: no rtk anywhere
    std::string path;                  // this process's PATH
    std::optional<std::string> rtk_switch;
    // In the first case rtk's folder stands second on PATH with a trailing slash. It is recognised
    // as the same folder, dropped there and put in front, so it appears once.
    std::optional<std::string> child_path;  // expected, none: left unchanged
  };
  const Case cases[] = {
      {"duplicate with trailing slash removed", "home/.local/bin",
       "/usr/bin:{ws}/home/.local/bin/:/bin", std::nullopt, "{ws}/home/.local/bin:/usr/bin:/bin"},
      {"folder not on PATH is put first", "home/.cargo/bin", "/usr/bin:/bin", std::nullopt,
       "{ws}/home/.cargo/bin:/usr/bin:/bin"},
      {"found on PATH, moved to the front", "tools", "/usr/bin:{ws}/tools:/bin", std::nullopt,
       "{ws}/tools:/usr/bin:/bin"},
      {"switched off", "home/.local/bin", "/usr/bin:/bin", "0", std::nullopt},
      {"\"false\" does not switch it off", "home/.local/bin", "/usr/bin", "false",
       "{ws}/home/.local/bin:/usr/bin"},
      {"no rtk", "", "/usr/bin:/bin", std::nullopt, std::nullopt},
      {"folder holding the separator", "ho:me/.local/bin", "/usr/bin", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempWorkspace ws;
    // HOME has to match the folder with the colon, so that rtk is really found there and only the
    // separator keeps it off PATH: an entry holding ":" would be read as two.
    std::string home_dir = c.rtk_dir.starts_with("ho:me") ? "ho:me" : "home";
    if (!c.rtk_dir.empty()) write_script(ws.path(c.rtk_dir) / "rtk", "exit 0");
    std::string process_path = expand(c.path, ws.root());
    ScopedEnv home("HOME", ws.path(home_dir).c_str());
    ScopedEnv path("PATH", process_path.c_str());
    ScopedEnv sw("TOLVA_RTK", c.rtk_switch ? c.rtk_switch->c_str() : nullptr);

    // Prints PATH without a line end, so the output can be compared as a whole.
    proc::Command command("/bin/sh", {"-c", "printf %s \"$PATH\""});
    ensure_rtk_in_path(command);
    // The change belongs to the command alone; this process and its later children keep their
    // PATH.
    EXPECT_STREQ(std::getenv("PATH"), process_path.c_str()) << c.name << ": own PATH changed";
    auto set = command.env_changes.find("PATH");
    if (!c.child_path) {
      // Unchanged means that no entry is recorded at all, not one that repeats the old value.
      EXPECT_EQ(set, command.env_changes.end()) << c.name;
      continue;
    }
    ASSERT_NE(set, command.env_changes.end()) << c.name;
    std::string expected = expand(*c.child_path, ws.root());
    EXPECT_EQ(set->second, expected) << c.name;
    auto ran = proc::run(command);  // the child really sees it
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->stdout_text, expected) << c.name;
  }
}

// The opposite end from rtk: the agent's folder is only a last resort, so programs in the folders
// already listed keep winning.
TEST(ToolDiscovery, AgentFolderGoesLastOnTheCommandsPathWhenMissing) {
  struct Case {
    const char* name;
    std::string program;
    std::optional<std::string> path;        // the command's PATH; none: unset
    std::optional<std::string> child_path;  // expected; none: left unchanged
  };
  const Case cases[] = {
      {"folder not on PATH is put last", "/opt/node22/bin/claude", "/usr/bin:/bin",
       "/usr/bin:/bin:/opt/node22/bin"},
      {"already there, written with a trailing slash", "/opt/node22/bin/claude", "/opt/node22/bin/:/usr/bin",
       std::nullopt},
      {"empty PATH", "/opt/node22/bin/claude", "", "/opt/node22/bin"},
      {"PATH unset", "/opt/node22/bin/claude", std::nullopt, std::nullopt},
      {"relative program", "bin/claude", "/usr/bin", std::nullopt},
      {"folder holding the separator", "/opt/no:de/claude", "/usr/bin", std::nullopt},
  };
  for (const auto& c : cases) {
    // The program need not exist. Just the text of its path is used, and the command is not run.
    proc::Command command(c.program);
    // Starts from an empty environment, so PATH is the case's own or truly unset.
    command.clear_env = true;
    if (c.path) command.set_env("PATH", *c.path);
    ensure_program_folder_in_path(command);
    // Where no change is expected the result must equal the PATH given, and that includes
    // remaining unset.
    EXPECT_EQ(command.env_value("PATH"), c.child_path ? c.child_path : c.path) << c.name;
  }
}

}  // namespace
}  // namespace tolva::providers
