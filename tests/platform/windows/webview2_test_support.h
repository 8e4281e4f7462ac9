#pragma once
// What the WebView2 tests share: the stand-in runtime's folder, its exported
// hooks, and running this thread's messages (the runtime calls back through
// them).

#include <windows.h>

#include <filesystem>
#include <string>

namespace lark::platform::wv2::standin {

/// The stand-in runtime's folder as this program sees it (wine shows the
/// machine's root as drive Z:).
inline std::wstring standin_folder() {
  std::wstring path = L"Z:" + std::filesystem::path(LARK_STANDIN_RUNTIME_FOLDER).wstring();
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

/// Runs this thread's messages until `done` holds or `ms` have passed.
template <typename F>
bool pump_until(F done, ULONGLONG ms = 10000) {
  const ULONGLONG deadline = GetTickCount64() + ms;
  while (!done()) {
    if (GetTickCount64() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

/// An exported hook of the loaded stand-in; nullptr when it is not loaded.
template <typename Fn>
Fn standin_export(const char* name) {
  HMODULE module = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace lark::platform::wv2::standin
