#pragma once
// Finding, starting, reusing and stopping the host on this computer.

#include <string>

#include "platform/result.h"
#include "shell/shell_state.h"

namespace lark::localhost {

struct LocalHostInfo {
  std::string base_url;     // "http://127.0.0.1:<port>/"
  std::string admin_token;  // trimmed
};

/// The whole start procedure: reuse a host that listens, or launch one and wait
/// for it. Blocks; call it on a worker thread.
Result<LocalHostInfo> ensure_local_host(ShellState& state);

/// Ends the host this shell started, if any. With `wait`, waits for it to end
/// (before an update install); without, returns at once (at exit).
void stop_local_host(ShellState& state, bool wait);

}  // namespace lark::localhost
