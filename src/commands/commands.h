#pragma once
// The thirteen commands the document may call.

#include "platform/bridge.h"
#include "shell/shell_state.h"

namespace lark::commands {

/// Adds every command of the table to `router`. Background commands reply from
/// a worker thread.
void register_commands(BridgeRouter& router, ShellState& state);

}  // namespace lark::commands
