#pragma once
// Between the Windows application and the main-thread queue: the window
// whose wake-up message runs posted tasks. Main thread only.

#include <windows.h>

namespace lark::platform {

/// Sent to the dispatch window when tasks wait.
inline constexpr UINT kRunTasksMessage = WM_APP + 1;

/// From now on post_main() wakes `window`; tasks that already wait are run.
void attach_task_window(HWND window);
/// Runs every task that waits, in order.
void run_posted_tasks();
/// The loop has stopped: waiting and later tasks are dropped.
void detach_task_window();

/// A hidden message-only window of `class_name` whose messages go to
/// `procedure`, with `self` in its user data; nullptr on failure.
HWND create_message_window(const wchar_t* class_name, WNDPROC procedure, void* self);

}  // namespace lark::platform
