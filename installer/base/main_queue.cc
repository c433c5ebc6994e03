#include "installer/base/main_queue.h"

#include <glib.h>

namespace NuvInstaller::MainQueue {
namespace {

using Work = std::function<void()>;

gboolean RunOnce(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void Free(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void async(std::function<void()> work) {
  // Idle sources of one priority run in the order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunOnce, new Work(std::move(work)), Free);
}

void after(double seconds, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000), RunOnce,
                     new Work(std::move(work)), Free);
}

void Delayed::schedule(double seconds, std::function<void()> work) {
  cancel();
  work_ = std::move(work);
  source_ = g_timeout_add(static_cast<guint>(seconds * 1000),
                          reinterpret_cast<GSourceFunc>(&Delayed::Fire), this);
}

void Delayed::cancel() {
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
}

int Delayed::Fire(void* self) {
  auto* delayed = static_cast<Delayed*>(self);
  delayed->source_ = 0;
  // The work may schedule this item again.
  Work work = std::move(delayed->work_);
  work();
  return G_SOURCE_REMOVE;
}

bool runUntil(const std::function<bool()>& done, double seconds) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  // A ticking source wakes the loop to look at the clock.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = true;
  while (!done()) {
    if (g_get_monotonic_time() > end) {
      met = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return met;
}

}  // namespace NuvInstaller::MainQueue
