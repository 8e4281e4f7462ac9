/*
 * Runs the update cycle: fetch the release manifest, refuse releases that failed to start or are
 * not newer, download the package into a private file, check its minisign signature and the
 * trusted comment that binds version and file name, keep it as the one pending package, and
 * install it on request or at quit. download_mutex_ allows one package download at a time and
 * pending_mutex_ guards the pending package. The watch thread calls check_and_download on a timer
 * and is stopped through a condition variable and the stopping_ flag handed to every transfer.
 * install_taken verifies the package again before the installer runs, then records the version so
 * that nothing older or equal is accepted later.
 */
#include "update/update.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <utility>

#include "lark/build_info.h"
#include "platform/bundle.h"
#include "update/files.h"
#include "update/minisign.h"
#include "update/package.h"
#include "update/transport.h"

namespace lark::update {
namespace {

namespace fs = std::filesystem;

// Response size cap for the manifest body (1 MiB), passed to the HTTP client as its limit.
constexpr size_t kManifestLimit = size_t(1) << 20;
// The watch waits this long before its first check, then kCheckInterval between later ones.
constexpr auto kFirstCheck = std::chrono::seconds(15);
constexpr auto kCheckInterval = std::chrono::hours(4);
// Name of the one-line file in the profile folder that holds the highest version installed so far.
constexpr std::string_view kHighestInstalledFile = "highest-installed-version";
// remove_leftovers deletes only entries that start with one of these two prefixes.
constexpr std::string_view kPackagePrefix = "package-";
constexpr std::string_view kInstallerPrefix = "installer-";

/// The updater for these settings: its key, or why there is none.
Result<MinisignKey> open_updater(const UpdaterSettings& settings) {
  // A deb install is refused before the key is looked at, so it reports the package manager rather
  // than a missing key.
  if (settings.installation == platform::Installation::kDeb) return fail(std::string(kManagedByPackageManager));
  if (!pubkey_configured(settings.pubkey)) return fail(std::string(kUpdatesNotEnabled));
  // Parsing can still fail on a configured but malformed key; that failure is passed on as is.
  return parse_public_key(settings.pubkey);
}

// Builds the UpdateInfo object in key order version, current, notes; absent notes become JSON
// null.
OrderedJson update_info(const std::string& version, const std::string& current, const std::optional<std::string>& notes) {
  OrderedJson info = OrderedJson::object();
  info["version"] = version;
  info["current"] = current;
  info["notes"] = notes ? OrderedJson(*notes) : OrderedJson(nullptr);
  return info;
}

// Aggregate initialisation by position, so the order here must follow the field order of
// PendingUpdatePackage: version, current, notes, pub_date, url, signature, file.
PendingUpdatePackage package_of(Release release, const std::string& current, fs::path file) {
  return {std::move(release.version),   current, std::move(release.notes), std::move(release.pub_date),
          std::move(release.url), std::move(release.signature), std::move(file)};
}

/// Removes a file, or a folder with its content.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  // Errors are dropped; an empty path is skipped, which is how a FileGuard whose path was kept
  // removes nothing.
  if (!path.empty()) fs::remove_all(path, ec);
}

/// Removes a file or folder on leaving the scope, unless it was kept.
class FileGuard {
 public:
  explicit FileGuard(fs::path path) : path_(std::move(path)) {}
  ~FileGuard() { remove_quietly(path_); }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  // Hands the path back and leaves an empty one behind, so the destructor no longer removes it.
  fs::path keep() { return std::exchange(path_, fs::path()); }

 private:
  fs::path path_;
};

/// The private "updates" folder of the profile (update/files.h).
Result<fs::path> updates_dir(const fs::path& profile) {
  // An empty profile gives the fixed kNoProfile text rather than a filesystem error.
  if (profile.empty()) return fail(std::string(kNoProfile));
  auto dir = private_updates_dir(profile);
  if (!dir) return fail("Couldn't prepare the download: " + dir.error());
  return dir;
}

}  // namespace

std::string fill_in(std::string_view text, std::string_view first, std::string_view second) {
  std::string out(text);
  for (const auto& [mark, value] : {std::pair{std::string_view("{1}"), first}, std::pair{std::string_view("{2}"), second}}) {
    // Searching resumes after the inserted value, so a value that itself contains the mark is not
    // expanded again; "{1} or {1}" with first "2.0" gives "2.0 or 2.0". The "{2}" pass runs over
    // the text after "{1}" was filled in.
    for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size())) {
      out.replace(at, mark.size(), value);
    }
  }
  return out;
}

std::optional<SignedRelease> parse_trusted_comment(std::string_view comment) {
  // Exactly three fields, one space apart: "lark", a version, a file name.
  constexpr std::string_view kTag = "lark ";
  if (!comment.starts_with(kTag)) return std::nullopt;
  comment.remove_prefix(kTag.size());
  // The file part is everything after the first space; the loop below rejects any further space,
  // which keeps the form to exactly three fields. "lark 1.2.0 lark-1.2.0.zip" gives version
  // "1.2.0" and file "lark-1.2.0.zip".
  const auto space = comment.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view version = comment.substr(0, space);
  std::string_view file = comment.substr(space + 1);
  if (!parse_semver(version) || file.empty()) return std::nullopt;
  for (char c : file) {
    // Spaces, slashes, control characters and DEL are refused, so the file name is one path
    // segment on a single line.
    if (c == ' ' || c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  return SignedRelease{std::string(version), std::string(file)};
}

std::string url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::optional<std::string> freshness_problem(std::string_view offered, std::string_view running,
                                             const std::optional<std::string>& highest_installed) {
  const auto offered_version = parse_semver(offered);
  const auto running_version = parse_semver(running);
  // A version on either side that does not parse counts as not newer, and the refusal names both
  // texts as given.
  if (!offered_version || !running_version || compare(*offered_version, *running_version) <= 0) {
    return fill_in(kNotNewerThanRunning, offered, running);
  }
  if (highest_installed) {
    // A record that does not parse is ignored, leaving the running version as the only bound.
    if (auto highest = parse_semver(*highest_installed)) {
      // With running 1.0.0 and a record of 1.2.0, an offer of 1.1.0 is older than installed, 1.2.0
      // is already installed, and 1.3.0 passes.
      const int order = compare(*offered_version, *highest);
      if (order < 0) return fill_in(kOlderThanInstalled, offered, *highest_installed);
      if (order == 0) return fill_in(kAlreadyInstalled, offered);
    }
  }
  return std::nullopt;
}

std::optional<std::string> binding_problem(std::string_view comment, std::string_view offered_version,
                                           std::string_view url, std::string_view running,
                                           const std::optional<std::string>& highest_installed) {
  // Checks run in order: comment form, signed version equals the offered one, signed file equals
  // the URL's last segment, then freshness of the signed version.
  const auto signed_release = parse_trusted_comment(comment);
  if (!signed_release) return std::string(kSignatureNamesNoVersion);
  if (signed_release->version != offered_version) {
    return fill_in(kSignedForOtherVersion, signed_release->version, offered_version);
  }
  if (signed_release->file_name != url_file_name(url)) return std::string(kSignedForOtherFile);
  return freshness_problem(signed_release->version, running, highest_installed);
}

std::optional<std::string> read_highest_installed(const fs::path& profile_dir) {
  if (profile_dir.empty()) return std::nullopt;
  std::ifstream in(profile_dir / kHighestInstalledFile);
  std::string text;
  // Only the first line is read, and it must parse as a version; a missing or unreadable file
  // gives nothing.
  if (!in || !std::getline(in, text) || !parse_semver(text)) return std::nullopt;
  return text;
}

Result<void> record_installed(const fs::path& profile_dir, std::string_view version) {
  if (profile_dir.empty()) return fail(std::string(kNoProfile));
  const auto wanted = parse_semver(version);
  if (!wanted) return fail("Not a version: " + std::string(version));
  if (auto recorded = read_highest_installed(profile_dir)) {
    // The recorded text already parsed in read_highest_installed, so dereferencing its parse is
    // valid; an equal or higher record leaves the file untouched and still succeeds.
    if (compare(*parse_semver(*recorded), *wanted) >= 0) return {};
  }
  // Written aside and renamed over the record, so it is whole or absent.
  std::error_code ec;
  // Its error is ignored here; a folder that cannot be made shows up as the failure of
  // replace_file.
  fs::create_directories(profile_dir, ec);
  auto replaced = replace_file(profile_dir / kHighestInstalledFile, std::string(version) + "\n");
  if (!replaced) return fail("Couldn't record the installed version: " + replaced.error());
  return {};
}

bool pubkey_configured(std::string_view pubkey) {
  if (pubkey.empty()) return false;
  if (pubkey.size() >= 7 && pubkey.substr(0, 7) == "REPLACE") return false;
  return true;
}

bool updater_configured() { return pubkey_configured(build::kUpdatePubkey); }

UpdaterSettings built_in_settings(fs::path profile_dir, platform::Installation installation, fs::path bundle_root) {
  // The kind of package this copy takes names its manifest entry when the
  // release offers one per kind ("linux-x86_64-bundle"). An installer's
  // program carries its kind from the packaging step ("nsis").
  std::string bundle_type = !build::kInstallerKind.empty()                    ? std::string(build::kInstallerKind)
                            : installation == platform::Installation::kBundle ? "bundle"
                            : installation == platform::Installation::kDeb    ? "deb"
                                                                              : "bin";
  UpdaterSettings settings;
  settings.endpoint = std::string(build::kUpdateEndpoint);
  settings.pubkey = std::string(build::kUpdatePubkey);
  // Fields in order: OS, machine architecture, package kind, and the running version from the
  // build.
  settings.target = {release_os(), machine_arch(), bundle_type, std::string(build::kVersion)};
  settings.installation = installation;
  settings.profile_dir = std::move(profile_dir);
  settings.bundle_root = std::move(bundle_root);
  settings.transport = built_in_transport();
  return settings;
}

Updater::Updater(UpdaterSettings settings, std::unique_ptr<platform::Installer> installer, UpdaterHooks hooks,
                 std::unique_ptr<platform::HttpClient> http)
    : settings_(std::move(settings)),
      installer_(std::move(installer)),
      hooks_(std::move(hooks)),
      http_(std::move(http)) {}

void Updater::remove_leftovers() {
  // Without a profile there is no "updates" folder to clear.
  if (settings_.profile_dir.empty()) return;
  // The pending package's file is skipped, so a download made earlier in this same run survives.
  const std::optional<PendingUpdatePackage> kept = pending();
  std::error_code ec;
  // With the error-code overload a missing folder yields an empty iteration instead of throwing.
  for (const auto& entry : fs::directory_iterator(settings_.profile_dir / "updates", ec)) {
    const std::string name = entry.path().filename().string();
    if (kept && entry.path() == kept->file) continue;
    if (name.starts_with(kPackagePrefix) || name.starts_with(kInstallerPrefix)) fs::remove_all(entry.path(), ec);
  }
}

Updater::~Updater() {
  // The watch is stopped and joined first so it cannot store a new pending package while the
  // destructor runs; a package still pending was never installed and its file is removed.
  stop_watch();
  if (auto left = take_pending()) remove_quietly(left->file);
}

std::optional<PendingUpdatePackage> Updater::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

void Updater::set_pending(PendingUpdatePackage package) {
  // The path is copied before the package is moved into place, since the comparison below needs
  // it.
  const fs::path kept = package.file;
  std::optional<PendingUpdatePackage> replaced;
  {
    std::lock_guard lock(pending_mutex_);
    replaced = std::exchange(pending_, std::move(package));
  }
  // The replaced file is removed outside the lock, and only when it is not the same file as the
  // new package.
  if (replaced && replaced->file != kept) remove_quietly(replaced->file);
}

std::optional<PendingUpdatePackage> Updater::take_pending() {
  std::lock_guard lock(pending_mutex_);
  // Leaves nothing pending, so each package is taken and installed at most once.
  return std::exchange(pending_, std::nullopt);
}

Result<std::optional<Release>> Updater::find_release() {
  // The endpoint is expanded with the target fields and must pass the transport policy before any
  // request.
  const std::string endpoint = expand_endpoint(settings_.endpoint, settings_.target);
  if (auto problem = address_problem(endpoint, settings_.transport)) return fail(std::move(*problem));
  // Passing &stopping_ lets stop_watch abort the request while it runs.
  auto answer = http_->get({endpoint, "application/json", kManifestLimit, settings_.manifest_deadline, &stopping_});
  // A transport failure and a non-2xx status give the same message.
  if (!answer || answer.value().status < 200 || answer.value().status > 299) {
    return fail(std::string("Could not fetch a valid release JSON from the remote"));
  }
  auto found = read_manifest(answer.value().body, settings_.target);
  // A manifest failure, or a manifest with no release for this target, is returned unchanged.
  if (!found || !found.value()) return found;
  // A version that was put back after it failed to start would fail again;
  // said plainly, before the installed-version record calls it installed.
  if (!settings_.bundle_root.empty()) {
    // Only bundle installs have a record of versions put back after a failed start.
    const auto failed = platform::versions_failed_to_start(settings_.bundle_root);
    if (std::find(failed.begin(), failed.end(), found.value()->version) != failed.end()) {
      return fail(fill_in(kFailedToStart, found.value()->version, settings_.target.current_version));
    }
  }
  // A manifest may be old or replayed: what was installed once bounds it too.
  const auto highest = read_highest_installed(settings_.profile_dir);
  if (auto problem = freshness_problem(found.value()->version, settings_.target.current_version, highest)) {
    return fail(std::move(*problem));
  }
  return found;
}

Result<fs::path> Updater::new_package_file() {
  auto dir = updates_dir(settings_.profile_dir);
  if (!dir) return fail(dir.error());
  // A fresh random name, created here and nowhere else.
  auto file = new_private_file(dir.value(), kPackagePrefix);
  if (!file) return fail("Couldn't prepare the download: " + file.error());
  return file;
}

/// Downloads the release's package into a new private file and checks its
/// signature and what it was signed as; nothing is kept on failure.
Result<fs::path> Updater::download(const Release& release, const MinisignKey& key) {
  // The URL is checked before a file is created, so a refused address leaves nothing behind.
  if (auto problem = address_problem(release.url, settings_.transport)) return fail(std::move(*problem));
  auto made = new_package_file();
  if (!made) return fail(made.error());
  // From here every early return removes the partly written or unverified file.
  FileGuard file(made.value());
  auto answer = http_->get_to_file(
      {release.url, "application/octet-stream", settings_.max_package_bytes, settings_.package_deadline, &stopping_},
      made.value());
  if (!answer) return fail(answer.error());
  const platform::HttpAnswer& got = answer.value();
  if (got.status < 200 || got.status > 299) {
    std::string status = std::to_string(got.status);
    if (!got.reason.empty()) status += " " + got.reason;
    return fail("Download request failed with status: " + status);
  }
  // Only checked when the server sent a length; without one any received size is accepted.
  if (got.content_length && *got.content_length != got.received) {
    return fail("The download ended early: expected " + std::to_string(*got.content_length) + " bytes, received " +
                std::to_string(got.received));
  }
  // Verification yields the trusted comment, which must then name this release's version and file.
  auto comment = verify_file(made.value(), release.signature, key);
  if (!comment) return fail(comment.error());
  if (auto problem = binding_problem(comment.value(), release.version, release.url, settings_.target.current_version,
                                     read_highest_installed(settings_.profile_dir))) {
    return fail(std::move(*problem));
  }
  // The package contents must fit the target OS and this installation kind before the file is
  // kept.
  if (auto suits = package_suits(made.value(), settings_.target.os, settings_.installation); !suits) {
    return fail(suits.error());
  }
  return file.keep();
}

Result<std::optional<OrderedJson>> Updater::check_and_download() {
  // The key is opened first, so a disabled or deb install makes no network request.
  auto key = open_updater(settings_);
  if (!key) return fail(key.error());
  auto found = find_release();
  if (!found) return fail(found.error());
  if (!found.value()) return std::optional<OrderedJson>{};
  Release release = std::move(*found.value());
  const std::string& current = settings_.target.current_version;
  // Built before the release is moved into the pending package, while its fields are still there.
  OrderedJson info = update_info(release.version, current, release.notes);
  // One download at a time: a check that comes while the watch (or another
  // check) downloads waits for it, and then finds its package pending.
  std::lock_guard one_at_a_time(download_mutex_);
  {
    // Checked under download_mutex_, so a download that just finished is seen here and not
    // repeated.
    std::lock_guard lock(pending_mutex_);
    if (pending_ && pending_->version == release.version) return std::optional{info};
  }
  auto file = download(release, key.value());
  if (!file) return fail(file.error());
  // May replace an older pending package, whose file set_pending then removes.
  set_pending(package_of(std::move(release), current, std::move(file.value())));
  return std::optional{info};
}

void Updater::start_watch(EmitFn emit) {
  // Without a usable key, or on a system package, every check fails, and the
  // watch would never announce anything.
  if (!open_updater(settings_) || watch_.joinable()) return;
  // The thread captures this; the destructor's stop_watch joins it before any member is destroyed.
  watch_ = std::thread([this, emit = std::move(emit)] {
    std::unique_lock lock(watch_mutex_);
    auto wait = std::chrono::steady_clock::duration(kFirstCheck);
    // wait_for returns true once watch_stopping_ is set, which ends the loop; on timeout it
    // returns false and a check runs.
    while (!watch_wake_.wait_for(lock, wait, [this] { return watch_stopping_; })) {
      // Released during the check so stop_watch can take the mutex, set the flag and notify
      // without waiting for the network.
      lock.unlock();
      auto outcome = check_and_download();
      // Failures are dropped silently; the OrderedJson is turned into the emitter's Json type by a
      // dump and a parse.
      if (outcome && outcome.value()) emit("update-available", Json::parse(outcome.value()->dump()));
      lock.lock();
      wait = kCheckInterval;
    }
  });
}

void Updater::stop_watch() {
  // Set first so a transfer in progress ends promptly; it is never cleared, so later transfers
  // also fail.
  stopping_.store(true);
  {
    std::lock_guard lock(watch_mutex_);
    // Set under the mutex so the watch cannot miss the change between testing its predicate and
    // waiting.
    watch_stopping_ = true;
  }
  watch_wake_.notify_all();
  // Safe when the watch never started; a second call finds the thread already joined.
  if (watch_.joinable()) watch_.join();
}

Result<void> Updater::install_taken(PendingUpdatePackage package, const MinisignKey& key, bool restart) {
  // Never kept, so the package file is removed on every outcome, success included.
  FileGuard package_file(package.file);
  // Checked once more before anything is stopped: a package that does not
  // verify, or no longer fits what was installed since, leaves all as it was.
  auto comment = verify_file(package.file, package.signature, key);
  if (!comment) return fail(comment.error());
  if (auto problem = binding_problem(comment.value(), package.version, package.url, settings_.target.current_version,
                                     read_highest_installed(settings_.profile_dir))) {
    return fail(std::move(*problem));
  }
  auto dir = updates_dir(settings_.profile_dir);
  if (!dir) return fail(dir.error());
  // Opens the package into the updates folder; any extracted folder is removed by the guard below
  // once the install returns.
  auto opened = open_package_file(package.file, dir.value(), settings_.max_package_bytes);
  if (!opened) return fail(opened.error());
  FileGuard extracted(opened.value().extracted_dir);
  // Runs only after every check has passed, so a refused package never stops the host.
  if (hooks_.before_install) hooks_.before_install();
  auto installed = installer_->install(opened.value().kind, opened.value().file, restart);
  // On failure nothing is recorded, and the version can be offered again.
  if (!installed) return installed;
  // Recorded before any restart: from now on nothing older is accepted. The
  // program is already replaced, so a failure to record does not undo that.
  (void)record_installed(settings_.profile_dir, package.version);
  return {};
}

void Updater::install_pending_at_quit() {
  std::optional<PendingUpdatePackage> taken;
  {
    // A download that is storing its package right now is not waited for.
    std::unique_lock lock(pending_mutex_, std::try_to_lock);
    // Rather than block quit behind a download that holds the lock, nothing is installed this
    // time.
    if (!lock.owns_lock()) return;
    taken = std::exchange(pending_, std::nullopt);
  }
  if (!taken) return;
  auto key = open_updater(settings_);
  // Without a usable key the package cannot be verified again, so its file is removed uninstalled.
  if (!key) {
    remove_quietly(taken->file);
    return;
  }
  (void)install_taken(std::move(*taken), key.value(), false);
}

Result<OrderedJson> Updater::check() {
  auto outcome = check_and_download();
  if (!outcome) return fail(outcome.error());
  // A release found gives its UpdateInfo; none gives JSON null.
  return outcome.value() ? std::move(*outcome.value()) : OrderedJson(nullptr);
}

Result<void> Updater::install() {
  auto key = open_updater(settings_);
  if (!key) return fail(key.error());
  // First try without waiting, in case a package is already pending.
  std::optional<PendingUpdatePackage> package = take_pending();
  if (!package) {
    std::lock_guard one_at_a_time(download_mutex_);
    // A download under way was waited for: what it stored is the package.
    package = take_pending();
  }
  // Nothing was pending or being downloaded: this path downloads under the lock and installs
  // directly, without storing the package as pending.
  if (!package) {
    std::lock_guard one_at_a_time(download_mutex_);
    auto found = find_release();
    if (!found) return fail(found.error());
    if (!found.value()) return fail(std::string(kAlreadyUpToDate));
    auto file = download(*found.value(), key.value());
    if (!file) return fail(file.error());
    package = package_of(std::move(*found.value()), settings_.target.current_version, std::move(file.value()));
  }
  auto installed = install_taken(std::move(*package), key.value(), true);
  // The host was already stopped; the program leaves through its own quit,
  // and the new one starts once this process has ended.
  if (installed && hooks_.quit_for_restart) hooks_.quit_for_restart();
  return installed;
}

}  // namespace lark::update
