#include "platform/gtk/CaretRest.h"

#include <gtk/gtk.h>

#include <initializer_list>

namespace gtk_shell {
namespace {

constexpr char kBlinkTime[] = "gtk-cursor-blink-time";
// How often the stop looks again for a caret shown before it stops the blink as it is.
constexpr int kLooks = 4;

}  // namespace

CaretRest::CaretRest(GtkWindow* window) : window_(window) {
  settings_ = window_ ? gtk_settings_get_default() : nullptr;
  if (!settings_) return;
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&CaretRest::OnInput), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&CaretRest::OnInput), this);
  g_signal_connect_after(window_, "draw", G_CALLBACK(&CaretRest::OnDraw), this);
  // In the capture phase: the page takes the presses it is given, and they never reach the
  // window's own handlers.
  presses_ = gtk_gesture_multi_press_new(GTK_WIDGET(window_));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(presses_), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(presses_), GTK_PHASE_CAPTURE);
  g_signal_connect(presses_, "pressed", G_CALLBACK(&CaretRest::OnPressed), this);
  // The desktop changes its blink while the program runs (XSETTINGS): read once, a caret
  // switched to blink after the start blinked for ever, and a timeout made shorter or longer
  // was not kept.
  for (const char* signal :
       {"notify::gtk-cursor-blink", "notify::gtk-cursor-blink-time", "notify::gtk-cursor-blink-timeout"})
    g_signal_connect(settings_, signal, G_CALLBACK(&CaretRest::OnSettingChanged), this);
  ReadSettings();
  Wake();
}

CaretRest::~CaretRest() {
  if (!settings_) return;
  if (quietSource_) g_source_remove(quietSource_);
  g_signal_handlers_disconnect_by_data(settings_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(presses_, this);
  g_object_unref(presses_);
  if (resting_) GiveBackPeriod();
}

void CaretRest::ReadSettings() {
  gboolean blinks = FALSE;
  int timeout = 0, period = 0;
  g_object_get(settings_, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &timeout, kBlinkTime, &period,
               nullptr);
  // While the caret rests the period is this object's own, not the desktop's.
  if (!resting_) period_ = period > 0 && period != G_MAXINT ? static_cast<unsigned>(period) : 0;
  // A caret that does not blink is the desktop's choice; one set to blink for ever blinks for ever.
  timeout_ = blinks && timeout > 0 && timeout != G_MAXINT && period_ ? static_cast<unsigned>(timeout) : 0;
}

void CaretRest::Arm() {
  Schedule(-1);
  if (!timeout_) return;
  // First look in the shown half of the period the timeout ends in, by the period's own count:
  // WebKit's blink runs a little slower than its period, so its show comes then or a little
  // later, never earlier. Armed again after a change of the desktop's settings, the look keeps
  // the last input's phase: the first such place that is not already past.
  const gint64 period = period_ * G_GINT64_CONSTANT(1000);
  gint64 at = (static_cast<gint64>(timeout_) * 1000000 + period - 1) / period * period + period * 3 / 8;
  const gint64 since = g_get_monotonic_time() - lastInput_;
  if (at < since) at += (since - at + period - 1) / period * period;
  looks_ = 0;
  Schedule(lastInput_ + at);
}

void CaretRest::Schedule(int64_t at) {
  if (quietSource_) g_source_remove(quietSource_);
  quietSource_ = 0;
  if (at < 0) return;
  const gint64 in = at - g_get_monotonic_time();
  quietSource_ = g_timeout_add(in > 0 ? static_cast<unsigned>(in / 1000) : 0, &CaretRest::OnQuiet, this);
}

void CaretRest::Wake() {
  lastInput_ = g_get_monotonic_time();
  firstTurn_ = lastTurn_ = turnBefore_ = lastDraw_ = 0;
  if (resting_) GiveBackPeriod();
  Arm();
}

void CaretRest::GiveBackPeriod() {
  resting_ = false;
  // The desktop's own value again, and its later changes with it: a period set back by value
  // stayed the application's, and the desktop's next one never reached the window.
  ownChange_ = true;
  gtk_settings_reset_property(settings_, kBlinkTime);
  ownChange_ = false;
  ReadSettings();
}

void CaretRest::Rest() {
  Schedule(-1);
  resting_ = true;
  // The next blink's period lasts weeks: no repaint until the next input starts the caret anew.
  // WebKit leaves the caret as the change finds it, shown or hidden, and blinks no more. (The
  // blink switched off instead left it as it was too, redrawn without end, at some 200 wake-ups
  // a second.)
  ownChange_ = true;
  g_object_set(settings_, kBlinkTime, G_MAXINT, nullptr);
  ownChange_ = false;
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

int CaretRest::OnDraw(void* /*widget*/, void* /*cairo*/, void* self) {
  auto* rest = static_cast<CaretRest*>(self);
  const gint64 now = g_get_monotonic_time();
  // Frames close together are one turn of the caret (a compositor may draw a few for it).
  const bool sameTurn = rest->lastDraw_ && now - rest->lastDraw_ < rest->period_ * G_GINT64_CONSTANT(125);
  rest->lastDraw_ = now;
  if (sameTurn) return FALSE;
  if (!rest->firstTurn_) rest->firstTurn_ = now;
  rest->turnBefore_ = rest->lastTurn_;
  rest->lastTurn_ = now;
  return FALSE;
}

void CaretRest::OnSettingChanged(void* /*settings*/, void* /*property*/, void* self) {
  auto* rest = static_cast<CaretRest*>(self);
  if (rest->ownChange_) return;
  rest->ReadSettings();
  if (!rest->timeout_) {
    // The blink switched off (or set to last for ever): nothing to stop.
    if (rest->resting_) rest->GiveBackPeriod();
    rest->Arm();
    return;
  }
  // A resting caret stays shown until the next input; a blinking one stops on the new terms.
  if (!rest->resting_) rest->Arm();
}

int CaretRest::OnQuiet(void* self) {
  auto* rest = static_cast<CaretRest*>(self);
  rest->quietSource_ = 0;
  // Where the caret is in its blink, from the window's draws since the input: on an idle page
  // each turn of WebKit's caret draws it, the first (with the key's text) showing it. A blink
  // stopped on a hidden caret left it hidden at rest.
  const gint64 now = g_get_monotonic_time();
  gint64 half = rest->period_ * G_GINT64_CONSTANT(500);
  const gint64 gap = rest->lastTurn_ - rest->turnBefore_;
  if (rest->turnBefore_ && gap >= half && gap < half * 3 / 2) half = gap;  // WebKit's own pace
  if (!rest->firstTurn_ || ++rest->looks_ > kLooks) {
    rest->Rest();  // nothing drawn to go by, or no shown caret found: as it is
    return G_SOURCE_REMOVE;
  }
  const bool shown = (rest->lastTurn_ - rest->firstTurn_ + half / 2) / half % 2 == 0;
  if (shown && now - rest->lastTurn_ < half * 3 / 4) {
    rest->Rest();
    return G_SOURCE_REMOVE;
  }
  // Again just after the next turn that shows it.
  rest->Schedule(rest->lastTurn_ + (shown ? 2 : 1) * half + half / 4);
  return G_SOURCE_REMOVE;
}

}  // namespace gtk_shell
