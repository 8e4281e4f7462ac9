// The system-wide shortcut on Windows: RegisterHotKey on a message-only
// window of the main thread, whose loop delivers WM_HOTKEY. MOD_NOREPEAT
// keeps a held key to one press.

#include <windows.h>

#include "platform/shortcut.h"
#include "platform/threads.h"
#include "platform/win32_forms.h"
#include "platform/windows/main_loop_win32.h"

namespace lark::platform {
namespace {

constexpr int kHotkeyId = 1;

class Win32Shortcut final : public GlobalShortcut {
 public:
  explicit Win32Shortcut(std::function<void()> on_pressed) : on_pressed_(std::move(on_pressed)) {}
  // Runs on the main thread that made the window: the hotkey is unregistered before its window is
  // destroyed, and `window_` stays null when `start` failed at window creation.
  ~Win32Shortcut() override {
    if (window_) {
      UnregisterHotKey(window_, kHotkeyId);
      DestroyWindow(window_);
    }
  }

  Result<void> start(const win32::Hotkey& key) {
    // The window's user data holds `this`, which `procedure` reads back, so this object must
    // outlive the window; the destructor ensures that by destroying it.
    window_ = create_message_window(L"Lark.Shortcut", &Win32Shortcut::procedure, this);
    if (!window_) return fail("The global shortcut couldn't be set up: Windows error code " + std::to_string(GetLastError()) + ".");
    if (!RegisterHotKey(window_, kHotkeyId, key.modifiers | MOD_NOREPEAT, key.virtual_key)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HOTKEY_ALREADY_REGISTERED) return fail("Another program already uses this keyboard shortcut.");
      return fail("The global shortcut couldn't be registered: Windows error code " + std::to_string(error) + ".");
    }
    return {};
  }

 private:
  // Messages that arrive before the user data holds `this` find a null `self` and go to the
  // default procedure, as do other hotkey ids.
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Win32Shortcut*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_HOTKEY && wp == kHotkeyId) {
      if (self->on_pressed_) self->on_pressed_();
      return 0;
    }
    return DefWindowProcW(window, message, wp, lp);
  }

  std::function<void()> on_pressed_;
  HWND window_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<GlobalShortcut>> register_global_shortcut(const Chord& chord, std::function<void()> on_pressed) {
  LARK_ASSERT_MAIN_THREAD();
  auto key = win32::hotkey_of(chord);
  if (!key) return fail("The shortcut's key is not on this keyboard.");
  auto shortcut = std::make_unique<Win32Shortcut>(std::move(on_pressed));
  // On failure `shortcut` is dropped here, so its destructor takes down whatever window `start`
  // had already made.
  if (auto r = shortcut->start(*key); !r) return fail(r.error());
  return std::unique_ptr<GlobalShortcut>(std::move(shortcut));
}

}  // namespace lark::platform
