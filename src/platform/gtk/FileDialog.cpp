#include "platform/gtk/FileDialog.h"

#include <gtk/gtk.h>
#include <regex.h>

#include <climits>
#include <cstdlib>

namespace gtk_shell {
namespace {

// The path with symbolic links resolved; a file to be saved may not exist yet, so then its
// folder is resolved.
std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer)) return buffer;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && ::realpath(path.substr(0, slash).c_str(), buffer)) {
    return std::string(buffer) + path.substr(slash);
  }
  return path;
}

struct Pending {
  std::function<void(const std::vector<std::string>&)> done;
};

void OnResponse(GtkDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      paths.push_back(Resolved(static_cast<char*>(f->data)));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  auto done = std::move(pending->done);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees pending
  if (done) done(paths);
}

}  // namespace

std::vector<std::string> FileTypesOfFilter(const std::string& filter) {
  std::vector<std::string> types;
  regex_t expression;
  // In a bracket expression the backslash is literal: the groups stop at '|' and at '\'.
  if (regcomp(&expression, "([^\\|]+)\\|([^\\|]+)", REG_EXTENDED) != 0) return types;
  const char* rest = filter.c_str();
  regmatch_t match[3];
  while (*rest && regexec(&expression, rest, 3, match, 0) == 0) {
    std::string patterns(rest + match[2].rm_so, rest + match[2].rm_eo);
    for (size_t p; (p = patterns.find("*.")) != std::string::npos;) patterns.erase(p, 2);
    size_t start = 0;
    for (size_t i = 0; i <= patterns.size(); ++i) {
      if (i == patterns.size() || patterns[i] == ';' || patterns[i] == ',') {
        if (i > start) types.push_back(patterns.substr(start, i - start));
        start = i + 1;
      }
    }
    if (match[0].rm_eo == 0) break;
    rest += match[0].rm_eo;
  }
  regfree(&expression);
  return types;
}

GtkWidget* ShowFileDialog(GtkWindow* parent, const FileDialogRequest& request,
                          std::function<void(const std::vector<std::string>&)> done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (request.kind == eFileDialogKind_tag::kSave) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  } else if (request.kind == eFileDialogKind_tag::kFolder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  accept, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_show_hidden(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.kind == eFileDialogKind_tag::kOpen && request.multiple);
  gtk_file_chooser_set_create_folders(chooser, request.kind != eFileDialogKind_tag::kOpen);
  if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  if (!request.types.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name;
    for (const std::string& type : request.types) {
      const std::string pattern = "*." + type;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      name += (name.empty() ? "" : ";") + pattern;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_set_filter(chooser, filter);
  }
  // The request lives with the dialog, also when the dialog goes unanswered with its parent.
  auto* pending = new Pending{std::move(done)};
  g_object_set_data_full(G_OBJECT(dialog), "vorlan-pending", pending,
                         [](gpointer p) { delete static_cast<Pending*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), pending);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr);
  gtk_widget_show(dialog);
  return dialog;
}

}  // namespace gtk_shell
