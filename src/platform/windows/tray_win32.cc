// The notification-area icon on Windows: Shell_NotifyIconW with a hidden
// window of the main thread for its callbacks. A left button released over
// the icon runs the click handler; the right button opens the menu, whose
// choice comes back as WM_COMMAND. The menu is kept on the window (property
// "LarkTrayMenu") for as long as the icon exists. When the taskbar starts
// again the icon is added again.
//
// While something waits for the person the icon carries a badge (an orange
// dot in its lower right corner, drawn onto the application's icon) and the
// tooltip says what waits. The icon shown and its tooltip are kept on the
// window too ("LarkTrayIcon", "LarkTrayTip"), for the tests to read.

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/threads.h"
#include "platform/tray.h"
#include "platform/win32_forms.h"
#include "platform/windows/main_loop_win32.h"
#include "platform/windows/tray_win32.h"

namespace lark::platform {
namespace {

std::mutex g_balloon_lock;
std::function<void()> g_balloon_click;

constexpr UINT kCallbackMessage = WM_APP + 2;
constexpr UINT kIconId = kTrayIconId;
constexpr UINT kFirstItem = 1000;

/// `base` with an orange dot in its lower right corner; nullptr when the
/// icon's pixels cannot be read (an icon without an alpha channel gets none).
HICON with_badge(HICON base) {
  ICONINFO info{};
  if (!base || !GetIconInfo(base, &info)) return nullptr;
  HICON badged = nullptr;
  BITMAP bm{};
  if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bm, &bm) && bm.bmWidth > 0 && bm.bmHeight > 0) {
    const int w = bm.bmWidth, h = bm.bmHeight;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    HDC screen = GetDC(nullptr);
    const bool read = GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(h), pixels.data(), &bi, DIB_RGB_COLORS) == h;
    const bool alpha = read && std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0; });
    if (alpha) {
      // A dot of 7/16 of the icon's size, in its lower right corner.
      const double r = w * 7.0 / 32.0, cx = w - r - 0.5, cy = h - r - 0.5;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const double dx = x - cx, dy = y - cy;
          if (dx * dx + dy * dy <= r * r) pixels[static_cast<std::size_t>(y) * w + x] = 0xFFF08A00u;  // ARGB orange
        }
      }
      void* bits = nullptr;
      HBITMAP color = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
      // The alpha channel shapes the icon; its mask is all "draw" (zero bits,
      // rows of whole 16-bit words).
      const std::vector<unsigned char> clear(static_cast<std::size_t>((w + 15) / 16 * 2) * static_cast<std::size_t>(h), 0);
      HBITMAP mask = CreateBitmap(w, h, 1, 1, clear.data());
      if (color && mask && bits) {
        std::memcpy(bits, pixels.data(), pixels.size() * sizeof pixels[0]);
        ICONINFO made{};
        made.fIcon = TRUE;
        made.hbmColor = color;
        made.hbmMask = mask;
        badged = CreateIconIndirect(&made);
      }
      if (color) DeleteObject(color);
      if (mask) DeleteObject(mask);
    }
    ReleaseDC(nullptr, screen);
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return badged;
}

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
      RemovePropW(window_, L"LarkTrayIcon");
      RemovePropW(window_, L"LarkTrayTip");
      DestroyWindow(window_);
    }
    if (menu_) DestroyMenu(menu_);
    if (own_icon_) DestroyIcon(own_icon_);
    if (badged_icon_) DestroyIcon(badged_icon_);
  }

  void set_attention(bool needs_attention, const std::string& tooltip) override {
    LARK_ASSERT_MAIN_THREAD();
    if (needs_attention && !badged_icon_) badged_icon_ = with_badge(plain_icon());
    HICON icon = needs_attention && badged_icon_ ? badged_icon_ : plain_icon();
    set_tip(tooltip);
    data_.hIcon = icon;
    SetPropW(window_, L"LarkTrayIcon", icon);
    if (added_) Shell_NotifyIconW(NIM_MODIFY, &data_);
  }

  void set_menu(std::vector<TrayMenuItem> menu) override {
    LARK_ASSERT_MAIN_THREAD();
    HMENU made = build_menu(menu);
    if (!made) return;  // the old menu stays
    options_.menu = std::move(menu);
    if (menu_) DestroyMenu(menu_);
    menu_ = made;
    SetPropW(window_, L"LarkTrayMenu", menu_);
  }

  Result<void> start() {
    menu_ = build_menu(options_.menu);
    if (!menu_) return fail("The tray menu couldn't be created: Windows error code " + std::to_string(GetLastError()) + ".");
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
    data_.hIcon = plain_icon();
    SetPropW(window_, L"LarkTrayIcon", data_.hIcon);
    set_tip(options_.tooltip);
    // A desktop without a notification area just does not show the icon.
    added_ = Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
    return {};
  }

 private:
  HICON plain_icon() const { return own_icon_ ? own_icon_ : LoadIconW(nullptr, MAKEINTRESOURCEW(32512)); }  // IDI_APPLICATION

  /// The menu for `items`, or nullptr (GetLastError says why).
  static HMENU build_menu(const std::vector<TrayMenuItem>& items) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::u16string text = win32::to_utf16(items[i].text);
      if (!AppendMenuW(menu, MF_STRING, kFirstItem + i, reinterpret_cast<const wchar_t*>(text.c_str()))) {
        const DWORD error = GetLastError();
        DestroyMenu(menu);
        SetLastError(error);
        return nullptr;
      }
    }
    return menu;
  }

  /// The tooltip, cut to what the icon holds.
  void set_tip(const std::string& tooltip) {
    const std::u16string tip = win32::to_utf16(tooltip);
    const std::size_t n = std::min<std::size_t>(tip.size(), std::size(data_.szTip) - 1);
    for (std::size_t i = 0; i < n; ++i) data_.szTip[i] = static_cast<wchar_t>(tip[i]);
    data_.szTip[n] = L'\0';
    SetPropW(window_, L"LarkTrayTip", data_.szTip);
  }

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
        case NIN_BALLOONUSERCLICK:
          balloon_clicked();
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
  HICON badged_icon_ = nullptr;
  NOTIFYICONDATAW data_{};
  UINT taskbar_created_ = 0;
  bool added_ = false;
};

}  // namespace

void set_balloon_click(std::function<void()> handler) {
  std::lock_guard hold(g_balloon_lock);
  g_balloon_click = std::move(handler);
}

void balloon_clicked() {
  LARK_ASSERT_MAIN_THREAD();
  std::function<void()> handler;
  {
    std::lock_guard hold(g_balloon_lock);
    handler = std::exchange(g_balloon_click, nullptr);
  }
  if (handler) handler();
}

Result<std::unique_ptr<Tray>> make_tray(TrayOptions options) {
  LARK_ASSERT_MAIN_THREAD();
  auto tray = std::make_unique<Win32Tray>(std::move(options));
  if (auto r = tray->start(); !r) return fail(r.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace lark::platform
