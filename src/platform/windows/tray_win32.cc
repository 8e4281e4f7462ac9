// The notification-area icon on Windows: Shell_NotifyIconW with a hidden
// window of the main thread for its callbacks. A left button released over
// the icon runs the click handler; the right button opens the menu, whose
// choice comes back as WM_COMMAND. The menu is kept on the window (property
// "LarkTrayMenu") for as long as the icon exists. When the taskbar starts
// again the icon is added again.

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/threads.h"
#include "platform/tray.h"
#include "platform/win32_forms.h"
#include "platform/windows/main_loop_win32.h"
#include "platform/windows/tray_win32.h"

namespace lark::platform {
namespace {

constexpr UINT kCallbackMessage = WM_APP + 2;
constexpr UINT kIconId = kTrayIconId;
constexpr UINT kFirstItem = 1000;

HICON icon_from_png(const std::string& png) {
  if (png.empty()) return nullptr;
  // Icon resources may hold PNG data since Windows Vista.
  return CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())), static_cast<DWORD>(png.size()),
                                  TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
}

class Win32Tray final : public Tray {
 public:
  explicit Win32Tray(TrayOptions options) : options_(std::move(options)) {}

  ~Win32Tray() override {
    if (added_) Shell_NotifyIconW(NIM_DELETE, &data_);
    if (window_) {
      RemovePropW(window_, L"LarkTrayMenu");
      DestroyWindow(window_);
    }
    if (menu_) DestroyMenu(menu_);
    if (own_icon_) DestroyIcon(own_icon_);
  }

  Result<void> start() {
    menu_ = CreatePopupMenu();
    if (!menu_) return fail("The tray menu couldn't be created: Windows error code " + std::to_string(GetLastError()) + ".");
    for (std::size_t i = 0; i < options_.menu.size(); ++i) {
      const std::u16string text = win32::to_utf16(options_.menu[i].text);
      if (!AppendMenuW(menu_, MF_STRING, kFirstItem + i, reinterpret_cast<const wchar_t*>(text.c_str()))) {
        return fail("The tray menu couldn't be created: Windows error code " + std::to_string(GetLastError()) + ".");
      }
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Tray::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTrayWindowClass;
    RegisterClassExW(&wc);
    // A top-level window that is never shown: the menu needs one that can
    // take the foreground, which a message-only window cannot.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"Lark", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
    if (!window_) return fail("The tray couldn't be created: Windows error code " + std::to_string(GetLastError()) + ".");
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetPropW(window_, L"LarkTrayMenu", menu_);
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

    own_icon_ = icon_from_png(options_.icon_png);
    data_.cbSize = sizeof data_;
    data_.hWnd = window_;
    data_.uID = kIconId;
    data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data_.uCallbackMessage = kCallbackMessage;
    data_.hIcon = own_icon_ ? own_icon_ : LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    const std::u16string tip = win32::to_utf16(options_.tooltip);
    const std::size_t n = std::min<std::size_t>(tip.size(), std::size(data_.szTip) - 1);
    for (std::size_t i = 0; i < n; ++i) data_.szTip[i] = static_cast<wchar_t>(tip[i]);
    data_.szTip[n] = L'\0';
    // A desktop without a notification area just does not show the icon.
    added_ = Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
    return {};
  }

 private:
  void open_menu() {
    POINT at;
    GetCursorPos(&at);
    // Without the foreground the menu would not close when clicking elsewhere.
    SetForegroundWindow(window_);
    TrackPopupMenu(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wp, lp);
    if (message == kCallbackMessage && wp == kIconId) {
      switch (LOWORD(lp)) {
        case WM_LBUTTONUP:
          if (self->options_.on_left_click) self->options_.on_left_click();
          break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          self->open_menu();
          break;
        default:
          break;  // double clicks and the pointer passing over are ignored
      }
      return 0;
    }
    if (message == WM_COMMAND && HIWORD(wp) == 0) {
      const UINT item = LOWORD(wp);
      if (item >= kFirstItem && item - kFirstItem < self->options_.menu.size() && self->options_.on_menu) {
        self->options_.on_menu(self->options_.menu[item - kFirstItem].id);
      }
      return 0;
    }
    if (message == self->taskbar_created_ && message != 0) {
      self->added_ = Shell_NotifyIconW(NIM_ADD, &self->data_) != FALSE;
      return 0;
    }
    return DefWindowProcW(window, message, wp, lp);
  }

  TrayOptions options_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON own_icon_ = nullptr;
  NOTIFYICONDATAW data_{};
  UINT taskbar_created_ = 0;
  bool added_ = false;
};

}  // namespace

Result<std::unique_ptr<Tray>> make_tray(TrayOptions options) {
  LARK_ASSERT_MAIN_THREAD();
  auto tray = std::make_unique<Win32Tray>(std::move(options));
  if (auto r = tray->start(); !r) return fail(r.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace lark::platform
