#pragma once
// The update service: the background watch, the three update commands and
// the install at quit, around the release manifest, minisign signatures and
// the platform's install step.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/bridge.h"
#include "platform/installer.h"
#include "platform/result.h"
#include "shell/shell_state.h"
#include "update/manifest.h"

namespace lark::update {

inline constexpr std::string_view kUpdatesNotEnabled =
    "Automatic updates aren't enabled for this install yet. The release signing key must be configured before "
    "Lark can check or install updates.";
inline constexpr std::string_view kAlreadyUpToDate = "Lark is already up to date.";

/// What the updater works with: the manifest address, the public key and
/// this program's platform and version.
struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;
  ReleaseTarget target;
};

/// The settings this program was built with, for the platform it runs on.
UpdaterSettings built_in_settings();

/// Puts a verified package in place (restart: start the new program after
/// this one ends). The real one is the platform's install step, which ends
/// the process on success when asked to restart.
using InstallFn = std::function<Result<void>(platform::InstallerKind kind, std::span<const unsigned char> bytes,
                                             bool restart)>;
InstallFn platform_install(ShellState& state);

/// True when a usable public key was built in; with the placeholder, updates are off.
bool updater_configured();

/// The rule behind updater_configured for one key text: not empty, and not
/// beginning "REPLACE" (tested only from 7 characters on).
bool pubkey_configured(std::string_view pubkey);

/// Looks for a newer release and, when there is one that is not pending yet,
/// downloads and verifies it into PendingUpdate. The UpdateInfo of a newer
/// release, nothing when there is none, or the failure text. Blocks.
Result<std::optional<OrderedJson>> check_and_download(ShellState& state, const UpdaterSettings& settings);

/// Starts the background watch (15 s after set-up, then every 4 hours), which
/// sends "update-available" for each newer release it finds.
void start_update_watch(ShellState& state, EmitFn emit);

/// At quit with InstallOnQuit set: installs a pending package, stopping the
/// local host first. Failures are ignored.
void install_pending_on_quit(ShellState& state);
void run_install_on_quit(ShellState& state, const UpdaterSettings& settings, const InstallFn& install);

/// `update_check`: the UpdateInfo {version, current, notes} of a newer
/// release, null when there is none, or the failure text. Blocks: call it on
/// a worker.
Result<OrderedJson> update_check(ShellState& state);
Result<OrderedJson> run_update_check(ShellState& state, const UpdaterSettings& settings);

/// `update_install`: installs the pending (or a freshly downloaded) release;
/// on success the program ends. Blocks: call it on a worker.
Result<void> update_install(ShellState& state);
Result<void> run_update_install(ShellState& state, const UpdaterSettings& settings, const InstallFn& install);

/// `set_install_on_quit`.
void set_install_on_quit(ShellState& state, bool enabled);

}  // namespace lark::update
