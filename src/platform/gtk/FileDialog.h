// The native file dialog: open, save or folder, over the main window, answered later. Main
// thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace gtk_shell {

enum class eFileDialogKind_tag { kOpen, kSave, kFolder };

// The file types a filter allows: of every "description|patterns" pair the patterns, "*."
// taken out, split at ';' and ','; blanks stay ("*.png; *.jpg" gives "png" and " jpg").
// Empty: no restriction.
std::vector<std::string> FileTypesOfFilter(const std::string& filter);

struct FileDialogRequest {
  eFileDialogKind_tag kind = eFileDialogKind_tag::kOpen;
  bool multiple = false;  // open: several files
  std::string title;
  std::vector<std::string> types;  // from FileTypesOfFilter
  std::string folder;              // shown first; empty: GTK's choice
};

// Shows the dialog and answers at once with it; done receives the chosen paths with links
// resolved, none when the user cancelled, and the dialog is then gone.
GtkWidget* ShowFileDialog(GtkWindow* parent, const FileDialogRequest& request,
                          std::function<void(const std::vector<std::string>&)> done);

}  // namespace gtk_shell
