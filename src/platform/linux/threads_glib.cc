// The main thread on GLib: tasks go to the default main context, which the
// application's loop runs.

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/threads.h"

namespace lark::platform {
namespace {

std::atomic<bool> g_marked{false};
std::atomic<std::thread::id> g_main_thread{};

}  // namespace

void post_main(std::function<void()> task) {
  // The task is moved to the heap and the idle source runs it once. The destroy notify deletes it,
  // also when the source is removed before it runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void mark_main_thread() {
  g_main_thread.store(std::this_thread::get_id());
  g_marked.store(true);
}

bool on_main_thread() {
  // Before mark_main_thread is called, the kernel thread id equals the process id only in the
  // process's initial thread, which is then taken as the main thread.
  if (g_marked.load()) return g_main_thread.load() == std::this_thread::get_id();
  return ::syscall(SYS_gettid) == ::getpid();
}

void main_thread_violation(const char* where) {
  std::fprintf(stderr, "lark: %s may only be called on the main thread\n", where);
  // Printing and then aborting ends the process at the first wrong-thread call.
  std::abort();
}

}  // namespace lark::platform
