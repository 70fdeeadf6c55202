// The toolkit's start with numbers kept in the C locale.
#include "platform/gtk/toolkit_start.h"

#include <gtk/gtk.h>

#include <clocale>

namespace tolva::shell {

bool start_window_toolkit() {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  std::setlocale(LC_NUMERIC, "C");
  return true;
}

}  // namespace tolva::shell
