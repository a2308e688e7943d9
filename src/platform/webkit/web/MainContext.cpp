// Tasks on the default GLib main context and the thread it belongs to.
#include "platform/webkit/web/MainContext.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace webkit_web {
namespace {

std::atomic<std::thread::id> g_mainThread{};

gboolean RunTask(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void DeleteTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void MarkMainContextThread() { g_mainThread.store(std::this_thread::get_id()); }

bool IsOnMainContextThread() { return g_mainThread.load() == std::this_thread::get_id(); }

bool PostToMainContext(std::function<void()> task) {
  if (!task) return false;
  // An idle source rather than g_main_context_invoke: invoke would run the task at once when
  // the caller happens to own the context, re-entering whatever called it.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunTask, new std::function<void()>(std::move(task)), DeleteTask);
  const guint id = g_source_attach(source, nullptr);
  g_source_unref(source);
  return id != 0;
}

}  // namespace webkit_web
