// The application on Windows: one instance per user session, found by a
// named mutex; the running instance owns a message-only window named after
// the identifier, and a later launch hands its arguments and directory to it
// in one WM_COPYDATA message, then ends with 0. What arrives there is read
// with decode_launch_request, so a message from another program that is not
// such a block is refused and changes nothing.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/launch_handover.h"
#include "platform/threads.h"
#include "platform/win32_forms.h"
#include "platform/windows/main_loop_win32.h"

namespace lark::platform {

HWND create_message_window(const wchar_t* class_name, WNDPROC procedure, void* self) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name;
  // A second registration of the same class (a second window of the kind)
  // fails harmlessly.
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  return window;
}

namespace {

// Marks a WM_COPYDATA message as a hand-over ("LRK1").
constexpr ULONG_PTR kHandoverTag = 0x4C524B31;
// How long a later launch looks for the running instance's window, which
// exists a moment after its mutex.
constexpr auto kFindPrimaryFor = std::chrono::seconds(5);
constexpr UINT kHandoverTimeoutMs = 5000;

std::u16string wide(std::string_view s) { return win32::to_utf16(s); }
const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::string current_directory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::u16string dir(n, u'\0');
  n = GetCurrentDirectoryW(n, reinterpret_cast<wchar_t*>(dir.data()));
  dir.resize(n);
  return win32::to_utf8(dir);
}

class WindowsApp final : public Application {
 public:
  explicit WindowsApp(std::string identifier)
      : identifier_(std::move(identifier)),
        mutex_name_(wide("Local\\" + identifier_ + ".instance")),
        class_name_(wide(identifier_ + ".instance")) {}

  ~WindowsApp() override {
    if (window_) DestroyWindow(window_);
    if (mutex_) CloseHandle(mutex_);
  }

  int run(const std::vector<std::string>& args, AppHandlers handlers) override {
    handlers_ = std::move(handlers);
    const LaunchRequest own{args, current_directory()};
    mutex_ = CreateMutexW(nullptr, FALSE, w(mutex_name_));
    if (!mutex_) {
      report("Lark couldn't start: Windows error code " + std::to_string(GetLastError()) + ".");
      return 1;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) return hand_over(own);

    mark_main_thread();
    window_ = create_message_window(w(class_name_), &WindowsApp::procedure, this);
    if (!window_) {
      report("Lark couldn't create its message window: Windows error code " + std::to_string(GetLastError()) + ".");
      return 1;
    }
    attach_task_window(window_);
    Result<void> r = handlers_.startup ? handlers_.startup(own) : Result<void>();
    if (!r) {
      detach_task_window();
      report(r.error());
      return 1;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    detach_task_window();
    if (handlers_.exit) handlers_.exit();
    return exit_code_;
  }

  void quit(int code) override {
    LARK_ASSERT_MAIN_THREAD();
    exit_code_ = code;
    PostQuitMessage(code);
  }

 private:
  // A later launch: finds the running instance's window and gives it the
  // request. The process ends with 0 either way; a request that cannot be
  // carried is said on standard error and nothing is sent.
  int hand_over(const LaunchRequest& own) {
    auto block = encode_launch_request(own);
    if (!block) {
      std::fprintf(stderr, "%s\n", block.error().c_str());
      return 0;
    }
    const auto until = std::chrono::steady_clock::now() + kFindPrimaryFor;
    HWND primary = nullptr;
    while (!(primary = FindWindowExW(HWND_MESSAGE, nullptr, w(class_name_), nullptr)) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!primary) return 0;
    COPYDATASTRUCT data{kHandoverTag, static_cast<DWORD>(block.value().size()), block.value().data()};
    DWORD_PTR accepted = 0;
    SendMessageTimeoutW(primary, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                        kHandoverTimeoutMs, &accepted);
    return 0;
  }

  // Main thread. TRUE when the block was a hand-over and was taken.
  LRESULT on_copy_data(const COPYDATASTRUCT* data) {
    if (!data || data->dwData != kHandoverTag || !data->lpData || data->cbData > kHandoverMaxBytes) return FALSE;
    auto req = decode_launch_request(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
    if (!req) return FALSE;
    // Run after the sender has its answer, so the later launch ends at once.
    post_main([this, r = std::move(*req)] {
      if (handlers_.second_launch) handlers_.second_launch(r);
    });
    return TRUE;
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<WindowsApp*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
      if (message == WM_COPYDATA) return self->on_copy_data(reinterpret_cast<const COPYDATASTRUCT*>(lp));
      if (message == kRunTasksMessage) {
        run_posted_tasks();
        return 0;
      }
    }
    return DefWindowProcW(window, message, wp, lp);
  }

  void report(const std::string& message) {
    if (handlers_.fatal) handlers_.fatal(message);
    else std::fprintf(stderr, "%s\n", message.c_str());
  }

  std::string identifier_;
  std::u16string mutex_name_;
  std::u16string class_name_;
  AppHandlers handlers_;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  int exit_code_ = 0;
};

}  // namespace

std::unique_ptr<Application> make_application(const std::string& identifier) {
  return std::make_unique<WindowsApp>(identifier);
}

}  // namespace lark::platform
