#include "platform/gtk/Alert.h"

#include <gtk/gtk.h>

namespace gtk_shell {

void RunAlert(const std::string& message) {
  // "%s": the message is text, never a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Vorlan5");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace gtk_shell
