// CaretRest: the text caret of the main window stops blinking, shown, once nobody has typed or
// clicked in the window for the desktop's blink timeout, as GTK's own text fields do, and
// blinks again at the next key or click. WebKit follows the desktop's blink period but not its
// timeout, and each blink repaints the page and keeps the display's refresh running for a
// score of frames after it: a focused field left alone kept the window some fifty times busier
// than one with nothing focused. The desktop's blink, period and timeout are followed as they
// change. Main thread only.
#pragma once

#include <cstdint>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkGesture GtkGesture;
typedef struct _GtkSettings GtkSettings;

namespace gtk_shell {

class CaretRest {
 public:
  // Watches window's keys, presses and focus, and the desktop's blink settings; stops nothing
  // while the desktop's caret does not blink or never stops blinking.
  explicit CaretRest(GtkWindow* window);
  ~CaretRest();
  CaretRest(const CaretRest&) = delete;
  CaretRest& operator=(const CaretRest&) = delete;

 private:
  // The desktop's settings into timeout_ and period_ (the period only while the caret blinks).
  void ReadSettings();
  // The first look for the stop of the blink scheduled from the last input; none while inactive.
  void Arm();
  // The next look at at (g_get_monotonic_time's microseconds); none when at is negative.
  void Schedule(int64_t at);
  // Input came: the caret blinks, until timeout_ without any.
  void Wake();
  // The blink stopped: WebKit's caret stays as it is now.
  void Rest();
  // The blink period the desktop gives, in place of the one that stopped the blink.
  void GiveBackPeriod();
  static int OnInput(void* widget, void* event, void* self);
  static void OnPressed(void* gesture, int presses, double x, double y, void* self);
  static int OnDraw(void* widget, void* cairo, void* self);
  static void OnSettingChanged(void* settings, void* property, void* self);
  static int OnQuiet(void* self);

  GtkWindow* window_ = nullptr;      // not owned: it outlives this
  GtkSettings* settings_ = nullptr;  // the default screen's, not owned; null when there is no display
  GtkGesture* presses_ = nullptr;    // owned: the window's presses, seen before the page takes them
  unsigned timeout_ = 0;             // the desktop's blink timeout in seconds; 0 while nothing is to stop
  unsigned period_ = 0;              // the desktop's blink period (shown, then hidden), in ms
  int64_t lastInput_ = 0;            // the last key or click, in g_get_monotonic_time's microseconds
  // The caret's turns since that input as the window's draws show them: the first, the last
  // and the one before it, and the last draw (0: none yet).
  int64_t firstTurn_ = 0, lastTurn_ = 0, turnBefore_ = 0, lastDraw_ = 0;
  unsigned quietSource_ = 0;         // the pending look for the stop of the blink, 0 when none
  int looks_ = 0;                    // the looks taken for this stop
  bool resting_ = false;             // the blink is stopped by this
  bool ownChange_ = false;           // this object is setting the period: its notify is no desktop change
};

}  // namespace gtk_shell
