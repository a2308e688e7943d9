#include "platform/gtk/CaretRest.h"

#include <gtk/gtk.h>

namespace gtk_shell {
namespace {

GtkSettings* Settings() { return gtk_settings_get_default(); }

void SetPeriod(int milliseconds) { g_object_set(Settings(), "gtk-cursor-blink-time", milliseconds, nullptr); }

}  // namespace

CaretRest::CaretRest(GtkWindow* window) : window_(window) {
  if (!window_ || !Settings()) return;
  gboolean blinks = FALSE;
  int timeout = 0, period = 0;
  g_object_get(Settings(), "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &timeout, "gtk-cursor-blink-time",
               &period, nullptr);
  // A caret that does not blink is the desktop's choice; one set to blink for ever blinks for ever.
  if (!blinks || timeout <= 0 || timeout == G_MAXINT || period <= 0) return;
  period_ = static_cast<unsigned>(period);
  // The caret a key or click moved is hidden in the second half of each period after it: the
  // stop lands there, whole periods past the timeout, and the blink then due shows the caret for
  // good. (The blink switched off instead leaves WebKit redrawing a shown caret without end, at
  // some 275 wake-ups a second.) A stop that misses the phase leaves the caret hidden, and quiet.
  timeout_ = (static_cast<unsigned>(timeout) * 1000 + period_ - 1) / period_ * period_ + period_ * 3 / 4;
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&CaretRest::OnInput), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&CaretRest::OnInput), this);
  // In the capture phase: the page takes the presses it is given, and they never reach the
  // window's own handlers.
  presses_ = gtk_gesture_multi_press_new(GTK_WIDGET(window_));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(presses_), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(presses_), GTK_PHASE_CAPTURE);
  g_signal_connect(presses_, "pressed", G_CALLBACK(&CaretRest::OnPressed), this);
  Wake();
}

CaretRest::~CaretRest() {
  if (!timeout_) return;
  if (quietSource_) g_source_remove(quietSource_);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(presses_, this);
  g_object_unref(presses_);
  if (resting_) SetPeriod(static_cast<int>(period_));  // the desktop's setting as it was
}

void CaretRest::Wake() {
  if (resting_) {
    resting_ = false;
    SetPeriod(static_cast<int>(period_));
  }
  if (quietSource_) g_source_remove(quietSource_);
  quietSource_ = g_timeout_add(timeout_, &CaretRest::OnQuiet, this);
}

int CaretRest::OnInput(void* /*widget*/, void* event, void* self) {
  // A modifier alone moves no caret: the stop keeps the phase of the last key that did.
  const auto* e = static_cast<GdkEvent*>(event);
  if (e->type == GDK_KEY_PRESS && e->key.is_modifier) return FALSE;
  static_cast<CaretRest*>(self)->Wake();
  return FALSE;  // the input goes on to the page
}

void CaretRest::OnPressed(void* /*gesture*/, int /*presses*/, double /*x*/, double /*y*/, void* self) {
  static_cast<CaretRest*>(self)->Wake();
}

int CaretRest::OnQuiet(void* self) {
  auto* rest = static_cast<CaretRest*>(self);
  rest->quietSource_ = 0;
  rest->resting_ = true;
  // The next blink's period lasts weeks: no repaint until the next input starts the caret anew.
  SetPeriod(G_MAXINT);
  return G_SOURCE_REMOVE;
}

}  // namespace gtk_shell
