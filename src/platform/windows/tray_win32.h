#pragma once
// What the tray's icon is known by, for the notifier that shows its balloons
// on it, and what a click on such a balloon runs.

#include <functional>

namespace lark::platform {

/// The window class of the tray icon's hidden window.
inline constexpr const wchar_t* kTrayWindowClass = L"Lark.Tray";
/// The icon's number on that window.
inline constexpr unsigned kTrayIconId = 1;

/// What a click on the balloon shown last runs, on the main thread (empty:
/// nothing). Set from any thread.
void set_balloon_click(std::function<void()> handler);

/// The balloon shown last was clicked: runs its handler once. Main thread.
void balloon_clicked();

}  // namespace lark::platform
