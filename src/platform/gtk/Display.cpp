#include "platform/gtk/Display.h"

#include <gtk/gtk.h>

namespace gtk_shell {

bool InitDisplay() {
  static const bool opened = gtk_init_check(nullptr, nullptr);
  return opened;
}

bool RunPendingEvents() {
  bool ran = false;
  while (g_main_context_iteration(nullptr, FALSE)) ran = true;
  return ran;
}

}  // namespace gtk_shell
