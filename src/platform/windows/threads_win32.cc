// The main thread on Windows: tasks wait in a queue that the application's
// message loop drains when its dispatch window gets the wake-up message.
// Tasks posted before the loop runs wait for it; once the loop has stopped,
// the queue is dropped and later tasks never run.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/threads.h"
#include "platform/windows/main_loop_win32.h"

namespace lark::platform {
namespace {

std::atomic<bool> g_marked{false};
std::atomic<std::thread::id> g_main_thread{};
const std::thread::id g_first_thread = std::this_thread::get_id();

std::mutex g_mutex;
std::deque<std::function<void()>> g_tasks;
HWND g_dispatch = nullptr;  // under g_mutex
bool g_stopped = false;     // under g_mutex

}  // namespace

void post_main(std::function<void()> task) {
  std::lock_guard lock(g_mutex);
  if (g_stopped) return;
  g_tasks.push_back(std::move(task));
  if (g_dispatch) PostMessageW(g_dispatch, kRunTasksMessage, 0, 0);
}

void attach_task_window(HWND window) {
  std::lock_guard lock(g_mutex);
  g_dispatch = window;
  g_stopped = false;
  if (!g_tasks.empty()) PostMessageW(window, kRunTasksMessage, 0, 0);
}

void run_posted_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(g_mutex);
      if (g_tasks.empty()) return;
      task = std::move(g_tasks.front());
      g_tasks.pop_front();
    }
    task();
  }
}

void detach_task_window() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(g_mutex);
    g_dispatch = nullptr;
    g_stopped = true;
    dropped.swap(g_tasks);
  }
  // Released outside the lock: a task's captures may post again.
}

void mark_main_thread() {
  g_main_thread.store(std::this_thread::get_id());
  g_marked.store(true);
}

bool on_main_thread() {
  if (g_marked.load()) return g_main_thread.load() == std::this_thread::get_id();
  return std::this_thread::get_id() == g_first_thread;
}

void main_thread_violation(const char* where) {
  std::fprintf(stderr, "lark: %s may only be called on the main thread\n", where);
  std::abort();
}

}  // namespace lark::platform
