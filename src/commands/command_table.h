#pragma once
// The command table over its side effects and the other subsystems' steps.
// Side effects are seams, virtual interfaces (platform_deps() in commands.h
// gives the real ones; tests pass fakes that record what was asked of them);
// the workers, the local host and the updater are reached only through
// callbacks the shell binds.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/device_identity.h"
#include "localhost/supervisor.h"
#include "platform/autostart.h"
#include "platform/bridge.h"
#include "platform/key_store.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/seams.h"

namespace lark::commands {

struct CommandDeps {
  std::shared_ptr<platform::KeyStore> key_store;
  std::shared_ptr<platform::Autostart> autostart;
  std::shared_ptr<platform::ProcessLauncher> launcher;
  std::shared_ptr<platform::RandomSource> random;
  /// Variables (PATH finds the sign-in terminal) and the host name.
  std::shared_ptr<platform::Environment> env;
  /// This program's own path (what autostart registers).
  std::filesystem::path executable;
  /// Runs a background body off the calling thread, on a worker that may
  /// block; the owner of that worker joins it.
  std::function<void(std::function<void()>)> run_background;
  /// Takes the programs the launching commands start (a browser, a
  /// terminal); without it they are released at once.
  std::function<void(std::unique_ptr<platform::ChildProcess>)> keep_child;
  /// Bound by the shell to the local-host supervisor and the updater.
  std::function<Result<localhost::LocalHostInfo>()> ensure_local_host;
  /// The same after moving the host to a free port when another program holds its own.
  std::function<Result<localhost::LocalHostInfo>()> move_local_host;
  std::function<Result<OrderedJson>()> update_check;
  std::function<Result<void>()> update_install;
  std::function<void(bool)> set_install_on_quit;
};

/// The thirteen command names, in table order.
inline constexpr const char* kCommandNames[] = {
    "start_local_host", "update_check",    "update_install",    "set_install_on_quit", "open_ai_login",
    "credential_set",   "credential_get",  "credential_delete", "autostart_get",       "autostart_set",
    "open_external_url", "generate_device_keypair", "device_name",
};

/// Adds every command to `router`. Everything in `deps` must outlive the
/// router's use.
void register_command_table(BridgeRouter& router, CommandDeps deps);

}  // namespace lark::commands
