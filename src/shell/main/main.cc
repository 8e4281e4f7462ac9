// Program entry: "--version" and "--help" answer and exit (shell/launch.h);
// otherwise one instance per user; start-up registers the shell's
// facilities, managed state and commands, builds the main window, then runs
// set-up (link scheme, "--minimized", shortcut, update watch, tray) and the
// loop. Closing the window hides it; only "Quit Lark" ends the program, and it
// leaves through the loop's end: the exit step, then every destructor (the
// services join their workers).

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/application.h"
#include "platform/bridge.h"
#include "platform/bundle.h"
#include "platform/deep_link.h"
#include "platform/installer.h"
#include "platform/shortcut.h"
#include "platform/threads.h"
#include "platform/tray.h"
#include "platform/web_window.h"
#include "shell/assets.h"
#include "shell/bridge_log.h"
#include "shell/config.h"
#include "shell/launch.h"
#include "shell/services.h"
#include "shell/shell.h"

namespace {

std::filesystem::path own_executable(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p;
  return std::filesystem::absolute(argv0, ec);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lark;
  std::vector<std::string> args(argv, argv + argc);
  // The version and the help need no window, no host and no running instance:
  // answered before anything else starts.
  if (const auto info = shell::info_request(args); info != shell::InfoRequest::none) {
    std::fputs(shell::info_text(info).c_str(), stdout);
    return 0;
  }
  // After an update, a copy of the old program restarts the new one.
  if (auto code = platform::run_update_restarter(args)) return *code;
  const std::filesystem::path executable = own_executable(argc > 0 ? argv[0] : "lark");
  // The first start of an update installed at quit watches a copy of itself
  // and puts the previous version back when that copy fails.
  const auto install_times = shell::install_times();
  if (auto code = platform::run_first_start_watch(executable, args, install_times.start)) return *code;

  auto app = platform::make_application(std::string(config::kIdentifier));

  BridgeRouter router;
  std::unique_ptr<platform::WebWindow> window;
  std::unique_ptr<platform::Tray> tray;
  std::unique_ptr<platform::GlobalShortcut> shortcut;

  // Events go to the document from any thread; the window posts delivery to
  // the main thread. Set once the window exists, cleared at exit.
  std::atomic<platform::WebWindow*> window_ptr{nullptr};
  EmitFn emit = [&window_ptr](const std::string& event, const Json& payload) {
    if (platform::WebWindow* w = window_ptr.load()) w->emit(event, payload);
  };

  // After an install that restarts, from the worker that installed.
  auto request_quit = [&app] { platform::post_main([&app] { app->quit(0); }); };
  shell::Services services(executable, emit, request_quit, install_times);

  shell::ShellHooks hooks;
  hooks.install_on_quit = [&services] { return services.install_on_quit(); };
  hooks.install_pending_on_quit = [&services] { services.install_pending_on_quit(); };
  hooks.stop_local_host = [&services] { services.stop_local_host(); };
  hooks.exit_app = [&app](int code) { app->quit(code); };
  shell::Shell shell(emit, hooks);

  platform::AppHandlers handlers;
  handlers.startup = [&](const platform::LaunchRequest& own) -> Result<void> {
    // Facilities, in order: single instance (the application itself), deep
    // link, the document's fetch/socket/notifications, updater, autostart
    // and commands, shortcut (registered in set-up).
    shell.links().start_with(own.args);
    shell.register_facilities(router);
    services.register_into(router);

    const bool automation = shell::wants_automation(own.args, config::kAutomationCompiled);
    const std::string dev_url(config::kDevUrl);
    const std::string csp = shell::csp_with_hashes(config::kContentSecurityPolicy, shell::injected_script_hashes());

    const platform::WindowOptions wo = shell::main_window_options(own.args);

    platform::WebViewOptions web;
    web.start_url = dev_url.empty() ? std::string(config::kAppStartUrl) : dev_url;
    web.scheme = std::string(config::kLinkScheme);
    web.serve = shell::document_server(csp);
    web.init_script = std::string(shell::bridge_init_script());
    web.origin_allowed = [dev_url](const std::string& url) { return shell::is_app_url(url, dev_url); };
    web.on_request = [&router, log = shell::BridgeLog::from_environment()](const std::string& name, const Json& a,
                                                                           ReplyFn reply) {
      router.route(name, a, log.wrap(name, a, std::move(reply)));
    };
    web.on_new_window = [&services](const std::string& url) { services.open_in_browser(url); };
    web.on_page_gone = [&services] { services.page_gone(); };
    web.stopped_page_html = std::string(config::kPageStoppedHtml);
    web.data_dir_name = std::string(config::kIdentifier);
    web.automation = automation;
    web.app_name = std::string(config::kProductName);
    web.app_version = std::string(config::kVersion);
    if (automation) web.on_view_closed = [&app] { app->quit(0); };

    auto built = platform::make_web_window(wo, std::move(web));
    if (!built) return fail(built.error());
    window = std::move(built).value();
    window_ptr = window.get();
    shell.attach_window(window.get());
    window->on_close_requested([&shell] { shell.on_close_requested(); });

    // Set-up.
    shortcut = shell::set_up_launch(shell, executable, own.args);
    services.start_background();

    auto t = platform::make_tray(shell::main_tray_options(shell));
    if (!t) return fail(t.error());
    tray = std::move(t).value();
    shell.attach_tray(tray.get());
    // Started: an update that put this version in place is kept.
    platform::confirm_update_started(executable);
    return {};
  };
  handlers.fatal = [](const std::string& message) {
    std::fprintf(stderr, "error while building Lark: %s\n", message.c_str());
  };
  handlers.second_launch = [&shell](const platform::LaunchRequest& later) { shell.on_second_launch(later); };
  handlers.exit = [&] {
    // The automation build says so, for the tests that count how often it ran.
    if (config::kAutomationCompiled) std::fputs("lark: exit step\n", stderr);
    shell.on_exit();
    // Nothing reaches the document once the loop has stopped.
    window_ptr = nullptr;
  };

  return app->run(args, std::move(handlers));
}
