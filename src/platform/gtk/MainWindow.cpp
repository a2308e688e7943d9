#include "platform/gtk/MainWindow.h"

#include <gtk/gtk.h>

#include "platform/gtk/CaretRest.h"

namespace gtk_shell {
namespace {

GdkMonitor* MonitorOf(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GdkWindow* gdkWindow = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (gdkWindow) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdkWindow)) return monitor;
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

}  // namespace

MainWindow::MainWindow(const std::string& title, int width, int height, int x) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, width, height);
  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), content_);
  int top = 0;
  if (GdkMonitor* monitor = MonitorOf(nullptr)) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    top = area.y;
  }
  gtk_window_move(window_, x, top);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::OnDelete), this);
  caretRest_ = std::make_unique<CaretRest>(window_);
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

MainWindow::~MainWindow() {
  caretRest_.reset();
  if (attentionSource_) g_source_remove(attentionSource_);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

int MainWindow::OnDelete(GtkWidget* /*widget*/, void* /*event*/, void* self) {
  auto* w = static_cast<MainWindow*>(self);
  // The window outlives a close: the browser inside it goes only when the shell lets it.
  if (!w->closeHandler_ || w->closeHandler_()) w->Hide();
  return TRUE;
}

void MainWindow::Resize(int width, int height) { gtk_window_resize(window_, width, height); }

void MainWindow::SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  GdkGeometry geometry{};
  geometry.min_width = minWidth;
  geometry.min_height = minHeight;
  int hints = GDK_HINT_MIN_SIZE;
  if (maxWidth > 0 || maxHeight > 0) {
    geometry.max_width = maxWidth;
    geometry.max_height = maxHeight;
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

void MainWindow::SetTitle(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }
void MainWindow::Iconify() { gtk_window_iconify(window_); }
void MainWindow::Deiconify() { gtk_window_deiconify(window_); }
void MainWindow::Hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
void MainWindow::Present() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}
bool MainWindow::IsVisible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool MainWindow::IsActive() const { return gtk_window_has_toplevel_focus(window_); }

void MainWindow::RequestAttention(unsigned seconds) {
  gtk_window_set_urgency_hint(window_, TRUE);
  if (attentionSource_) g_source_remove(attentionSource_);
  attentionSource_ = g_timeout_add_seconds(seconds, &MainWindow::OnAttentionOver, this);
}

int MainWindow::OnAttentionOver(void* self) {
  auto* w = static_cast<MainWindow*>(self);
  gtk_window_set_urgency_hint(w->window_, FALSE);
  w->attentionSource_ = 0;
  return G_SOURCE_REMOVE;
}

void MainWindow::SetKeepAbove(bool above) { gtk_window_set_keep_above(window_, above); }

double MainWindow::TextScale() {
  GdkScreen* screen = gdk_screen_get_default();
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

bool MainWindow::MonitorSize(int& width, int& height) const {
  GdkMonitor* monitor = MonitorOf(window_);
  if (!monitor) return false;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  width = geometry.width;
  height = geometry.height;
  return true;
}

}  // namespace gtk_shell
