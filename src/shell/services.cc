#include "shell/services.h"

#include "commands/commands.h"
#include "commands/launching.h"
#include "platform/installation.h"
#include "platform/loadable.h"
#include "platform/notifications.h"
#include "platform/seams.h"
#include "shell/config.h"
#include "shell/lazy_http.h"

namespace lark::shell {
namespace {

/// Lark's own data folder, the one the web view keeps its storage in:
/// $XDG_DATA_HOME (when absolute), else ~/.local/share, then the identifier.
/// Empty when neither is known.
std::filesystem::path profile_dir() {
  auto env = platform::make_process_environment();
  std::filesystem::path base;
  if (auto xdg = env->get("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = env->get("HOME"); home && std::filesystem::path(*home).is_absolute()) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return {};
  }
  return base / std::string(config::kIdentifier);
}

/// The folder a bundle install keeps its versions in; empty for any other install.
std::filesystem::path bundle_root(const std::filesystem::path& executable) {
  if (platform::read_installation(executable) != platform::Installation::kBundle) return {};
  auto at = platform::bundle_location(executable);
  return at ? at->root : std::filesystem::path();
}

}  // namespace

platform::InstallTimes install_times() {
  return platform::install_times_from(platform::make_process_environment()->get(platform::kStartDeadlineVariable),
                                      config::kAutomationCompiled);
}

Services::Services(std::filesystem::path executable, EmitFn emit, std::function<void()> request_quit,
                   platform::InstallTimes install_times)
    : executable_(std::move(executable)),
      emit_(emit),
      local_host_(executable_),
      updater_(update::built_in_settings(profile_dir(), platform::read_installation(executable_),
                                         bundle_root(executable_)),
               platform::make_installer(executable_, install_times),
               // The host must be gone before its files are replaced; an install
               // that restarts then leaves through the application's quit.
               update::UpdaterHooks{[this] { local_host_.stop(true); }, std::move(request_quit)},
               make_lazy_release_http(platform::executable_dir() / kNetModule)),
      launcher_(platform::make_process_launcher()),
      facilities_(std::move(emit), platform::make_notifier(std::string(config::kProductName))) {}

Services::~Services() { updater_.stop_watch(); }

void Services::register_into(BridgeRouter& router) {
  commands::CommandDeps deps = commands::platform_deps();
  deps.launcher = launcher_;
  // Start at sign-in names a path that survives updates.
  deps.executable = platform::stable_launch_path(executable_);
  deps.run_background = [this](std::function<void()> body) { command_workers_.post(std::move(body)); };
  deps.keep_child = [this](std::unique_ptr<platform::ChildProcess> child) { reaper_.adopt(std::move(child)); };
  deps.ensure_local_host = [this] { return local_host_.ensure(); };
  deps.move_local_host = [this] { return local_host_.move_to_free_port(); };
  deps.update_check = [this] { return updater_.check(); };
  deps.update_install = [this] { return updater_.install(); };
  deps.set_install_on_quit = [this](bool enabled) { updater_.set_install_on_quit(enabled); };
  commands::register_command_table(router, std::move(deps));
  facilities_.register_into(router);
}

void Services::start_background() {
  updater_.remove_leftovers();
  updater_.start_watch(emit_);
}

void Services::open_in_browser(const std::string& url) {
  // The same checks and launch as the open_external_url command; a refused
  // address is dropped, as a new window of another origin never opens here.
  // It runs inside a GLib callback: nothing may be thrown out of it.
  try {
    if (auto child = commands::open_external_url(*launcher_, url)) reaper_.adopt(std::move(child).value());
  } catch (...) {
  }
}

}  // namespace lark::shell
