// The GTK/WebKitGTK window shell: scheme handler, message handlers, events and window requests.
#include "platform/gtk/gtk_window.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "platform/window_operations.h"

namespace tolva::shell {

// Runs one GTK window around a WebKit view, serves its pages through a custom URI scheme and
// passes JSON messages between page and program. Requests arrive through two script handlers: one
// hands commands to a sink, the other runs window operations after a grant check, and both answer
// through a reply that moves to the main thread. Events travel the other way, as scripts evaluated
// in the page. open() must come first, since it creates the view and window the rest works on.
// Scripts and work queued for the main thread hold a weak reference to Shared and do nothing once
// its owner is cleared.
struct GtkWindowShell::Shared {
  // Read and written on the main thread only: the shell, or nullptr once it is gone.
  GtkWindowShell* owner = nullptr;
};

namespace {

// Each name is used twice in open(), as the detail of the signal and as the registered handler,
// and the two uses must agree for messages to arrive.
constexpr const char* kCommandHandler = "tolva";
constexpr const char* kWindowHandler = "tolvaWindow";
// A page process that dies this soon after the page was loaded again is not restarted.
constexpr std::chrono::seconds kPageReloadPause{10};

// Runs `work` on the GTK main thread, now when already there.
void on_main_thread(std::function<void()> work) {
  // GLib carries a plain pointer, so the function lives on the heap until the destroy callback
  // deletes it. On the main thread the work has already run when this returns, so a caller must
  // not hold state the work would disturb.
  auto* task = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source makes a queued task run once.
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string no_window(std::string_view label) { return "window `" + std::string(label) + "` not found"; }

// The message of a script handler as a JSON tree.
Result<jsonio::Node> message_tree(JSCValue* message) {
  char* text = jsc_value_to_json(message, 0);
  if (text == nullptr) return fail("the message is not JSON");
  auto tree = jsonio::parse(text);
  // The JSON text belongs to the caller, so it is freed here for a parsed and a failed message
  // alike, before either outcome is handled.
  g_free(text);
  if (!tree) return fail(tree.error());
  if (tree->kind != jsonio::Kind::object) return fail("the message is not an object");
  return std::move(*tree);
}

// A string member of a message; empty when absent or of another type.
std::string string_member(const jsonio::Node& tree, std::string_view key) {
  const jsonio::Node* node = tree.find(key);
  return node != nullptr && node->kind == jsonio::Kind::string ? node->text : std::string();
}

// An absent member becomes an empty object, so callers can look things up without a null check. A
// member that is present is copied whatever its kind, so the result may still be a number or an
// array.
jsonio::Node object_member(const jsonio::Node& tree, std::string_view key) {
  if (const jsonio::Node* node = tree.find(key)) return *node;
  jsonio::Node empty;
  empty.kind = jsonio::Kind::object;
  return empty;
}

std::optional<double> number_member(const jsonio::Node& tree, std::string_view key) {
  // The kind is checked first because object_member may hand over something that is not an object.
  const jsonio::Node* node = tree.kind == jsonio::Kind::object ? tree.find(key) : nullptr;
  if (node == nullptr) return std::nullopt;
  switch (node->kind) {
    // An integer sits in one of two fields by its sign: -3 is read from sint, 3 from uint. A
    // numeric string such as "800" is not converted and counts as no number.
    case jsonio::Kind::integer: return node->negative ? static_cast<double>(node->sint) : static_cast<double>(node->uint);
    case jsonio::Kind::floating: return node->number;
    default: return std::nullopt;
  }
}

// Answers one script message on the main thread and lets go of the reply.
void answer_message(WebKitScriptMessageReply* reply, JSCContext* js, const Answer& answer) {
  // The body is JSON on success and plain text on failure. A success whose body does not parse is
  // still answered, as an error, so the page's promise does not stay open.
  if (answer.ok) {
    JSCValue* value = jsc_value_new_from_json(js, answer.body.c_str());
    if (value == nullptr) {
      webkit_script_message_reply_return_error_message(reply, "the answer is not JSON");
    } else {
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    }
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.body.c_str());
  }
  // Gives back the two references main_thread_reply took, so this must run once per reply.
  webkit_script_message_reply_unref(reply);
  g_object_unref(js);
}

// A reply that may be called from any thread, at most once.
Reply main_thread_reply(WebKitScriptMessageReply* reply, JSCContext* js) {
  // The command may be answered long after the signal handler has returned, so the reply and its
  // context are kept alive by references of their own.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  // The flag is shared by every copy of the returned function. The first answer from any copy wins
  // and later ones are dropped, which keeps answer_message from releasing the references twice.
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [reply, js, once](const Answer& answer) {
    if (once->exchange(true)) return;
    on_main_thread([reply, js, answer] { answer_message(reply, js, answer); });
  };
}

// The surface as PNG bytes, cut to width × height logical pixels when both are positive.
Result<std::string> png_of(cairo_surface_t* surface, double width, double height) {
  double scale_x = 1;
  double scale_y = 1;
  cairo_surface_get_device_scale(surface, &scale_x, &scale_y);
  // The request is in logical pixels: a width of 400 at device scale 2 asks for 800 pixels.
  int full_width = static_cast<int>(std::lround(width * scale_x));
  int full_height = static_cast<int>(std::lround(height * scale_y));
  // An image surface knows its own size, so the cut is limited to it: 800 requested from a surface
  // 600 wide gives 600. Without a positive width and height the whole image is taken. Other
  // surface types have no size to ask for, so such a request ends in the failure below.
  if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
    const int own_width = cairo_image_surface_get_width(surface);
    const int own_height = cairo_image_surface_get_height(surface);
    full_width = width > 0 && height > 0 ? std::min(full_width, own_width) : own_width;
    full_height = width > 0 && height > 0 ? std::min(full_height, own_height) : own_height;
  }
  if (full_width <= 0 || full_height <= 0) return fail("PNG representation failed");
  cairo_surface_t* cut = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, full_width, full_height);
  cairo_t* cr = cairo_create(cut);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  // Cairo delivers the PNG in pieces, which the callback appends to the string in order.
  const cairo_status_t status = cairo_surface_write_to_png_stream(
      cut,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(cut);
  if (status != CAIRO_STATUS_SUCCESS) return fail("PNG representation failed");
  return png;
}

// An address for a web browser: its scheme, as GLib reads it, is http or https.
bool is_web_address(const char* uri) {
  char* scheme = g_uri_parse_scheme(uri);
  // Schemes are compared without regard to case, so "HTTPS" counts too. Text without a valid
  // scheme gives a null scheme and is no web address.
  const bool web = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return web;
}

// Hands the address to the desktop's handler of its scheme (the user's browser).
void open_on_desktop(const char* uri) {
  GError* error = nullptr;
  // A failed launch is logged and goes no further; the page is not told.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    warn("window", std::string("link not opened: ") + (error != nullptr ? error->message : "no handler"));
    if (error != nullptr) g_error_free(error);
  }
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& path) {
  // The path is passed as an argument, not as the format, so a percent sign in it is printed as it
  // stands.
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

GtkWindowShell::GtkWindowShell(GtkApplication* app, Settings settings)
    : app_(app), settings_(std::move(settings)), shared_(std::make_shared<Shared>()) {
  // The constructor creates no GTK or WebKit object; that is left to open().
  shared_->owner = this;
}

GtkWindowShell::~GtkWindowShell() {
  // Cleared before anything is released, so work still waiting in the main loop finds no owner and
  // returns.
  shared_->owner = nullptr;
  if (content_ != nullptr) g_object_unref(content_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

void GtkWindowShell::open() {
  web_context_ = webkit_web_context_new();
  // The scheme has to be registered before the view loads its first address. The shell is passed
  // as a bare pointer, so it must outlive any request for an asset.
  webkit_web_context_register_uri_scheme(web_context_, std::string(kPageScheme).c_str(), &GtkWindowShell::serve_asset,
                                         this, nullptr);
  // Web engines offer microphone capture to secure contexts, so the page's own scheme is declared
  // secure before anything is loaded from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
  if (settings_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkWindowShell::on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kCommandHandler).c_str(),
                   G_CALLBACK(&GtkWindowShell::on_command), this);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kWindowHandler).c_str(),
                   G_CALLBACK(&GtkWindowShell::on_window_operation), this);
  // Registered after the signals are connected, so that no message can arrive without a listener.
  // The null world name means the page's own script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kCommandHandler, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kWindowHandler, nullptr);

  // The context, the content manager and the automation flag can be set only while the view is
  // being constructed, hence g_object_new with properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", settings_.automation ? TRUE : FALSE,
                                       nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWindowShell::on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(&GtkWindowShell::on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWindowShell::on_page_process_gone), this);
  // The page captures the microphone itself when the program cannot record. Automation runs get
  // the web view's mock capture devices: a test display has no sound server.
  WebKitSettings* view_settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_media_stream(view_settings, TRUE);
  if (settings_.automation) webkit_settings_set_enable_mock_capture_devices(view_settings, TRUE);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkWindowShell::on_permission_request), this);

  const MainWindowConfig& config = settings_.window;
  // A GtkApplication keeps running while it has windows, so tying the window to it lets the
  // program's run end with the window.
  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(window_, std::string(config.title).c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  // The view's own minimum keeps the inner size at least this large; there is no maximum.
  gtk_widget_set_size_request(GTK_WIDGET(view_), config.min_width, config.min_height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWindowShell::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWindowShell::on_destroy), this);

  // The page name follows the origin directly, so it must begin with "/": showing_own_page and
  // on_decide_policy compare against the origin plus "/". Loading comes last, when the signal
  // handlers are in place.
  const std::string page = std::string(kPageOrigin) + std::string(config.page);
  webkit_web_view_load_uri(view_, page.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

bool GtkWindowShell::showing_own_page() const {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  const std::string prefix = std::string(kPageOrigin) + "/";
  return uri != nullptr && std::string_view(uri).starts_with(prefix);
}

void GtkWindowShell::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kPageOrigin) + "/";
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The whole address is compared, since the path alone would not show that the request names
  // another host under the same scheme.
  if (!uri.starts_with(prefix)) {
    finish_not_found(request, uri);
    return;
  }
  // A request for the bare origin gets the start page.
  if (path.empty() || path == "/") path = std::string(self->settings_.window.page);
  // Without a page source every request ends as not found.
  std::optional<ServedPage> served = self->settings_.pages ? self->settings_.pages(path) : std::nullopt;
  if (!served) {
    finish_not_found(request, path);
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->policy) soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
  // The bytes are moved to a heap string that GBytes wraps without copying and deletes with its
  // last reference. The local reference to the body lasts to the end of the method, so reading
  // owned->size() below is still valid.
  auto* owned = new std::string(std::move(served->bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  // The response takes over the headers, which is why they are not released with the other objects
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

gboolean GtkWindowShell::on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  // The reply is built before any check, so each refusal below can be answered through it.
  // Returning TRUE tells WebKit that the message is dealt with, even when the answer comes later.
  Reply answer = main_thread_reply(reply, jsc_value_get_context(message));
  if (!self->showing_own_page()) {
    answer({false, "commands are taken only from the program's own pages"});
    return TRUE;
  }
  auto tree = message_tree(message);
  if (!tree) {
    answer({false, tree.error()});
    return TRUE;
  }
  const std::string name = string_member(*tree, "cmd");
  // A sink that returns true has taken the command and answers it itself, now or later. False, or
  // no sink at all, makes this method answer. A message without a "cmd" string reaches the sink as
  // an empty name.
  if (!self->command_sink_ || !self->command_sink_(name, object_member(*tree, "args"), answer)) {
    answer({false, command_not_found(name)});
  }
  return TRUE;
}

gboolean GtkWindowShell::on_window_operation(WebKitUserContentManager*, JSCValue* message,
                                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  Reply answer = main_thread_reply(reply, jsc_value_get_context(message));
  auto tree = message_tree(message);
  if (!tree) {
    answer({false, tree.error()});
    return TRUE;
  }
  const std::string operation = string_member(*tree, "op");
  // Unlike in on_command, whether the program's own page is showing is one input to the grant
  // decision, next to the window label and the operation.
  if (!window_operation_granted(self->settings_.window.label, operation, self->showing_own_page())) {
    answer({false, window_operation_refused(operation)});
    return TRUE;
  }
  auto done = self->run_window_operation(operation, object_member(*tree, "args"));
  if (!done) {
    answer({false, done.error()});
  } else {
    // Operations that have no value to give still succeed with a body, the JSON text "null".
    answer({true, done->dump()});
  }
  return TRUE;
}

Result<nlohmann::ordered_json> GtkWindowShell::run_window_operation(const std::string& operation,
                                                                     const jsonio::Node& args) {
  if (window_ == nullptr) return fail(no_window(settings_.window.label));
  const std::string_view label = settings_.window.label;
  const nlohmann::ordered_json nothing(nullptr);
  // Turns the plain status of a window method into this method's result: its error text, or JSON
  // null.
  auto done = [&nothing](const Status& status) -> Result<nlohmann::ordered_json> {
    if (!status) return fail(status.error());
    return nothing;
  };
  const std::optional<WindowOperation> known = find_window_operation(operation);
  if (!known) return fail(window_operation_refused(operation));
  // A window that has not been realized has no native window yet; its state then counts as empty,
  // so it is reported as not minimized.
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  const GdkWindowState state = native != nullptr ? gdk_window_get_state(native) : GdkWindowState{};
  switch (*known) {
    case WindowOperation::kMaximize:
      gtk_window_maximize(window_);
      return nothing;
    case WindowOperation::kUnmaximize:
      gtk_window_unmaximize(window_);
      return nothing;
    case WindowOperation::kToggleMaximize:
      if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
      } else {
        gtk_window_maximize(window_);
      }
      return nothing;
    // The request comes as a script message, not as a mouse event, so the pointer's position on
    // the screen is asked from the seat. Button 1 is the primary button, whose release ends the
    // drag.
    case WindowOperation::kStartDragging: {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
      return nothing;
    }
    case WindowOperation::kSetSize: {
      auto width = number_member(args, "width");
      auto height = number_member(args, "height");
      // A missing value and one of another type are refused alike; the range is checked later, in
      // set_inner_size.
      if (!width || !height) return fail("window:set_size needs the numbers `width` and `height`");
      return done(set_inner_size(label, *width, *height));
    }
    case WindowOperation::kSetZoom: {
      auto zoom = number_member(args, "zoom");
      if (!zoom) return fail("webview:set_zoom needs the number `zoom`");
      return done(set_zoom(label, *zoom));
    }
    case WindowOperation::kInnerSize: {
      TOLVA_TRY_ASSIGN(const WindowSize size, inner_size(label));
      return nlohmann::ordered_json{{"width", size.width}, {"height", size.height}};
    }
    case WindowOperation::kScaleFactor: {
      TOLVA_TRY_ASSIGN(const double scale, scale_factor(label));
      return nlohmann::ordered_json(scale);
    }
    case WindowOperation::kIsMaximized:
      return nlohmann::ordered_json(gtk_window_is_maximized(window_) == TRUE);
    case WindowOperation::kIsMinimized:
      return nlohmann::ordered_json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    case WindowOperation::kIsVisible:
      return nlohmann::ordered_json(gtk_widget_get_visible(GTK_WIDGET(window_)) == TRUE);
    case WindowOperation::kTitle:
      return nlohmann::ordered_json(std::string(gtk_window_get_title(window_)));
  }
  // Keeps an operation without a case above from running off the end of the function.
  return fail(window_operation_refused(operation));
}

gboolean GtkWindowShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  // Without a handler the window may close. FALSE lets GTK go on to destroy it, which leads to
  // on_destroy.
  const bool proceed = !self->close_handler_ || self->close_handler_();
  return proceed ? FALSE : TRUE;  // TRUE keeps the window
}

void GtkWindowShell::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  // GTK destroys the view along with the window that contains it, so both pointers are cleared.
  // This happens before the handler runs, so anything it calls on the shell already finds no
  // window.
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->destroy_handler_) self->destroy_handler_();
}

void GtkWindowShell::on_view_close(WebKitWebView*, gpointer data) {
  // The page or the automation session asked to close: the window goes, and with it the run.
  auto* self = static_cast<GtkWindowShell*>(data);
  // Destroying the widget directly sends no delete-event, so close_handler_ is not asked on this
  // path; on_destroy still runs.
  if (self->window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(self->window_));
}

void GtkWindowShell::on_page_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
  // A page process that crashed, was killed or ran out of memory leaves the window blank for good,
  // and the page is the only way to drive the program: load it again. One that dies again within
  // seconds of that is left so, rather than restarted in a loop.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* self = static_cast<GtkWindowShell*>(data);
  const auto now = std::chrono::steady_clock::now();
  // The time is set by reloads alone, so the first death always leads to one. After a reload, a
  // death 4 seconds later leaves the page as it is, while one 11 seconds later loads it again and
  // restarts the count.
  if (self->page_reloaded_at_ && now - *self->page_reloaded_at_ < kPageReloadPause) {
    warn("window", "the page process died again right after the page was loaded again; it is left so");
    return;
  }
  self->page_reloaded_at_ = now;
  warn("window", "the page process died; loading the page again");
  const std::string page = std::string(kPageOrigin) + std::string(self->settings_.window.page);
  webkit_web_view_load_uri(view, page.c_str());
}

gboolean GtkWindowShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  // The view shows the program's own pages only: navigations elsewhere and new windows are
  // refused, so no outside page ever reaches the command handlers. A web address the page opens
  // in a new window is handed to the desktop instead, as the page's links to the cloud service
  // mean; nothing but http and https leaves that way.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* self = static_cast<GtkWindowShell*>(data);
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri != nullptr && self->showing_own_page() && is_web_address(uri)) {
      // A link opener, when set, replaces the desktop's handler entirely.
      if (self->link_opener_) {
        self->link_opener_(uri);
      } else {
        open_on_desktop(uri);
      }
    }
    // The decision is ignored whether or not the address was handed on, so the view itself opens
    // no second window.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The same prefix as in showing_own_page, so a page admitted here is one the command handler
    // will accept.
    const std::string prefix = std::string(kPageOrigin) + "/";
    if (uri == nullptr || !std::string_view(uri).starts_with(prefix)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Leaves the decision to WebKit's default handling. Navigations to the program's own pages and
  // decisions about responses both end here.
  return FALSE;
}

gboolean GtkWindowShell::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  // Microphone audio for the program's own page is the one thing granted: no camera, screen,
  // location, notifications or device lists.
  auto* self = static_cast<GtkWindowShell*>(data);
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A request for microphone and camera together is denied as a whole, since a request can only
    // be allowed or denied entire.
    if (self->showing_own_page() && webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  // Denied explicitly, and TRUE is returned so that no further handler decides about it.
  webkit_permission_request_deny(request);
  return TRUE;
}

void GtkWindowShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(self->settings_.package_name).c_str());
  webkit_application_info_set_version(info, 0, 1, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session asks for its view through this signal; on_automation_view answers it.
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkWindowShell::on_automation_view), self);
}

WebKitWebView* GtkWindowShell::on_automation_view(WebKitAutomationSession*, gpointer data) {
  // Automation gets the window's existing view, which open() created as controlled by automation,
  // rather than a fresh one.
  return static_cast<GtkWindowShell*>(data)->view_;
}

GtkWindow* GtkWindowShell::window_for(std::string_view label) const {
  // There is one window, so any other label gives null, as does the right label once on_destroy
  // has run. The methods that take a label rely on this for their "not found" error.
  return label == settings_.window.label ? window_ : nullptr;
}

void GtkWindowShell::emit(std::string_view channel, const nlohmann::ordered_json& payload) {
  std::string script;
  try {
    // Both arguments as JSON string literals, ASCII only, so nothing in them can end the call.
    const std::string payload_text = payload.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    // The payload is encoded twice: {"a":1} becomes the literal "{\"a\":1}", so the page receives
    // a string it has to parse. The test before the call makes an event harmless while the page
    // has not yet defined the function. A channel name that is not valid UTF-8 makes dump throw,
    // which the handler below logs.
    script = "window.__tolvaEmit && window.__tolvaEmit(" + nlohmann::json(std::string(channel)).dump(-1, ' ', true) +
             ", " + nlohmann::json(payload_text).dump(-1, ' ', true) + ")";
  } catch (const std::exception& error) {
    warn("window", std::string("event not sent: ") + error.what());
    return;
  }
  (void)evaluate_script(settings_.window.label, std::move(script));
}

bool GtkWindowShell::has_window(std::string_view label) const { return window_for(label) != nullptr; }

Status GtkWindowShell::show_window(std::string_view label) {
  GtkWindow* window = window_for(label);
  if (window == nullptr) return fail(no_window(label));
  gtk_widget_show(GTK_WIDGET(window));
  return ok();
}

Status GtkWindowShell::hide_window(std::string_view label) {
  GtkWindow* window = window_for(label);
  if (window == nullptr) return fail(no_window(label));
  // Hiding keeps the window and its page in existence, so has_window stays true and scripts still
  // reach the page.
  gtk_widget_hide(GTK_WIDGET(window));
  return ok();
}

Status GtkWindowShell::focus_window(std::string_view label) {
  GtkWindow* window = window_for(label);
  if (window == nullptr) return fail(no_window(label));
  // Presenting also shows a hidden window and restores a minimized one before asking for the
  // focus.
  gtk_window_present(window);
  return ok();
}

Status GtkWindowShell::minimize_window(std::string_view label) {
  GtkWindow* window = window_for(label);
  if (window == nullptr) return fail(no_window(label));
  gtk_window_iconify(window);
  return ok();
}

Status GtkWindowShell::unminimize_window(std::string_view label) {
  GtkWindow* window = window_for(label);
  if (window == nullptr) return fail(no_window(label));
  gtk_window_deiconify(window);
  return ok();
}

Result<WindowSize> GtkWindowShell::inner_size(std::string_view label) const {
  GtkWindow* window = window_for(label);
  if (window == nullptr) return fail(no_window(label));
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  // The result is in device pixels: 800 × 600 at scale factor 2 is reported as 1600 × 1200.
  // set_inner_size takes logical pixels, so a size read here must be divided by the scale before
  // it is set again.
  return WindowSize{static_cast<double>(width) * scale, static_cast<double>(height) * scale};
}

Result<double> GtkWindowShell::scale_factor(std::string_view label) const {
  GtkWindow* window = window_for(label);
  if (window == nullptr) return fail(no_window(label));
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

Status GtkWindowShell::set_inner_size(std::string_view label, double width, double height) {
  GtkWindow* window = window_for(label);
  if (window == nullptr) return fail(no_window(label));
  // The finite test comes before the rounding, because lround has no defined result for NaN or
  // infinity. The limit applies to the unrounded value, so 0.6 is refused although it would round
  // to 1.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) {
    return fail("window size must be positive numbers");
  }
  gtk_window_resize(window, static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
  return ok();
}

Status GtkWindowShell::set_zoom(std::string_view label, double zoom) {
  if (window_for(label) == nullptr || view_ == nullptr) return fail(no_window(label));
  // A factor, not a percentage: 1.25 shows the page at 125%.
  if (!std::isfinite(zoom) || zoom <= 0) return fail("zoom must be a positive number");
  webkit_web_view_set_zoom_level(view_, zoom);
  return ok();
}

Status GtkWindowShell::evaluate_script(std::string_view label, std::string script) {
  // Only the label is checked here; whether the view still exists is checked in the task, on the
  // main thread. Success therefore means that the script was accepted, not that it ran.
  if (label != settings_.window.label) return fail(no_window(label));
  std::weak_ptr<Shared> shared = shared_;
  on_main_thread([shared, script = std::move(script)] {
    auto alive = shared.lock();
    if (!alive || alive->owner == nullptr || alive->owner->view_ == nullptr) return;
    // The length -1 means the script ends at its first NUL. No callback is given, so its value and
    // any error it throws are discarded.
    webkit_web_view_evaluate_javascript(alive->owner->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
  return ok();
}

Status GtkWindowShell::run_on_main(std::function<void()> work) {
  std::weak_ptr<Shared> shared = shared_;
  on_main_thread([shared, work = std::move(work)] {
    auto alive = shared.lock();
    // Work that comes due after the shell is gone is dropped, although the caller was already told
    // ok.
    if (alive && alive->owner != nullptr) work();
  });
  return ok();
}

void GtkWindowShell::snapshot_png(std::string_view label, double width, double height, SnapshotDone done) {
  if (window_for(label) == nullptr || view_ == nullptr) {
    done(fail(no_window(label)));
    return;
  }
  struct Pending {
    SnapshotDone done;
    double width;
    double height;
  };
  // The snapshot completes after this method has returned, so the callback and the size wait on
  // the heap.
  auto* pending = new Pending{std::move(done), width, height};
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Taking ownership at once frees the pending request on the failure path and the success
        // path alike.
        std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface == nullptr) {
          const std::string description = error != nullptr ? error->message : "no image";
          if (error != nullptr) g_error_free(error);
          // The description is written as a JSON string, so the message reads: WKSnapshot error:
          // "no image".
          owned->done(fail("WKSnapshot error: " + nlohmann::json(description).dump()));
          return;
        }
        owned->done(png_of(surface, owned->width, owned->height));
        cairo_surface_destroy(surface);
      },
      pending);
}

void GtkWindowShell::request_exit(int code) {
  // The code is stored before the quit is requested, so it is in place when the main loop ends.
  // The task captures the application and not the shell, so it does not depend on the shell still
  // existing. Quitting this way does not ask close_handler_.
  exit_code_.store(code);
  GApplication* app = G_APPLICATION(app_);
  on_main_thread([app] { g_application_quit(app); });
}

}  // namespace tolva::shell
