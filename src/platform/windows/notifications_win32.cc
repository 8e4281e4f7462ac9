// Notifications on Windows without the web view: a balloon from the
// notification area (Shell_NotifyIconW with NIF_INFO), which current Windows
// shows as a toast. It comes from the tray's icon when this process has one;
// otherwise from an icon of the notifier's own, on a hidden message-only
// window that lives on a thread the notifier owns (a window belongs to the
// thread that made it, and the callers here are workers). Permission is
// granted while the shell's notification area exists.
//
// A balloon has no buttons: a click on a tagged one reports the action
// "default" (a click on the body), as the Linux notification's body does;
// withdrawing its tag takes the balloon down if it is still the one shown.

#include <windows.h>
#include <shellapi.h>

#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/notifications.h"
#include "platform/threads.h"
#include "platform/win32_forms.h"
#include "platform/windows/tray_win32.h"

namespace lark::platform {
namespace {

constexpr const wchar_t* kWindowClass = L"Lark.Notifier";
constexpr UINT kOwnIconId = 1;
constexpr UINT kOwnCallbackMessage = WM_APP + 3;

template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
  const std::u16string fitted = win32::fit_field(text, N);
  for (std::size_t i = 0; i < fitted.size(); ++i) field[i] = static_cast<wchar_t>(fitted[i]);
  field[fitted.size()] = L'\0';
}

// The tray's window of this process, if there is one.
HWND tray_window() {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, kTrayWindowClass, nullptr)) != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

LRESULT CALLBACK own_procedure(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  // This window lives on the notifier's thread; the click is handled on the main one.
  if (message == kOwnCallbackMessage && LOWORD(lp) == NIN_BALLOONUSERCLICK) {
    post_main(&balloon_clicked);
    return 0;
  }
  return DefWindowProcW(window, message, wp, lp);
}

class Win32Notifier final : public Notifier {
 public:
  explicit Win32Notifier(std::string app_name) : app_name_(std::move(app_name)) {}

  ~Win32Notifier() override {
    std::lock_guard lock(mutex_);
    if (!shown_tag_.empty()) set_balloon_click(nullptr);
    if (own_added_) {
      NOTIFYICONDATAW data = own_icon();
      Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  NotificationPermission permission() override {
    return FindWindowW(L"Shell_TrayWnd", nullptr) ? NotificationPermission::granted : NotificationPermission::denied;
  }

  NotificationPermission request_permission() override { return permission(); }

  Result<void> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    shown_tag_.clear();
    set_balloon_click(nullptr);
    return show_balloon(title, body);
  }

  Result<void> show_tagged(const std::string& tag, const std::string& title, const std::string& body,
                           const std::vector<NotificationAction>& /*actions*/, NotificationActionFn on_action) override {
    std::lock_guard lock(mutex_);
    auto shown = show_balloon(title, body);
    if (!shown) return shown;
    shown_tag_ = tag;
    set_balloon_click(on_action ? std::function<void()>([on_action] { on_action("default"); }) : nullptr);
    return shown;
  }

  void withdraw(const std::string& tag) override {
    std::lock_guard lock(mutex_);
    if (tag.empty() || tag != shown_tag_) return;
    shown_tag_.clear();
    set_balloon_click(nullptr);
    // An empty text takes the balloon down.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.uFlags = NIF_INFO;
    data.hWnd = shown_on_;
    data.uID = shown_id_;
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }

 private:
  // Called with the lock held.
  Result<void> show_balloon(const std::string& title, const std::string& body) {
    if (permission() != NotificationPermission::granted) {
      return fail("Couldn't show the notification: Windows has no notification area running.");
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    // Plain text: the shell shows it as given, never as markup.
    copy_field(data.szInfoTitle, title);
    copy_field(data.szInfo, body);
    if (HWND tray = tray_window()) {
      data.hWnd = tray;
      data.uID = kTrayIconId;
      if (Shell_NotifyIconW(NIM_MODIFY, &data)) {
        shown_on_ = tray;
        shown_id_ = kTrayIconId;
        return {};
      }
      // The tray's icon is not in the notification area (yet): use our own.
    }
    if (auto ready = add_own_icon(); !ready) return ready;
    data.hWnd = window_;
    data.uID = kOwnIconId;
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
      return fail("Couldn't show the notification: the notification area refused it.");
    }
    shown_on_ = window_;
    shown_id_ = kOwnIconId;
    return {};
  }

  NOTIFYICONDATAW own_icon() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kOwnIconId;
    return data;
  }

  // Called with the lock held.
  Result<void> add_own_icon() {
    if (own_added_) return {};
    if (!window_) {
      std::promise<HWND> made;
      auto future = made.get_future();
      thread_ = std::thread([&made] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &own_procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        RegisterClassExW(&wc);
        HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        made.set_value(window);
        if (!window) return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      });
      window_ = future.get();
      if (!window_) {
        thread_.join();
        return fail("Couldn't show the notification: its window could not be created.");
      }
    }
    NOTIFYICONDATAW data = own_icon();
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    data.uCallbackMessage = kOwnCallbackMessage;
    data.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    copy_field(data.szTip, app_name_);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
      return fail("Couldn't show the notification: the notification area refused it.");
    }
    own_added_ = true;
    return {};
  }

  const std::string app_name_;
  std::mutex mutex_;
  HWND window_ = nullptr;
  bool own_added_ = false;
  std::string shown_tag_;     // the tag of the balloon shown last ("" for none)
  HWND shown_on_ = nullptr;   // the icon it came from
  UINT shown_id_ = 0;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(const std::string& app_name) {
  return std::make_unique<Win32Notifier>(app_name);
}

}  // namespace lark::platform
