#pragma once
// The update service's entry points used by the shell's start-up and quit.

#include "platform/bridge.h"
#include "shell/shell_state.h"

namespace lark::update {

/// True when a real public key was built in; with the placeholder, updates are off.
bool updater_configured();

/// Starts the background watch (15 s after set-up, then every 4 hours).
void start_update_watch(ShellState& state, EmitFn emit);

/// At quit with InstallOnQuit set: installs a pending package, stopping the
/// local host first. Failures are ignored.
void install_pending_on_quit(ShellState& state);

}  // namespace lark::update
