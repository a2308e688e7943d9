// CaretRest: the text caret of the main window stops blinking, shown, once nobody has typed or
// clicked in the window for the desktop's blink timeout, as GTK's own text fields do, and
// blinks again at the next key or click. WebKit follows the desktop's blink period but not its
// timeout, and each blink repaints the page and keeps the display's refresh running for a
// score of frames after it: a focused field left alone kept the window some fifty times busier
// than one with nothing focused. Main thread only.
#pragma once

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkGesture GtkGesture;

namespace gtk_shell {

class CaretRest {
 public:
  // Watches window's keys, presses and focus; does nothing when the desktop's caret does not
  // blink or never stops blinking.
  explicit CaretRest(GtkWindow* window);
  ~CaretRest();
  CaretRest(const CaretRest&) = delete;
  CaretRest& operator=(const CaretRest&) = delete;

 private:
  // Input came: the caret blinks, until timeout_ without any.
  void Wake();
  static int OnInput(void* widget, void* event, void* self);
  static void OnPressed(void* gesture, int presses, double x, double y, void* self);
  static int OnQuiet(void* self);

  GtkWindow* window_ = nullptr;     // not owned: it outlives this
  GtkGesture* presses_ = nullptr;   // owned: the window's presses, seen before the page takes them
  unsigned timeout_ = 0;            // how long after the last input the blink stops, in ms; 0 when inactive
  unsigned period_ = 0;             // the desktop's blink period (shown, then hidden), in ms
  unsigned quietSource_ = 0;        // the pending stop of the blink, 0 when none
  bool resting_ = false;            // the blink is stopped by this
};

}  // namespace gtk_shell
