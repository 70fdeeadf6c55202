// The Ayatana tray indicator and its menu.
#include "platform/gtk/tray.h"

#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <string>

#include "platform/gtk/app_icon.h"

namespace tolva::shell {

namespace {

constexpr const char* kTrayId = "tolva-tray";
constexpr const char* kTooltip = "Tolva — 24/7";
constexpr const char* kShowText = "Открыть Tolva";
constexpr const char* kQuitText = "Выйти полностью (остановить 24/7)";

constexpr const char* kStateKey = "tolva-tray-state";

// What the indicator's signals reach; kept for the life of the process with the indicator. The
// icon is on the screen while a StatusNotifier host shows it or an XEmbed tray holds the stand-in.
struct TrayState {
  TrayHandlers handlers;
  std::shared_ptr<std::atomic<bool>> shown;
  bool host = false;
  bool embedded = false;

  void publish() const { shown->store(host || embedded); }
};

bool indicator_connected(AppIndicator* indicator) {
  // The property exists in every Ayatana release that has the connection signal; ask first.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "connected") == nullptr) return false;
  gboolean connected = FALSE;
  g_object_get(indicator, "connected", &connected, nullptr);
  return connected == TRUE;
}

// The icon shown where a desktop has an XEmbed tray but no StatusNotifier host. The library's
// own stand-in names its tray icon right after creating it, and GTK then re-creates the icon's
// window while the tray is embedding the first one: GDK thaws updates of a window it never
// froze ("gdk_window_thaw_toplevel_updates: assertion … failed" on every start with such a
// tray). This one is made whole at once and never renamed, hidden or shown again. Clicks do
// what the indicator's do: the left and right buttons open its menu, the middle one runs its
// secondary target.
void open_indicator_menu(AppIndicator* indicator) {
  GtkMenu* menu = app_indicator_get_menu(indicator);
  if (menu == nullptr) return;
  GdkEvent* event = gtk_get_current_event();
  gtk_menu_popup_at_pointer(menu, event);
  if (event != nullptr) gdk_event_free(event);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is the XEmbed tray icon of GTK 3
GtkStatusIcon* xembed_icon(AppIndicator* indicator) {
  const char* file = app_indicator_get_icon(indicator);
  GtkStatusIcon* icon = file != nullptr && g_file_test(file, G_FILE_TEST_EXISTS) ? gtk_status_icon_new_from_file(file)
                                                                                 : gtk_status_icon_new();
  if (const char* title = app_indicator_get_title(indicator)) {
    gtk_status_icon_set_title(icon, title);
    gtk_status_icon_set_tooltip_text(icon, title);
  }
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                     open_indicator_menu(APP_INDICATOR(data));
                   }),
                   indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                     open_indicator_menu(APP_INDICATOR(data));
                   }),
                   indicator);
  // The stand-in is made again whenever a host goes away, and counts once a tray embeds it.
  if (auto* state = static_cast<TrayState*>(g_object_get_data(G_OBJECT(indicator), kStateKey))) {
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GObject* made, GParamSpec*, gpointer data) {
                       auto* tray = static_cast<TrayState*>(data);
                       tray->embedded = gtk_status_icon_is_embedded(GTK_STATUS_ICON(made)) == TRUE;
                       tray->publish();
                     }),
                     state);
  }
  g_signal_connect(icon, "button-release-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                     if (event->button != 2) return FALSE;
                     GtkWidget* target = app_indicator_get_secondary_activate_target(APP_INDICATOR(data));
                     if (target != nullptr && GTK_IS_MENU_ITEM(target)) gtk_menu_item_activate(GTK_MENU_ITEM(target));
                     return TRUE;
                   }),
                   indicator);
  return icon;
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The indicator with that stand-in.
struct TolvaIndicator {
  AppIndicator parent;
};
struct TolvaIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(TolvaIndicator, tolva_indicator, APP_INDICATOR_TYPE)
void tolva_indicator_class_init(TolvaIndicatorClass* klass) { APP_INDICATOR_CLASS(klass)->fallback = xembed_icon; }
void tolva_indicator_init(TolvaIndicator*) {}

// app_indicator_new for that type: the category goes by its enum nick, as the library names it.
AppIndicator* new_indicator(const char* id, const char* icon) {
  auto* categories = static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  const GEnumValue* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  auto* made = static_cast<GObject*>(g_object_new(tolva_indicator_get_type(), "id", id, "category",
                                                 category != nullptr ? category->value_nick : nullptr, "icon-name",
                                                 icon, nullptr));
  g_type_class_unref(categories);
  return made != nullptr ? APP_INDICATOR(made) : nullptr;
}

GtkWidget* menu_item(const char* text, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  gtk_widget_set_sensitive(item, TRUE);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     auto* run = static_cast<std::function<void()>*>(data);
                     if (*run) (*run)();
                   }),
                   action);
  gtk_widget_show(item);
  return item;
}

}  // namespace

bool setup_system_tray(TrayHandlers handlers, std::shared_ptr<std::atomic<bool>> shown,
                       const std::optional<std::filesystem::path>& icon_folder) {
  if (std::getenv("TOLVA_DISABLE_TRAY") != nullptr) return false;
  auto* state = new TrayState{std::move(handlers), std::move(shown)};

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show = menu_item(kShowText, &state->handlers.show);
  GtkWidget* quit = menu_item(kQuitText, &state->handlers.quit);
  if (menu == nullptr || show == nullptr || quit == nullptr) return false;
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);

  std::optional<std::filesystem::path> icon;
  if (icon_folder) icon = write_app_icon(*icon_folder);
  // The icon goes by its absolute file name, never through an icon theme path: the library's
  // fallback icon (used while no tray host is there) reads past the end of the theme's search
  // path list when a theme path is set.
  const std::string icon_name = icon ? icon->string() : std::string();
  AppIndicator* indicator = new_indicator(kTrayId, icon_name.c_str());
  if (indicator == nullptr) return false;
  g_object_set_data(G_OBJECT(indicator), kStateKey, state);
  app_indicator_set_title(indicator, kTooltip);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // StatusNotifier hosts send no left click; the middle click opens the window instead.
  app_indicator_set_secondary_activate_target(indicator, show);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  state->host = indicator_connected(indicator);
  state->publish();
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean now, gpointer data) {
                     auto* tray = static_cast<TrayState*>(data);
                     tray->host = now == TRUE;
                     if (tray->host) tray->embedded = false;  // the host's icon replaces the stand-in
                     tray->publish();
                   }),
                   state);
  return true;
}

}  // namespace tolva::shell
