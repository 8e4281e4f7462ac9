#pragma once
// The update service: the background watch, the three update commands and
// the install at quit, around the release manifest, minisign signatures and
// the platform's install step.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/bridge.h"
#include "platform/installer.h"
#include "platform/result.h"
#include "platform/seams.h"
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

/// True when a usable public key was built in; with the placeholder, updates are off.
bool updater_configured();

/// The rule behind updater_configured for one key text: not empty, and not
/// beginning "REPLACE" (tested only from 7 characters on).
bool pubkey_configured(std::string_view pubkey);

/// A downloaded, verified update: its descriptor and the package bytes.
struct PendingUpdatePackage {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // checked again right before the install
  std::vector<unsigned char> bytes;
};

/// What the updater asks of the program around it.
struct UpdaterHooks {
  /// Runs right before a package is put in place; the shell ends the local
  /// host here and waits for it.
  std::function<void()> before_install;
  /// Runs after an install that restarts succeeded; the shell quits, and the
  /// new program starts once this one has ended.
  std::function<void()> quit_for_restart;
};

/// The update service: owns the pending package, the install-on-quit choice
/// and the background watch.
///
/// Threads: check() and install() block (network) and run on a worker;
/// install_pending_at_quit() runs on the main thread at quit; the rest from any
/// thread. The destructor stops and joins the watch.
class Updater {
 public:
  /// `installer` puts a verified package in place (platform::make_installer
  /// for the real one); `http` carries the manifest and package downloads
  /// (null: the real one).
  Updater(UpdaterSettings settings, std::unique_ptr<platform::Installer> installer, UpdaterHooks hooks,
          std::unique_ptr<platform::HttpClient> http = nullptr);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  /// Looks for a newer release and, when there is one that is not pending yet,
  /// downloads and verifies it into the pending package. The UpdateInfo of a
  /// newer release, nothing when there is none, or the failure text.
  Result<std::optional<OrderedJson>> check_and_download();

  /// `update_check`: the UpdateInfo {version, current, notes} of a newer
  /// release, null when there is none, or the failure text.
  Result<OrderedJson> check();

  /// `update_install`: installs the pending (or a freshly downloaded) release,
  /// then asks the program to quit.
  Result<void> install();

  /// At quit with install-on-quit set: installs a pending package (the host
  /// ended first), without restarting. Failures are ignored.
  void install_pending_at_quit();

  /// `set_install_on_quit`; on by default.
  void set_install_on_quit(bool enabled) { install_on_quit_.store(enabled); }
  bool install_on_quit() const { return install_on_quit_.load(); }

  /// Starts the background watch (15 s from now, then every 4 hours), which
  /// sends "update-available" for each newer release it finds. Nothing when
  /// no usable key is configured.
  void start_watch(EmitFn emit);
  /// Stops the watch and joins it (a check under way finishes first).
  void stop_watch();

  /// A copy of the pending package, if any; set_pending replaces it.
  std::optional<PendingUpdatePackage> pending() const;
  void set_pending(PendingUpdatePackage package);

 private:
  std::optional<PendingUpdatePackage> take_pending();

  const UpdaterSettings settings_;
  const std::unique_ptr<platform::Installer> installer_;
  const UpdaterHooks hooks_;
  const std::unique_ptr<platform::HttpClient> http_;
  mutable std::mutex pending_mutex_;
  std::optional<PendingUpdatePackage> pending_;
  std::atomic<bool> install_on_quit_{true};

  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool watch_stopping_ = false;
  std::thread watch_;
};

}  // namespace lark::update
