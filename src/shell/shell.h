#pragma once
// The shell's behaviour around its window: showing it, what closing does,
// the tray and shortcut handlers, second launches and their links, the quit
// procedure and the exit step. Independent of the platform backends, which
// only call in here.
//
// Threads: every member on the main thread (checked in debug builds), except
// that the deep-link list may be read from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/bridge.h"
#include "platform/shortcut.h"
#include "platform/tray.h"
#include "platform/web_window.h"

namespace lark::shell {

/// The subsystems' steps the shell runs at quit and at exit.
struct ShellHooks {
  /// Whether quitting installs a pending update (the updater's choice).
  std::function<bool()> install_on_quit;
  /// Installs a pending update, stopping the local host first (update service).
  std::function<void()> install_pending_on_quit;
  /// Ends the host this shell started without waiting (local-host supervisor).
  std::function<void()> stop_local_host;
  /// Stops the run loop with this exit code.
  std::function<void(int)> exit_app;
};

/// The links the program was opened with: the current list, replaced by each
/// later opened link, which is also sent to the document as "deep-link".
class DeepLinks {
 public:
  explicit DeepLinks(EmitFn emit) : emit_(std::move(emit)) {}
  /// The launch's link becomes the current one, if it carries one.
  void start_with(const std::vector<std::string>& args);
  /// Delivers a second launch's link; true when there was one.
  bool open_from(const std::vector<std::string>& args);
  /// The current links as a JSON array, or null when there are none.
  Json current() const;

 private:
  EmitFn emit_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

/// What waits for the person, as the document counts it: approvals not yet
/// answered, and the chat of the one that has waited longest.
struct Waiting {
  int approvals = 0;
  std::string oldest_thread;
};

/// The tray's tooltip: the product's name, and how many approvals wait.
std::string tray_tooltip(const Waiting& waiting);
/// The tray's menu: the oldest approval first while one waits, "Ask Lark…"
/// when the system-wide shortcut is not available, then open and quit.
std::vector<platform::TrayMenuItem> tray_menu(const Waiting& waiting, bool ask_entry);

class Shell {
 public:
  Shell(EmitFn emit, ShellHooks hooks);

  /// The main window, once it exists; until then showing does nothing.
  void attach_window(platform::WebWindow* window);
  /// The tray, once it exists; until then what waits is only remembered.
  void attach_tray(platform::Tray* tray);

  /// The document's count of what waits: the tray's status, tooltip and
  /// menu follow it.
  void set_waiting(Waiting waiting);
  /// Whether the system-wide shortcut works; without it the tray menu
  /// offers "Ask Lark…". A change is sent to the document as
  /// "shortcut-status" {available}.
  void set_shortcut_available(bool available);
  /// The tray menu as it is now.
  std::vector<platform::TrayMenuItem> tray_menu_now() const { return tray_menu(waiting_, !shortcut_available_); }

  /// show, unminimize and focus, in that order; a failing step does not stop
  /// the next one. Nothing when there is no window.
  void show_main_window();

  /// Set-up's step for the launch's arguments: "--minimized" hides the window.
  void apply_launch_args(const std::vector<std::string>& args);

  void on_close_requested();
  void on_tray_menu(const std::string& id);
  void on_tray_left_click();
  void on_shortcut();
  void on_second_launch(const platform::LaunchRequest& launch);
  void on_exit();

  /// Adds "app:version", "window:show|unminimize|focus",
  /// "deep_link:get_current", "tray:set_waiting" and "shortcut:status" to
  /// `router`.
  void register_facilities(BridgeRouter& router);

  DeepLinks& links() { return links_; }

 private:
  EmitFn emit_;
  ShellHooks hooks_;
  DeepLinks links_;
  platform::WebWindow* window_ = nullptr;
  platform::Tray* tray_ = nullptr;
  Waiting waiting_;
  bool shortcut_available_ = true;

  void update_tray();
};

/// The main window as configured, with the app's icons; a start that set-up
/// would hide at once ("--minimized") is never shown, so it does not flash.
platform::WindowOptions main_window_options(const std::vector<std::string>& args);

/// The embedded document served with the policy `csp` (its script hashes included).
std::function<platform::SchemeResponse(const std::string& path)> document_server(std::string csp);

/// Set-up's steps after the window: the link scheme registered for the program
/// at `executable`, the launch's arguments ("--minimized") applied, and the
/// quick-ask shortcut, handed back: the X11 or Win32 grab, else (Linux) a
/// request to the desktop portal; nothing when neither can be had.
std::unique_ptr<platform::GlobalShortcut> set_up_launch(Shell& shell, const std::filesystem::path& executable,
                                                        const std::vector<std::string>& args);

/// The tray icon with the shell's current menu, handled by `shell`.
platform::TrayOptions main_tray_options(Shell& shell);

}  // namespace lark::shell
