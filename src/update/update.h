#pragma once
// The update service: the background watch, the three update commands and
// the install at quit, around the release manifest, minisign signatures and
// the platform's install step.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/bridge.h"
#include "platform/installer.h"
#include "platform/result.h"
#include "platform/seams.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/package.h"
#include "update/transport.h"

namespace lark::update {

inline constexpr std::string_view kUpdatesNotEnabled =
    "Automatic updates aren't enabled for this install yet. The release signing key must be configured before "
    "Lark can check or install updates.";
inline constexpr std::string_view kAlreadyUpToDate = "Lark is already up to date.";

// Refusals of a package whose signed identity does not fit what was offered.
// "{1}" and "{2}" stand for the versions named (see fill_in).
inline constexpr std::string_view kSignatureNamesNoVersion = "The update's signature does not name its version.";
inline constexpr std::string_view kSignedForOtherVersion = "The update's signature is for version {1}, not {2}.";
inline constexpr std::string_view kSignedForOtherFile = "The update's signature is for another file.";
inline constexpr std::string_view kOlderThanInstalled =
    "The offered update {1} is older than a version Lark has already installed ({2}).";
inline constexpr std::string_view kAlreadyInstalled = "The offered update {1} was already installed.";
inline constexpr std::string_view kNotNewerThanRunning = "The offered update {1} is not newer than this Lark ({2}).";
inline constexpr std::string_view kNoProfile = "Lark has no profile folder to download updates into.";
inline constexpr std::string_view kFailedToStart =
    "Lark {1} did not start on this computer and Lark {2} was put back, so {1} is not installed again. A later "
    "release will be.";

/// `text` with every "{1}" replaced by `first` and every "{2}" by `second`.
std::string fill_in(std::string_view text, std::string_view first, std::string_view second = {});

/// What the release tool signs into the trusted comment:
/// "lark <version> <file name>".
struct SignedRelease {
  std::string version;
  std::string file_name;
};

/// The signed version and file name, or nothing when `comment` has another form.
std::optional<SignedRelease> parse_trusted_comment(std::string_view comment);

/// The last path segment of `url`, without its query or fragment.
std::string url_file_name(std::string_view url);

/// Nothing when `offered` is newer than both the running version and the
/// highest version ever installed (none: the running version alone bounds
/// it); otherwise the refusal.
std::optional<std::string> freshness_problem(std::string_view offered, std::string_view running,
                                             const std::optional<std::string>& highest_installed);

/// Nothing when a package whose verified trusted comment is `comment` may be
/// installed as the release `offered_version` at `url`: the comment names
/// that version and that file, and the version passes freshness_problem.
std::optional<std::string> binding_problem(std::string_view comment, std::string_view offered_version,
                                           std::string_view url, std::string_view running,
                                           const std::optional<std::string>& highest_installed);

/// The highest version installed from `profile_dir`'s record; nothing when
/// there is none or it cannot be read.
std::optional<std::string> read_highest_installed(const std::filesystem::path& profile_dir);
/// Records `version` as installed, unless a higher one is recorded already.
Result<void> record_installed(const std::filesystem::path& profile_dir, std::string_view version);

/// What the updater works with: the manifest address, the public key and
/// this program's platform and version, where it keeps its files, and the
/// bounds of its transfers.
struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;
  ReleaseTarget target;
  /// How this copy was installed: which package kind it takes; a system
  /// package takes none (check and install say so, the watch stays quiet).
  platform::Installation installation = platform::Installation::kUnpackaged;
  /// The profile folder: the highest installed version is recorded here, and
  /// downloads go to its private "updates" folder.
  std::filesystem::path profile_dir;
  /// The folder of a per-user bundle install (platform/bundle.h), whose record
  /// of versions put back after a failed start is refused; empty for any
  /// other install.
  std::filesystem::path bundle_root;
  TransportPolicy transport;
  std::chrono::milliseconds manifest_deadline = std::chrono::seconds(60);
  std::chrono::milliseconds package_deadline = std::chrono::minutes(30);
  std::size_t max_package_bytes = std::size_t(1) << 30;
};

/// The settings this program was built with, for the platform it runs on
/// and the way it was installed, keeping its files in `profile_dir`.
UpdaterSettings built_in_settings(std::filesystem::path profile_dir,
                                  platform::Installation installation = platform::Installation::kUnpackaged,
                                  std::filesystem::path bundle_root = {});

/// True when a usable public key was built in; with the placeholder, updates are off.
bool updater_configured();

/// The rule behind updater_configured for one key text: not empty, and not
/// beginning "REPLACE" (tested only from 7 characters on).
bool pubkey_configured(std::string_view pubkey);

/// A downloaded, verified update: its descriptor and the package file.
struct PendingUpdatePackage {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // checked again right before the install
  std::filesystem::path file;  // private, in the profile's "updates" folder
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
/// thread. The destructor stops transfers under way and joins the watch.
///
/// Files: downloads stream into private files of the profile's "updates"
/// folder; a package file is removed when it is replaced, installed or
/// refused, and leftovers of an earlier run are removed by remove_leftovers(),
/// which only the running instance calls (a second launch builds an updater
/// too, before it hands over and ends, and must leave the first one's pending
/// download alone).
class Updater {
 public:
  /// `installer` puts a verified package in place (platform::make_installer
  /// for the real one); `http` carries the manifest and package downloads
  /// (make_release_http_client for the real one, under the settings'
  /// transport policy; the program loads it as a module on first use).
  Updater(UpdaterSettings settings, std::unique_ptr<platform::Installer> installer, UpdaterHooks hooks,
          std::unique_ptr<platform::HttpClient> http);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  /// Looks for a newer release and, when there is one that is not pending yet,
  /// downloads and verifies it into the pending package. A download under way
  /// is waited for rather than started twice. The UpdateInfo of a
  /// newer release, nothing when there is none, or the failure text.
  Result<std::optional<OrderedJson>> check_and_download();

  /// `update_check`: the UpdateInfo {version, current, notes} of a newer
  /// release, null when there is none, or the failure text.
  Result<OrderedJson> check();

  /// `update_install`: installs the pending release (waiting for a download
  /// under way) or a freshly downloaded one, then asks the program to quit.
  Result<void> install();

  /// At quit with install-on-quit set: installs a pending package (the host
  /// ended first), without restarting. Failures are ignored.
  void install_pending_at_quit();

  /// `set_install_on_quit`; on by default.
  void set_install_on_quit(bool enabled) { install_on_quit_.store(enabled); }
  bool install_on_quit() const { return install_on_quit_.load(); }

  /// Removes the downloads an earlier run left in the profile's "updates"
  /// folder (never installed; nothing else uses them). For the instance that
  /// owns the profile, at its start.
  void remove_leftovers();

  /// Starts the background watch (15 s from now, then every 4 hours), which
  /// sends "update-available" for each newer release it finds. Nothing when
  /// no usable key is configured, or the package manager keeps Lark current.
  void start_watch(EmitFn emit);
  /// Stops the watch and joins it. A transfer under way ends promptly, and
  /// later ones fail at once: this is for shutting down.
  void stop_watch();

  /// A copy of the pending package, if any; set_pending replaces it (and
  /// removes the replaced package's file).
  std::optional<PendingUpdatePackage> pending() const;
  void set_pending(PendingUpdatePackage package);

 private:
  std::optional<PendingUpdatePackage> take_pending();
  Result<std::optional<Release>> find_release();
  Result<std::filesystem::path> download(const Release& release, const MinisignKey& key);
  Result<std::filesystem::path> new_package_file();
  /// Verifies a taken package, stops the host, installs it and removes its file.
  Result<void> install_taken(PendingUpdatePackage package, const MinisignKey& key, bool restart);

  const UpdaterSettings settings_;
  const std::unique_ptr<platform::Installer> installer_;
  const UpdaterHooks hooks_;
  const std::unique_ptr<platform::HttpClient> http_;
  mutable std::mutex pending_mutex_;
  std::optional<PendingUpdatePackage> pending_;
  std::atomic<bool> install_on_quit_{true};
  std::atomic<bool> stopping_{false};  // ends every transfer under way
  /// Held for each package download, so there is one at a time.
  std::mutex download_mutex_;

  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool watch_stopping_ = false;
  std::thread watch_;
};

}  // namespace lark::update
