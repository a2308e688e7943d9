// The web process's main context: the thread that runs it (WebKit's main thread, where pages,
// their scripts and the whole API layer live) and tasks posted to it from any thread.
#pragma once

#include <functional>

namespace webkit_web {

// Marks the calling thread as the one that runs the default main context.
void MarkMainContextThread();
// True on the thread marked last (before any mark: false on every thread).
bool IsOnMainContextThread();
// Runs task once on the default main context, at its next iteration, from any thread; true
// when it was queued.
bool PostToMainContext(std::function<void()> task);

}  // namespace webkit_web
