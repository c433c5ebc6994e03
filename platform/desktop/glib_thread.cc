#include "platform/desktop/glib_thread.h"

#include <future>

namespace desktop {

GlibThread& GlibThread::shared() {
  // Never destroyed: the thread keeps running until the process ends.
  static GlibThread* thread = new GlibThread();
  return *thread;
}

GlibThread::GlibThread() : context_(g_main_context_new()) {
  thread_ = g_thread_new(
      "desktop-glib",
      [](gpointer data) -> gpointer {
        auto* context = static_cast<GMainContext*>(data);
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);
        return nullptr;
      },
      context_);
}

bool GlibThread::isCurrent() const { return g_thread_self() == thread_; }

void GlibThread::invoke(const std::function<void()>& task) {
  if (isCurrent()) {
    task();
    return;
  }
  struct Call {
    const std::function<void()>* task;
    std::promise<void> done;
  } call{&task, {}};
  std::future<void> done = call.done.get_future();
  // Always through a source of the context (never run on the calling thread), so that
  // signal subscriptions made by the task belong to this thread's context.
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        (*call->task)();
        call->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
  done.wait();
}

}  // namespace desktop
