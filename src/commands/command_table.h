#pragma once
// The command table over its side effects. register_commands (commands.h)
// wires the real ones; tests pass fakes that record what was asked of them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/device_identity.h"
#include "localhost/local_host.h"
#include "platform/autostart.h"
#include "platform/bridge.h"
#include "platform/key_store.h"
#include "platform/process.h"
#include "platform/result.h"
#include "shell/shell_state.h"

namespace lark::commands {

struct CommandDeps {
  std::shared_ptr<platform::KeyStore> key_store;
  std::shared_ptr<platform::Autostart> autostart;
  std::shared_ptr<platform::ProcessLauncher> launcher;
  RandomSource random;
  EnvLookup env;
  std::function<std::optional<std::string>()> host_name;
  /// The terminal program that runs provider sign-ins.
  std::function<std::string()> terminal;
  /// Runs a background body off the calling thread (a worker that may block).
  std::function<void(std::function<void()>)> run_background;
  std::function<Result<localhost::LocalHostInfo>(ShellState&)> ensure_local_host;
  std::function<Result<OrderedJson>(ShellState&)> update_check;
  std::function<Result<void>(ShellState&)> update_install;
};

/// The thirteen command names, in table order.
inline constexpr const char* kCommandNames[] = {
    "start_local_host", "update_check",    "update_install",    "set_install_on_quit", "open_ai_login",
    "credential_set",   "credential_get",  "credential_delete", "autostart_get",       "autostart_set",
    "open_external_url", "generate_device_keypair", "device_name",
};

/// Adds every command to `router`. `state` and everything in `deps` must
/// outlive the router.
void register_command_table(BridgeRouter& router, ShellState& state, CommandDeps deps);

/// Runs `body` on a new detached worker thread.
void run_on_worker(std::function<void()> body);

}  // namespace lark::commands
