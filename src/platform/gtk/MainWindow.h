// MainWindow: the program's one top-level GTK window, holding the content widget the browser
// is created in. Sizes are content sizes in pixels. Created by the shell application object
// once the message loop runs; main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace gtk_shell {

class CaretRest;

class MainWindow {
 public:
  // A window titled title with a content of width x height, its left edge at x and its top
  // edge at the top of the monitor's work area, shown and presented.
  MainWindow(const std::string& title, int width, int height, int x);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* Window() const { return window_; }
  // The container the browser goes into.
  GtkWidget* Content() const { return content_; }

  // Asked when the user closes the window: true lets it close (it is then hidden, not
  // destroyed), false keeps it.
  void SetCloseHandler(std::function<bool()> handler) { closeHandler_ = std::move(handler); }

  void Resize(int width, int height);
  // Limits for the user's resizing; a maximum of 0 x 0 applies none.
  void SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);
  void SetTitle(const std::string& title);
  void Iconify();
  void Deiconify();
  void Hide();
  void Present();
  bool IsVisible() const;
  // True while the window has the keyboard focus.
  bool IsActive() const;
  // Marks the window urgent and clears the mark after seconds.
  void RequestAttention(unsigned seconds);
  void SetKeepAbove(bool above);

  // How much larger than at 96 dpi the page's text is drawn (GDK_DPI_SCALE, the desktop's font
  // resolution): 1 when the display gives none.
  static double TextScale();

  // The size of the monitor the window is on (the primary one before it is shown); false
  // without one.
  bool MonitorSize(int& width, int& height) const;

 private:
  static int OnDelete(GtkWidget* widget, void* event, void* self);
  static int OnAttentionOver(void* self);

  GtkWindow* window_ = nullptr;   // owned (one reference)
  GtkWidget* content_ = nullptr;  // owned by window_
  std::function<bool()> closeHandler_;
  unsigned attentionSource_ = 0;  // the pending clearing of the urgency mark, 0 when none
  std::unique_ptr<CaretRest> caretRest_;  // the caret's blink stopped while the window is left alone
};

}  // namespace gtk_shell
