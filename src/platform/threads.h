#pragma once
// The UI thread and the way onto it. One thread owns windows, web view, tray
// and shortcut: the thread that runs the application's loop. Workers reach it
// only through post_main(). Members that must run there start with
// LARK_ASSERT_MAIN_THREAD(), which debug builds check.
//
// Threads: both functions from any thread.

#include <functional>

namespace lark::platform {

/// Runs `task` on the main thread at its next loop turn. Tasks run in the
/// order they were posted; a task posted after the loop has stopped never runs
/// (it is dropped with the loop).
void post_main(std::function<void()> task);

/// True on the thread that runs the application's loop; before any loop has
/// run, on the process's first thread.
bool on_main_thread();

/// Records the calling thread as the main thread. The application backend
/// calls it when its loop starts.
void mark_main_thread();

/// Ends the process with a message naming `where` (debug builds only reach it).
[[noreturn]] void main_thread_violation(const char* where);

}  // namespace lark::platform

#ifdef NDEBUG
#define LARK_ASSERT_MAIN_THREAD() ((void)0)
#else
/// At the top of a member that only the main thread may call.
#define LARK_ASSERT_MAIN_THREAD() \
  (::lark::platform::on_main_thread() ? (void)0 : ::lark::platform::main_thread_violation(__func__))
#endif
