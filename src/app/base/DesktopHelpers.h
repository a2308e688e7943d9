// Desktop helpers the phone's process calls: starting with the session (an autostart entry
// for our own executable), opening a URL with the user's handler, and the alert (the window
// shell's dialog, or standard error). No state; run on the caller's thread.
#pragma once

#include <functional>
#include <string>

// Adds (or rewrites) the autostart entry that starts this executable with the session; one
// that cannot be written (a folder it relies on is a link or others may write it) is logged
// with the reason.
void AddLoginItem();
// Why the entry could not be written now (logged), empty when it can.
std::u16string LoginItemRefusal();
// Removes every autostart entry that starts this executable; other programs' entries stay.
void RemoveLoginItem();
// Trims blanks and tabs, then opens an absolute URL with xdg-open (by argument vector, so
// nothing in the URL reaches a shell, and a URL starts with a letter, so it is never taken
// for an option). False for text that is no absolute URL or when the opener cannot be forked.
bool OpenURL(const std::u16string& text);
// The name some callers use for the same operation.
inline bool OpenURLInBrowser(const std::u16string& text) { return OpenURL(text); }
// Shows the message in the window shell's modal alert and returns when it is dismissed, or,
// without a window shell, writes it to standard error; the title is not shown.
void ShowAlert(const std::u16string& title, const std::u16string& message);
// The window shell's alert (main thread); none puts the standard-error form back.
void SetAlertPresenter(std::function<void(const std::u16string& message)> presenter);
