#pragma once
// The update service's entry points used by the shell's start-up and quit, and
// the bodies of the three update commands.

#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge.h"
#include "platform/result.h"
#include "shell/shell_state.h"

namespace lark::update {

inline constexpr std::string_view kUpdatesNotEnabled =
    "Automatic updates aren't enabled for this install yet. The release signing key must be configured before "
    "Lark can check or install updates.";

/// True when a real public key was built in; with the placeholder, updates are off.
bool updater_configured();

/// The rule behind updater_configured for one key text: not empty, and not
/// beginning "REPLACE" (tested only from 7 characters on).
bool pubkey_configured(std::string_view pubkey);

/// Starts the background watch (15 s after set-up, then every 4 hours).
void start_update_watch(ShellState& state, EmitFn emit);

/// At quit with InstallOnQuit set: installs a pending package, stopping the
/// local host first. Failures are ignored.
void install_pending_on_quit(ShellState& state);

/// `update_check`: the UpdateInfo {version, current, notes} of a newer
/// release, null when there is none, or the failure text. Blocks: call it on
/// a worker.
Result<OrderedJson> update_check(ShellState& state);

/// `update_install`: installs the pending (or a freshly downloaded) release.
/// Blocks: call it on a worker.
Result<void> update_install(ShellState& state);

/// `set_install_on_quit`.
void set_install_on_quit(ShellState& state, bool enabled);

}  // namespace lark::update
