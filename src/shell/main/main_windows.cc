// Program entry on Windows. "--version" and "--help" print their text and
// exit with 0, as on Linux (shell/launch.h). The window needs the Microsoft
// Edge WebView2 Runtime: without one installed the program says where to get
// it and exits with kExitNoRuntime; a runtime that will not start the view is
// reported and ends the program with kExitNoView. Otherwise one instance per
// user: start-up registers the shell's handlers and the command table,
// builds the main window on the runtime with the embedded document served at
// the app's origin, then runs set-up (link scheme, "--minimized", shortcut,
// update watch, tray) and the loop. Closing the window hides it; only "Quit Lark" ends the
// program.
//
// The updater fetches releases over WinHTTP into the profile's "updates"
// folder and installs by starting the downloaded installer with "/P" and
// "/UPDATE" (platform/installer.h), at the document's request or at quit.
// The document's facilities are Linux's: HTTP and WebSocket to this
// computer only, after the listener's owner is read from the TCP table, and
// notifications as balloons from the notification area.
//
// With LARK_NO_DIALOGS set (tests, scripts) messages go to standard error
// instead of a box that would wait for a click.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.h"
#include "commands/commands.h"
#include "commands/launching.h"
#include "localhost/supervisor.h"
#include "platform/application.h"
#include "platform/bridge.h"
#include "platform/bundle.h"
#include "platform/installation.h"
#include "platform/installer.h"
#include "platform/notifications.h"
#include "platform/deep_link.h"
#include "platform/process.h"
#include "platform/shortcut.h"
#include "platform/threads.h"
#include "platform/tray.h"
#include "platform/work_queue.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/webview2_window.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/facilities/facility_set.h"
#include "shell/launch.h"
#include "shell/shell.h"
#include "update/net/release_http.h"
#include "update/update.h"

namespace {

/// The exit code of a start whose runtime would not make the view.
constexpr int kExitNoView = 3;
/// The exit code of a start on a computer without the WebView2 Runtime.
constexpr int kExitNoRuntime = 4;

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The C runtime's argv is in the ANSI code page: a link or path with other
// characters would arrive damaged, so the wide command line is read instead.
std::vector<std::string> process_args() {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
  }
  return args;
}

std::string with_link_note(std::string text, std::span<const std::string> args) {
  const std::string_view schemes[] = {lark::config::kLinkScheme};
  if (lark::shell::link_from_args(args, schemes)) text += " The link it was given was not opened.";
  return text;
}

std::string product_and_version() {
  return std::string(lark::config::kProductName) + " " + std::string(lark::config::kVersion);
}

std::string no_runtime_message(std::span<const std::string> args) {
  return with_link_note(product_and_version() +
                            " can't open its window because the Microsoft Edge WebView2 Runtime is not "
                            "installed: get it from " +
                            std::string(lark::platform::wv2::kRuntimeDownloadUrl) + " and start " +
                            std::string(lark::config::kProductName) + " again.",
                        args);
}

/// The document's origin: WebView2 serves it at a virtual https address
/// through its resource filter (a private scheme would need the runtime's
/// scheme registration).
constexpr std::string_view kAppOrigin = "https://lark.localhost";

/// Lark's own data folder: %LOCALAPPDATA%\<identifier> (the temporary
/// folder when that is unset). The web view keeps its profile in "WebView2"
/// there, the updater its downloads in "updates".
std::filesystem::path data_folder() {
  std::wstring base;
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local) base = local;
  if (base.empty()) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    base.assign(temp, n);
  }
  return std::filesystem::path(base) / std::string(lark::config::kIdentifier);
}

std::filesystem::path own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void tell(const std::string& message) {
  const char* no_dialogs = std::getenv("LARK_NO_DIALOGS");
  if (no_dialogs && *no_dialogs) {
    std::fprintf(stderr, "%s\n", message.c_str());
  } else {
    MessageBoxW(nullptr, widen(message).c_str(), widen(lark::config::kProductName).c_str(), MB_OK | MB_ICONERROR);
  }
}

}  // namespace

int main() {
  using namespace lark;
  const std::vector<std::string> args = process_args();
  if (const auto info = shell::info_request(args); info != shell::InfoRequest::none) {
    std::fputs(shell::info_text(info).c_str(), stdout);
    return 0;
  }
  const auto runtime = platform::wv2::find_runtime(platform::wv2::runtime_search_for_this_program());
  if (!runtime) {
    tell(no_runtime_message(args));
    return kExitNoRuntime;
  }
  const std::filesystem::path executable = own_executable();
  auto app = platform::make_application(std::string(config::kIdentifier));

  BridgeRouter router;
  std::unique_ptr<platform::wv2::WebView2Window> window;
  std::unique_ptr<platform::Tray> tray;
  std::unique_ptr<platform::GlobalShortcut> shortcut;
  int exit_code = 0;

  // Events go to the document from any thread; the window posts delivery to
  // the main thread. Set once the window exists, cleared at exit.
  std::atomic<platform::WebWindow*> window_ptr{nullptr};
  EmitFn emit = [&window_ptr](const std::string& event, const Json& payload) {
    if (platform::WebWindow* w = window_ptr.load()) w->emit(event, payload);
  };

  localhost::Supervisor local_host(executable);
  // After an install, from the worker that installed: the installer waits
  // for this process to end.
  auto request_quit = [&app] { platform::post_main([&app] { app->quit(0); }); };
  update::Updater updater(update::built_in_settings(data_folder(), platform::read_installation(executable)),
                          platform::make_installer(executable),
                          // The host must be gone before the installer replaces its files.
                          update::UpdaterHooks{[&local_host] { local_host.stop(true); }, request_quit},
                          update::make_release_http_client(update::built_in_transport()));
  std::shared_ptr<platform::ProcessLauncher> launcher = platform::make_process_launcher();
  platform::ChildReaper reaper;
  // Declared after what their tasks use, so they are joined first.
  platform::WorkQueue command_workers{2};
  facilities::FacilitySet facilities(emit, platform::make_notifier(std::string(config::kProductName)));

  shell::ShellHooks hooks;
  hooks.install_on_quit = [&updater] { return updater.install_on_quit(); };
  hooks.install_pending_on_quit = [&updater] { updater.install_pending_at_quit(); };
  hooks.stop_local_host = [&local_host] { local_host.stop(false); };
  hooks.exit_app = [&app](int code) { app->quit(code); };
  shell::Shell shell(emit, hooks);

  platform::AppHandlers handlers;
  handlers.startup = [&](const platform::LaunchRequest& own) -> Result<void> {
    shell.links().start_with(own.args);
    shell.register_facilities(router);
    facilities.register_into(router);

    commands::CommandDeps deps = commands::platform_deps();
    deps.launcher = launcher;
    deps.executable = platform::stable_launch_path(executable);
    deps.run_background = [&command_workers](std::function<void()> body) { command_workers.post(std::move(body)); };
    deps.keep_child = [&reaper](std::unique_ptr<platform::ChildProcess> child) { reaper.adopt(std::move(child)); };
    deps.ensure_local_host = [&local_host] { return local_host.ensure(); };
    deps.move_local_host = [&local_host] { return local_host.move_to_free_port(); };
    deps.update_check = [&updater] { return updater.check(); };
    deps.update_install = [&updater] { return updater.install(); };
    deps.set_install_on_quit = [&updater](bool enabled) { updater.set_install_on_quit(enabled); };
    commands::register_command_table(router, std::move(deps));

    const bool automation = shell::wants_automation(own.args, config::kAutomationCompiled);
    const std::string csp = shell::csp_with_hashes(config::kContentSecurityPolicy, shell::injected_script_hashes());

    const platform::WindowOptions wo = shell::main_window_options(own.args);

    const std::string origin(kAppOrigin);
    platform::WebViewOptions web;
    web.start_url = origin + "/";
    web.serve = shell::document_server(csp);
    web.init_script = std::string(shell::bridge_init_script());
    web.origin_allowed = [origin](const std::string& url) {
      return platform::wv2::path_at_origin(url, origin).has_value();
    };
    web.on_request = [&router](const std::string& name, const Json& a, ReplyFn reply) { router.route(name, a, reply); };
    web.on_new_window = [&launcher, &reaper](const std::string& url) {
      // The same checks and launch as the open_external_url command; a refused address is dropped.
      if (auto child = commands::open_external_url(*launcher, url)) reaper.adopt(std::move(child).value());
    };
    web.on_page_gone = [&facilities] { facilities.page_gone(); };
    web.stopped_page_html = std::string(config::kPageStoppedHtml);
    web.automation = automation;
    web.app_name = std::string(config::kProductName);
    web.app_version = std::string(config::kVersion);
    if (automation) web.on_view_closed = [&app] { app->quit(0); };

    platform::wv2::StartReport report;
    report.failed = [&app, &exit_code](const std::string& why) {
      tell(why);
      exit_code = kExitNoView;
      app->quit(kExitNoView);
    };
    auto built = platform::wv2::make_webview2_window(*runtime, (data_folder() / "WebView2").wstring(), wo, std::move(web), std::move(report));
    if (!built) return fail(built.error());
    window = std::move(built).value();
    window_ptr = window.get();
    shell.attach_window(window.get());
    window->on_close_requested([&shell] { shell.on_close_requested(); });

    // Set-up.
    shortcut = shell::set_up_launch(shell, executable, own.args);
    updater.remove_leftovers();
    updater.start_watch(emit);

    auto t = platform::make_tray(shell::main_tray_options(shell));
    if (!t) return fail(t.error());
    tray = std::move(t).value();
    shell.attach_tray(tray.get());
    return {};
  };
  handlers.fatal = [](const std::string& message) { tell("Lark couldn't start: " + message); };
  handlers.second_launch = [&shell](const platform::LaunchRequest& later) { shell.on_second_launch(later); };
  handlers.exit = [&] {
    shell.on_exit();
    // Nothing reaches the document once the loop has stopped.
    window_ptr = nullptr;
  };

  const int code = app->run(args, std::move(handlers));
  return exit_code != 0 ? exit_code : code;
}
