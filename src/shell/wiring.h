#pragma once
// Where the shell meets the other subsystems: the command table, the
// document's facilities, the update service and the local-host supervisor.

#include <string>

#include "platform/bridge.h"
#include "shell/shell.h"
#include "shell/shell_state.h"

namespace lark::shell {

/// Fills the quit and exit steps of the update service and the local host.
void wire_hooks(ShellHooks& hooks);

/// Adds the commands and the document's facilities to `router`.
void wire_router(BridgeRouter& router, ShellState& state, EmitFn emit);

/// Starts the update watch. Set-up does not wait for it.
void start_background(ShellState& state, EmitFn emit);

/// Routes one request; anything thrown by a handler becomes its failure reply.
void route_guarded(const BridgeRouter& router, const std::string& name, const Json& args, ReplyFn reply) noexcept;

/// A link that asked for a new window: opened in the system browser after the
/// same address checks as open_external_url; anything else is dropped.
void open_in_browser(const std::string& url);

}  // namespace lark::shell
