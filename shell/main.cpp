// tolva-shell: the process entry. It settles the environment (search path, engine defaults, the
// key-store backend), finds the persona folder and the data root, builds the shared state and
// the one command table, then opens the window "main" with the page and runs GTK's event loop
// until the window is gone or the tray asks the program to quit. A second normal launch raises
// the running window (GApplication's single instance) and ends; a start that does not hand over
// (no session bus, an audit, automation) and finds the data root's memory held by another process
// says so on standard error, opens nothing and ends with status 3.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/audit_run.h"
#include "app/audit_request.h"
#include "app/asset_table.h"
#include "app/core_commands.h"
#include "app/dispatcher.h"
#include "app/lifecycle.h"
#include "app/link_sync_loop.h"
#include "app/memory_lock.h"
#include "app/say_command.h"
#include "app/scheduler_loop.h"
#include "app/self_check.h"
#include "app/shell_state.h"
#include "app/standalone_root.h"
#include "app/startup.h"
#include "app/telegram_loop.h"
#include "app/tray_actions.h"
#include "common/platform_paths.h"
#include "common/thread_pool.h"
#include "keystore/backend_choice.h"
#include "keystore/keystore.h"
#include "platform/gtk/app_icon.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/toolkit_start.h"
#include "platform/gtk/tray.h"
#include "platform/mic_recorder.h"
#include "platform/search_path.h"
#include "platform/speech_synth.h"
#include "session/engine_env.h"
#include "session/session.h"

namespace {

using namespace tolva;
using namespace tolva::shell;

constexpr const char* kStartFailure = "ошибка запуска окна Tolva";
constexpr size_t kCommandWorkers = 8;

constexpr int kRootInUse = 3;

// Everything the window's callbacks reach, alive from start-up to the end of main.
struct Run {
  // Taken on the first activation, before anything can open the memory; released last.
  std::optional<MemoryLock> memory_lock;
  bool refused = false;
  StartRequest request;
  fs::path persona_dir;
  ShellState state;
  CommandTable table;
  ThreadPool pool{kCommandWorkers};
  // System voices from espeak-ng, the microphone from PulseAudio's default source.
  EspeakSynth speech{EspeakSynth::Options{}};
  FfmpegMicRecorder microphone{FfmpegMicRecorder::Options{}};
  AppContext context;
  std::unique_ptr<GtkWindowShell> window;
  std::unique_ptr<Dispatcher> dispatcher;
  // Audit mode: the audit file, and the audit's thread once the window is open.
  std::optional<AuditSpec> audit;
  std::unique_ptr<AuditRunner> auditor;
  // Syncs the active persona with its agent hub while the window runs (normal mode only).
  std::optional<LinkSyncLoop> link_sync;
  // Runs the persona's scheduled jobs; stopped before the window goes, since it sends events.
  std::unique_ptr<SchedulerLoop> scheduler;
  // The Telegram bridge, started with the window except for the audit; stopped before the
  // session is closed at exit.
  std::unique_ptr<TelegramBridge> telegram;
};

// The setup of the first activation: window, page, command handler, tray.
void open_main_window(GtkApplication* app, Run& run) {
  GdkPixbuf* icon = make_app_icon();
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);

  GtkWindowShell::Settings settings{std::string(run.context.identity.package_name), run.context.window,
                                    page_source(run.context), run.request.automation};
  run.window = std::make_unique<GtkWindowShell>(app, std::move(settings));
  run.dispatcher = std::make_unique<Dispatcher>(
      run.table, CommandContext{&run.state, run.window.get(), &run.pool, &run.speech, &run.microphone});
  run.window->set_command_sink([&run](const std::string& name, jsonio::Node args, Reply reply) {
    return run.dispatcher->dispatch(name, std::move(args), std::move(reply));
  });
  run.window->set_close_handler(
      [&run] { return on_close_requested(run.state, *run.window, kMainWindow) == CloseOutcome::closing; });
  run.window->set_destroy_handler([&run] { on_window_destroyed(run.state); });
  run.window->open();
  if (run.audit) {
    run.auditor = std::make_unique<AuditRunner>(*run.window, std::move(*run.audit), run.state.audit_steps);
    run.audit.reset();
  }

  if (run.request.mode != StartMode::audit) {
    auto bridge = spawn_telegram_bridge_loop(run.state, window_emitter(*run.window));
    if (!bridge) {
      std::cerr << "tolva-shell: " << bridge.error() << "\n";
      std::exit(101);
    }
    run.telegram = std::move(*bridge);
  }

  if (run.request.mode == StartMode::normal) {
    auto support = support_dir();
    TrayHandlers handlers{[&run] { restore_main_window(*run.window); },
                          [&run] { quit_from_tray(run.state, *run.window); }};
    // tray_present follows whether a tray shows the icon: only then can a hidden window be
    // brought back, or the program quit, once the window is closed.
    setup_system_tray(std::move(handlers), run.state.tray_present,
                      support ? std::optional(*support / "icons") : std::nullopt);
    run.link_sync.emplace(run.state.persona_dir);
    GtkWindowShell* window = run.window.get();
    run.scheduler = std::make_unique<SchedulerLoop>(
        run.state, [window](const nlohmann::ordered_json& payload) { emit_event(*window, payload); });
  }
}

void on_activate(GtkApplication* app, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  if (run.window) {
    // A second launch: bring the running window to the front.
    restore_main_window(*run.window);
    return;
  }
  if (run.refused) return;
  // This process is the one that runs (a second start with a session bus handed its activation
  // over and never gets here): it becomes the one writer of the root's memory, or opens nothing.
  auto lock = take_memory_lock(run.persona_dir);
  if (!lock) {
    std::cerr << "tolva-shell: " << lock.error() << "\n";
    run.refused = true;
    g_application_quit(G_APPLICATION(app));
    return;
  }
  run.memory_lock = std::move(*lock);
  keystore::remove_stale_temporaries(run.memory_lock->root);  // what killed key saves left
  if (!run.memory_lock->root.empty()) {
    // Off the window's thread: a memory a killed run left in clear is sealed in the background.
    const fs::path personas = run.memory_lock->root / "personas";
    const fs::path active = run.persona_dir;
    run.pool.post([personas, active] { session::seal_memories_left_open(personas, active); });
  }
  open_main_window(app, run);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* audit_file = std::getenv("TOLVA_WKWEBVIEW_AUDIT_SPEC");
  StartRequest request = read_start_request(args, audit_file != nullptr);
  if (request.mode == StartMode::self_check) return self_check_main(request.self_check_root, std::cout, std::cerr);

  // Environment first, before any thread starts.
  const bool session_bus = keep_to_the_named_session_bus();
  prepend_standard_paths();
  session::apply_engine_env_defaults();
  keystore::select_backend_for_run();

  const PersonaFolder persona = find_persona_folder(read_startup_inputs(ensure_standalone_root_seeded));
  enter_data_root(persona.path);

  std::optional<AuditSpec> audit;
  if (request.mode == StartMode::audit) {
    auto spec = read_audit_spec(audit_file);
    if (!spec) {
      std::cerr << spec.error() << "\n";
      return 1;
    }
    audit = std::move(*spec);
  }

  if (!start_window_toolkit()) {
    std::cerr << kStartFailure << ": cannot open the display\n";
    return 101;
  }

  Run run{std::nullopt, false, request, persona.path, make_shell_state(shell_state_init_from_env(persona.path)),
          shell_command_table()};
  run.context = build_app_context(embedded_assets());
  run.audit = std::move(audit);

  // One instance per session bus; an audit, an automated run or a run without a bus stands alone.
  const bool unique = hands_over_to_running_program(request, session_bus);
  const auto flags = unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  GtkApplication* app = gtk_application_new(std::string(run.context.identity.identifier).c_str(), flags);
  if (app == nullptr) {
    std::cerr << kStartFailure << ": the application cannot be created\n";
    return 101;
  }
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &run);
  // A logout or a plain kill ends the loop like the tray's quit, so the session is still closed
  // and the persona's memory sealed.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          auto& run = *static_cast<Run*>(data);
          if (run.window) {
            quit_from_tray(run.state, *run.window);
          } else {
            g_application_quit(g_application_get_default());
          }
          return G_SOURCE_CONTINUE;
        },
        &run);
  }
  // GApplication parses no arguments of ours.
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);

  // The loop's last sync ends before the session closes and the memory is sealed.
  run.link_sync.reset();
  run.scheduler.reset();  // waits for a job still running; its session goes back before exit closes it
  run.telegram.reset();
  // Every command task ends before the session closes: one still holding the session, or waiting
  // for it, would make the seal give up, or would open the memory again after it was sealed, and
  // the memory would stay unencrypted on disk until the next start.
  run.pool.shutdown();  // every task started has answered
  on_exit(run.state);
  run.auditor.reset();  // the audit thread has ended (it is asked to stop when the window went first)
  if (run.refused) {
    g_object_unref(app);
    return kRootInUse;
  }
  const int code = run.window ? run.window->exit_code() : status;
  run.dispatcher.reset();
  run.window.reset();
  g_object_unref(app);
  return code != 0 ? code : status;
}
