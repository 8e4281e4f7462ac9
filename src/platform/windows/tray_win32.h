#pragma once
// What the tray's icon is known by, for the notifier that shows its balloons
// on it.

namespace lark::platform {

/// The window class of the tray icon's hidden window.
inline constexpr const wchar_t* kTrayWindowClass = L"Lark.Tray";
/// The icon's number on that window.
inline constexpr unsigned kTrayIconId = 1;

}  // namespace lark::platform
