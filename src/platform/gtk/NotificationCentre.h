// NotificationCentre: the program's desktop notifications through the session's notification
// service (libnotify). One at a time: a new one closes the one before, and only the newest
// one's activation is kept. Main thread only.
#pragma once

#include <functional>
#include <string>

typedef struct _NotifyNotification NotifyNotification;

namespace gtk_shell {

class NotificationCentre {
 public:
  NotificationCentre() = default;
  ~NotificationCentre();
  NotificationCentre(const NotificationCentre&) = delete;
  NotificationCentre& operator=(const NotificationCentre&) = delete;

  // Shows the notification; activated runs once when the user clicks it. False when no
  // notification service took it.
  bool Show(const std::string& title, const std::string& message, std::function<void()> activated);

 private:
  static void OnDefaultAction(NotifyNotification* notification, char* action, void* self);
  void CloseCurrent();

  NotifyNotification* current_ = nullptr;  // the one on screen, one reference of ours
  std::function<void()> activated_;
};

}  // namespace gtk_shell
