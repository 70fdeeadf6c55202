// The Ayatana tray indicator and its menu.
#include "platform/gtk/tray.h"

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

// What the indicator's signals reach; kept for the life of the process with the indicator.
struct TrayState {
  TrayHandlers handlers;
  std::shared_ptr<std::atomic<bool>> connected;
};

bool indicator_connected(AppIndicator* indicator) {
  // The property exists in every Ayatana release that has the connection signal; ask first.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "connected") == nullptr) return false;
  gboolean connected = FALSE;
  g_object_get(indicator, "connected", &connected, nullptr);
  return connected == TRUE;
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

bool setup_system_tray(TrayHandlers handlers, std::shared_ptr<std::atomic<bool>> connected,
                       const std::optional<std::filesystem::path>& icon_folder) {
  if (std::getenv("TOLVA_DISABLE_TRAY") != nullptr) return false;
  auto* state = new TrayState{std::move(handlers), std::move(connected)};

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
  AppIndicator* indicator = app_indicator_new(kTrayId, icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return false;
  app_indicator_set_title(indicator, kTooltip);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // StatusNotifier hosts send no left click; the middle click opens the window instead.
  app_indicator_set_secondary_activate_target(indicator, show);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  state->connected->store(indicator_connected(indicator));
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean now, gpointer data) {
                     static_cast<TrayState*>(data)->connected->store(now == TRUE);
                   }),
                   state);
  return true;
}

}  // namespace tolva::shell
