// The window shell on GTK 3 and WebKitGTK 4.1: the one window "main" with its web view, the
// page served from the embedded asset table on the tolva:// scheme with its completed content
// security policy (both given by the settings' page source), the script message handler "tolva"
// that carries the page's commands to the
// dispatcher (a reply per call), the handler "tolvaWindow" for the granted window operations,
// and events pushed with evaluate_javascript. Created, used and destroyed on the GTK main
// thread; emit, request_exit and the replies of commands may come from any thread and are
// carried over to the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json_reader.h"
#include "platform/window_shell.h"

namespace tolva::shell {

class GtkWindowShell : public WindowShell {
 public:
  // Runs one command of the page: false when the name is not bound (the reply is not called).
  using CommandSink = std::function<bool(const std::string& name, jsonio::Node args, Reply reply)>;
  // Asked when the user closes the window: true lets the close go on.
  using CloseHandler = std::function<bool()>;
  using DestroyHandler = std::function<void()>;

  // Plain settings: what the window is, and where its pages come from.
  struct Settings {
    std::string package_name;  // the name announced to an automation session
    MainWindowConfig window;
    PageSource pages;
    // The web view may be driven by WebKitWebDriver (WebKit's automation session).
    bool automation = false;
  };

  GtkWindowShell(GtkApplication* app, Settings settings);
  ~GtkWindowShell() override;
  GtkWindowShell(const GtkWindowShell&) = delete;
  GtkWindowShell& operator=(const GtkWindowShell&) = delete;

  void set_command_sink(CommandSink sink) { command_sink_ = std::move(sink); }
  // Where a web link the page opens in a new window goes (the account page of the settings): by
  // default the desktop's handler of the address, outside the program; tests record it instead.
  using LinkOpener = std::function<void(const std::string& uri)>;
  void set_link_opener(LinkOpener opener) { link_opener_ = std::move(opener); }
  void set_close_handler(CloseHandler handler) { close_handler_ = std::move(handler); }
  void set_destroy_handler(DestroyHandler handler) { destroy_handler_ = std::move(handler); }

  // Creates the window and its web view and loads the page; the window is shown.
  void open();

  void emit(std::string_view channel, const nlohmann::ordered_json& payload) override;
  bool has_window(std::string_view label) const override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status minimize_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Result<WindowSize> inner_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Status set_inner_size(std::string_view label, double width, double height) override;
  Status set_zoom(std::string_view label, double zoom) override;
  void request_exit(int code) override;
  Status evaluate_script(std::string_view label, std::string script) override;
  Status run_on_main(std::function<void()> work) override;
  void snapshot_png(std::string_view label, double width, double height, SnapshotDone done) override;

  // The code of the last exit request (0 without one).
  int exit_code() const { return exit_code_.load(); }
  GtkWindow* window() const { return window_; }

 private:
  struct Shared;

  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_window_operation(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_page_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

  // The page in the view is one of ours (served from the tolva:// scheme).
  bool showing_own_page() const;
  GtkWindow* window_for(std::string_view label) const;
  Result<nlohmann::ordered_json> run_window_operation(const std::string& operation, const jsonio::Node& args);

  GtkApplication* app_;
  Settings settings_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  CommandSink command_sink_;
  LinkOpener link_opener_;
  CloseHandler close_handler_;
  DestroyHandler destroy_handler_;
  std::atomic<int> exit_code_{0};
  // When the page was last loaded again after its process died (main thread only).
  std::optional<std::chrono::steady_clock::time_point> page_reloaded_at_;
  // What calls from other threads reach; it outlives the window until the last call is done.
  std::shared_ptr<Shared> shared_;
};

}  // namespace tolva::shell
