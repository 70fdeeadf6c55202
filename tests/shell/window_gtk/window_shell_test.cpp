// The GTK/WebKitGTK window shell in process, on a virtual display, with the real page from the
// embedded asset table, the real command table and a seeded data root: the policy's script
// digests leave no room for other inline scripts, the nonce reaches the page's style element,
// an event sent from a worker thread shows on the page, a page process that dies is replaced by
// a fresh page, and closing the window follows the keep-alive setting and the tray (minimised
// without a tray host, hidden with one, shut down when not kept alive), with the page kept
// across hide and restore.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/asset_table.h"
#include "app/core_commands.h"
#include "app/lifecycle.h"
#include "app/shell_state.h"
#include "app/standalone_root.h"
#include "app/tray_actions.h"
#include "autonomy/config_store.h"
#include "common/thread_pool.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/tray.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

GtkApplication* test_app = nullptr;

// WebKit keeps its storage under the XDG folders, which GLib reads once: they point into one
// scratch folder for the whole program, set before anything asks for them. One registered
// application serves every test, as one serves the program.
class ScratchHome : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("HOME", home_.path("home").c_str(), 1);
    setenv("XDG_DATA_HOME", home_.path("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", home_.path("cache").c_str(), 1);
    test_app = gtk_application_new("vava.shell.kavra.test", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(test_app), nullptr, nullptr));
  }

 private:
  TempWorkspace home_;
};
[[maybe_unused]] ::testing::Environment* const scratch_home = ::testing::AddGlobalTestEnvironment(new ScratchHome);

// Runs the main loop until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class WindowShellTest : public ::testing::Test {
 protected:
  WindowShellTest() {
    root_ = ws_.path("root");
    auto persona = ensure_standalone_root_seeded(root_);
    EXPECT_TRUE(persona) << (persona ? "" : persona.error());
    persona_ = persona ? *persona : root_ / "personas" / "vela";
    state_.emplace(make_shell_state(ShellStateInit{persona_}));
    app_ = test_app;
    context_ = build_app_context(embedded_assets());
    window_ = std::make_unique<GtkWindowShell>(
        app_, GtkWindowShell::Settings{std::string(context_.identity.package_name), context_.window, page_source(context_)});
    dispatcher_ = std::make_unique<Dispatcher>(table_, CommandContext{&*state_, window_.get(), &pool_});
    window_->set_command_sink([this](const std::string& name, jsonio::Node args, Reply reply) {
      return dispatcher_->dispatch(name, std::move(args), std::move(reply));
    });
    window_->set_close_handler(
        [this] { return on_close_requested(*state_, *window_, kMainWindow) == CloseOutcome::closing; });
    window_->set_destroy_handler([this] {
      ++destroyed_;
      on_window_destroyed(*state_);
    });
    window_->open();
  }

  ~WindowShellTest() override {
    pool_.shutdown();
    dispatcher_.reset();
    if (window_->window() != nullptr) gtk_widget_destroy(GTK_WIDGET(window_->window()));
    window_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Keep-alive counts only while a job is switched on.
  void keep_alive_with_a_job() {
    autonomy::ScheduleJob job;
    job.id = "job-1";
    job.title = "Сводка";
    job.enabled = true;
    job.trigger = autonomy::DailyAt{8, 0};
    job.kind = autonomy::PromptJob{"сводка"};
    ASSERT_TRUE(autonomy::save_config(persona_, autonomy::AutonomyConfig{true, {job}}));
  }

  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window_->window()))); }

  // The script's value as JSON text, or "error: …".
  std::string evaluate(const std::string& script) {
    std::optional<std::string> result;
    webkit_web_view_evaluate_javascript(
        view(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* out = static_cast<std::optional<std::string>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value == nullptr) {
            *out = std::string("error: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
            return;
          }
          char* json = jsc_value_to_json(value, 0);
          *out = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        },
        &result);
    EXPECT_TRUE(pump_until([&] { return result.has_value(); }, 10s)) << script;
    return result.value_or("error: no result");
  }

  bool wait_for(const std::string& condition, std::chrono::seconds limit = 30s) {
    return pump_until([&] { return evaluate("Boolean(" + condition + ")") == "true"; }, limit);
  }

  void boot() { ASSERT_TRUE(wait_for("window.__tolvaBooted === true && document.fonts.status === 'loaded'")); }

  // Closes the window the way the window manager's close button does.
  void expect_close_shuts_down() {
    close_window();
    EXPECT_TRUE(pump_until([this] { return destroyed_ == 1; }, 10s));
    EXPECT_EQ(window_->window(), nullptr);
    EXPECT_FALSE(window_->has_window(kMainWindow));
    EXPECT_FALSE(window_->show_window(kMainWindow));
  }

  void close_window() {
    gtk_window_close(window_->window());
    pump_until([] { return false; }, 0s);
    std::this_thread::sleep_for(50ms);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  ScopedEnv keystore_{"TOLVA_KEYSTORE", "test-file"};
  TempWorkspace ws_;
  fs::path root_;
  fs::path persona_;
  std::optional<ShellState> state_;
  CommandTable table_ = shell_command_table();
  ThreadPool pool_{2};
  GtkApplication* app_ = nullptr;
  AppContext context_;
  std::unique_ptr<GtkWindowShell> window_;
  std::unique_ptr<Dispatcher> dispatcher_;
  int destroyed_ = 0;
};

TEST_F(WindowShellTest, PolicyAdmitsOnlyThePagesOwnScriptsAndStyle) {
  boot();
  EXPECT_EQ(evaluate("location.href.split('?')[0]"), "\"tolva://app/index.html\"");
  EXPECT_EQ(evaluate("document.getElementById('statusText').textContent"), "\"Вела · готова\"");
  // An inline script the page did not ship has no digest in the policy and does not run, even
  // though the policy names 'unsafe-inline' (digests switch it off).
  EXPECT_EQ(evaluate("(() => { const s = document.createElement('script'); s.textContent = 'window.__injected = 1';"
                     " document.head.appendChild(s); return window.__injected === 1; })()"),
            "false");
  // The page's own style element carries this response's nonce in place of the build's mark.
  const std::string nonce = evaluate("(document.querySelector('style[nonce]') || {}).nonce || ''");
  EXPECT_NE(nonce, "\"\"");
  EXPECT_EQ(nonce.find(std::string(embedded_assets().style_nonce_mark())), std::string::npos);
}

// The view stays on the program's pages: neither the page's own navigation nor a load of
// markup under another origin leaves the tolva:// scheme, so no outside page reaches the
// command and window handlers.
TEST_F(WindowShellTest, TheViewNeverLeavesTheProgramsPages) {
  boot();
  evaluate("window.__marker = 7; location.href = 'https://example.invalid/'; 1");
  webkit_web_view_load_html(view(), "<p>outside</p>", "https://example.invalid/");
  webkit_web_view_load_uri(view(), "file:///etc/hostname");
  pump_until([] { return false; }, 2s);
  EXPECT_EQ(evaluate("location.origin"), "\"tolva://app\"");
  EXPECT_EQ(evaluate("window.__marker"), "7") << "the page was never replaced";
}

// The settings' "Личный кабинет ↗" opens in a new window, which the view refuses: the address
// goes to the desktop's browser instead (before, the click did nothing at all). Only web
// addresses leave that way; a new window for a file or another scheme opens nothing.
TEST_F(WindowShellTest, AWebLinkForANewWindowGoesToTheDesktopAndNothingElseDoes) {
  std::vector<std::string> opened;
  window_->set_link_opener([&](const std::string& uri) { opened.push_back(uri); });
  boot();
  evaluate("[...document.querySelectorAll('a')].find((a) => a.textContent === 'Личный кабинет ↗').click(); 1");
  ASSERT_TRUE(pump_until([&] { return !opened.empty(); }, 10s)) << "the account link reached no opener";
  evaluate("for (const href of ['file:///etc/hostname', 'tolva://app/lab.html', 'mailto:owner@example.com',"
           " 'HTTPS://example.com/x']) { const a = document.createElement('a'); a.href = href; a.target = '_blank';"
           " document.body.appendChild(a); a.click(); a.remove(); } 1");
  pump_until([&] { return opened.size() > 1; }, 5s);
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://kavra-radiz.ru/account", "https://example.com/x"}));
  EXPECT_EQ(evaluate("location.href.split('?')[0]"), "\"tolva://app/index.html\"");
}

TEST_F(WindowShellTest, EventFromAWorkerThreadShowsOnThePage) {
  boot();
  std::thread worker([this] {
    window_->emit(kEventChannel, nlohmann::ordered_json{{"t", "notice"}, {"text", "Проверка «события» </script>"}});
  });
  worker.join();
  EXPECT_TRUE(wait_for("[...document.querySelectorAll('#bannerSlot [data-banner=\"notice\"] .grow')]"
                       ".some((el) => el.textContent === 'Проверка «события» </script>')",
                       10s));
}

// The page processes WebKit runs for this program: its own children named WebKitWebProcess.
std::vector<pid_t> page_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the command ends at the last closing parenthesis.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// A page process that dies (killed, out of memory) would leave the window blank for good, and
// the page is the only way to drive the program: the window loads its page again.
TEST_F(WindowShellTest, APageProcessThatDiesIsReplacedByAFreshPage) {
  boot();
  ASSERT_EQ(evaluate("window.__beforeTheCrash = 1"), "1");
  const std::vector<pid_t> killed = page_processes();
  ASSERT_FALSE(killed.empty()) << "no page process found";
  for (pid_t pid : killed) ::kill(pid, SIGKILL);
  EXPECT_TRUE(wait_for("window.__tolvaBooted === true && window.__beforeTheCrash === undefined"))
      << "the page was not loaded again";
}

TEST_F(WindowShellTest, KeptAliveCloseHidesWhileATrayShowsTheIcon) {
  keep_alive_with_a_job();
  boot();
  evaluate("window.__kept = 42");
  state_->tray_present->store(true);
  close_window();
  EXPECT_EQ(destroyed_, 0);
  ASSERT_NE(window_->window(), nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window_->window())));

  restore_main_window(*window_);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_->window())));
  EXPECT_EQ(evaluate("window.__kept"), "42") << "the page is kept, not reloaded";
}

// Without keep-alive, and with keep-alive but no tray icon to bring the window back or quit from,
// the close ends the run.
TEST_F(WindowShellTest, CloseWithoutKeepAliveShutsDown) {
  boot();
  expect_close_shuts_down();
}

TEST_F(WindowShellTest, KeptAliveCloseWithNoTrayIconShutsDown) {
  keep_alive_with_a_job();
  boot();
  state_->tray_present->store(false);
  expect_close_shuts_down();
}

}  // namespace
}  // namespace tolva::shell

namespace tolva::shell {
namespace {

// A tray host on the private session bus: the StatusNotifierWatcher that desktop panels run,
// taking item registrations and saying a host is there.
class FakeTrayHost {
 public:
  FakeTrayHost() {
    GError* error = nullptr;
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (info_ == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                            &FakeTrayHost::on_bus, &FakeTrayHost::on_name, nullptr, this, nullptr);
    pump_until([this] { return owned_; }, 10s);
  }
  ~FakeTrayHost() {
    g_bus_unown_name(owner_);
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
  }
  bool owned() const { return owned_; }
  const std::vector<std::string>& items() const { return items_; }

 private:
  static constexpr const char* kIntrospection = R"(<node>
    <interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
      <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
      <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
      <signal name="StatusNotifierHostRegistered"/>
    </interface></node>)";

  static void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    static const GDBusInterfaceVTable table = {&FakeTrayHost::on_call, &FakeTrayHost::on_property, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", self->info_->interfaces[0], &table, self, nullptr,
                                      nullptr);
  }
  static void on_name(GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeTrayHost*>(data)->owned_ = true; }
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      self->items_.push_back(std::string(sender) + " " + service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer) {
    if (std::string_view(name) == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (std::string_view(name) == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusNodeInfo* info_ = nullptr;
  guint owner_ = 0;
  bool owned_ = false;
  std::vector<std::string> items_;
};

// One tray per process, as in the program. Switched off, nothing is created. On a session bus
// without a tray host (and no XEmbed tray) the icon is not on the screen and the flag that lets a
// closed window hide stays off; when a host appears, the icon registers with it, the flag goes
// on, and a kept-alive close hides the window.
TEST_F(WindowShellTest, TrayFlagFollowsTheTrayHost) {
  {
    tolva::testing::ScopedEnv off("TOLVA_DISABLE_TRAY", "");
    EXPECT_FALSE(setup_system_tray({}, state_->tray_present, std::nullopt));
  }
  tolva::testing::ScopedEnv on("TOLVA_DISABLE_TRAY", nullptr);
  TempWorkspace icons;
  TrayHandlers handlers{[this] { restore_main_window(*window_); }, [this] { quit_from_tray(*state_, *window_); }};
  ASSERT_TRUE(setup_system_tray(std::move(handlers), state_->tray_present, icons.path("icons")));
  EXPECT_TRUE(fs::is_regular_file(icons.path("icons/tolva.png")));
  pump_until([] { return false; }, 1s);
  EXPECT_FALSE(state_->tray_present->load());

  FakeTrayHost host;
  ASSERT_TRUE(host.owned());
  EXPECT_TRUE(pump_until([&] { return state_->tray_present->load(); }, 10s));
  EXPECT_EQ(host.items().size(), 1u);
  keep_alive_with_a_job();
  boot();
  close_window();
  ASSERT_NE(window_->window(), nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window_->window())));
}

}  // namespace
}  // namespace tolva::shell
