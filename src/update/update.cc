#include "update/update.h"

#include <sys/utsname.h>

#include <chrono>
#include <utility>

#include "lark/build_info.h"
#include "update/minisign.h"
#include "update/package.h"
#include "update/release_http.h"

namespace lark::update {
namespace {

constexpr size_t kManifestLimit = size_t(1) << 20;
constexpr size_t kPackageLimit = size_t(1) << 30;
constexpr auto kFirstCheck = std::chrono::seconds(15);
constexpr auto kCheckInterval = std::chrono::hours(4);

/// The updater for these settings: its key, or why there is none.
Result<MinisignKey> open_updater(const UpdaterSettings& settings) {
  if (!pubkey_configured(settings.pubkey)) return fail(std::string(kUpdatesNotEnabled));
  std::string_view endpoint = settings.endpoint;
  if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://")) {
    return fail("The update endpoint " + settings.endpoint + " is not an http or https address");
  }
  return parse_public_key(settings.pubkey);
}

Result<std::optional<Release>> find_release(platform::HttpClient& http, const UpdaterSettings& settings) {
  auto answer = http.get(expand_endpoint(settings.endpoint, settings.target), "application/json", kManifestLimit);
  if (!answer || answer.value().status < 200 || answer.value().status > 299) {
    return fail("Could not fetch a valid release JSON from the remote");
  }
  return read_manifest(answer.value().body, settings.target);
}

/// Downloads the release's package and checks its signature; nothing is kept on failure.
Result<std::vector<unsigned char>> download(platform::HttpClient& http, const Release& release,
                                            const MinisignKey& key) {
  auto answer = http.get(release.url, "application/octet-stream", kPackageLimit);
  if (!answer) return fail(answer.error());
  const HttpAnswer& got = answer.value();
  if (got.status < 200 || got.status > 299) {
    std::string status = std::to_string(got.status);
    if (!got.reason.empty()) status += " " + got.reason;
    return fail("Download request failed with status: " + status);
  }
  if (got.content_length && *got.content_length != got.body.size()) {
    return fail("The download ended early: expected " + std::to_string(*got.content_length) + " bytes, received " +
                std::to_string(got.body.size()));
  }
  std::vector<unsigned char> bytes(got.body.begin(), got.body.end());
  if (auto verified = verify_signature(bytes, release.signature, key); !verified) return fail(verified.error());
  return bytes;
}

OrderedJson update_info(const std::string& version, const std::string& current, const std::optional<std::string>& notes) {
  OrderedJson info = OrderedJson::object();
  info["version"] = version;
  info["current"] = current;
  info["notes"] = notes ? OrderedJson(*notes) : OrderedJson(nullptr);
  return info;
}

PendingUpdatePackage package_of(Release release, const std::string& current, std::vector<unsigned char> bytes) {
  return {std::move(release.version), current,       std::move(release.notes),    std::move(release.pub_date),
          std::move(release.url),     std::move(release.signature), std::move(bytes)};
}

/// The install step: the signature is checked once more, then the platform
/// puts the package in place.
Result<void> install_package(const PendingUpdatePackage& package, const MinisignKey& key,
                             platform::Installer& installer, bool restart) {
  if (auto verified = verify_signature(package.bytes, package.signature, key); !verified) return fail(verified.error());
  auto opened = open_package(package.bytes);
  if (!opened) return fail(opened.error());
  return installer.install(opened.value().kind, opened.value().bytes, restart);
}

std::string machine_arch() {
  utsname name{};
  if (uname(&name) != 0) return "x86_64";
  std::string machine = name.machine;
  if (machine == "amd64") return "x86_64";
  if (machine == "arm64") return "aarch64";
  return machine;
}

}  // namespace

bool pubkey_configured(std::string_view pubkey) {
  if (pubkey.empty()) return false;
  if (pubkey.size() >= 7 && pubkey.substr(0, 7) == "REPLACE") return false;
  return true;
}

bool updater_configured() { return pubkey_configured(build::kUpdatePubkey); }

UpdaterSettings built_in_settings() {
  // On Linux the release is this one executable, with the document inside.
  return {std::string(build::kUpdateEndpoint), std::string(build::kUpdatePubkey),
          {"linux", machine_arch(), "bin", std::string(build::kVersion)}};
}

Updater::Updater(UpdaterSettings settings, std::unique_ptr<platform::Installer> installer, UpdaterHooks hooks,
                 std::unique_ptr<platform::HttpClient> http)
    : settings_(std::move(settings)),
      installer_(std::move(installer)),
      hooks_(std::move(hooks)),
      http_(http ? std::move(http) : make_release_http_client()) {}

Updater::~Updater() { stop_watch(); }

std::optional<PendingUpdatePackage> Updater::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

void Updater::set_pending(PendingUpdatePackage package) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(package);
}

std::optional<PendingUpdatePackage> Updater::take_pending() {
  std::lock_guard lock(pending_mutex_);
  return std::exchange(pending_, std::nullopt);
}

Result<std::optional<OrderedJson>> Updater::check_and_download() {
  auto key = open_updater(settings_);
  if (!key) return fail(key.error());
  auto found = find_release(*http_, settings_);
  if (!found) return fail(found.error());
  if (!found.value()) return std::optional<OrderedJson>{};
  Release release = std::move(*found.value());
  const std::string& current = settings_.target.current_version;
  OrderedJson info = update_info(release.version, current, release.notes);
  {
    std::lock_guard lock(pending_mutex_);
    if (pending_ && pending_->version == release.version) return std::optional{info};
  }
  auto bytes = download(*http_, release, key.value());
  if (!bytes) return fail(bytes.error());
  set_pending(package_of(std::move(release), current, std::move(bytes.value())));
  return std::optional{info};
}

void Updater::start_watch(EmitFn emit) {
  // Without a usable key every check fails, and the watch would never
  // announce anything.
  if (!pubkey_configured(settings_.pubkey) || watch_.joinable()) return;
  watch_ = std::thread([this, emit = std::move(emit)] {
    std::unique_lock lock(watch_mutex_);
    auto wait = std::chrono::steady_clock::duration(kFirstCheck);
    while (!watch_wake_.wait_for(lock, wait, [this] { return watch_stopping_; })) {
      lock.unlock();
      auto outcome = check_and_download();
      if (outcome && outcome.value()) emit("update-available", Json::parse(outcome.value()->dump()));
      lock.lock();
      wait = kCheckInterval;
    }
  });
}

void Updater::stop_watch() {
  {
    std::lock_guard lock(watch_mutex_);
    watch_stopping_ = true;
  }
  watch_wake_.notify_all();
  if (watch_.joinable()) watch_.join();
}

void Updater::install_pending_at_quit() {
  std::optional<PendingUpdatePackage> taken;
  {
    // A download that is storing its package right now is not waited for.
    std::unique_lock lock(pending_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    taken = std::exchange(pending_, std::nullopt);
  }
  if (!taken) return;
  auto key = open_updater(settings_);
  if (!key) return;
  if (hooks_.before_install) hooks_.before_install();
  (void)install_package(*taken, key.value(), *installer_, false);
}

Result<OrderedJson> Updater::check() {
  auto outcome = check_and_download();
  if (!outcome) return fail(outcome.error());
  return outcome.value() ? std::move(*outcome.value()) : OrderedJson(nullptr);
}

Result<void> Updater::install() {
  auto key = open_updater(settings_);
  if (!key) return fail(key.error());
  std::optional<PendingUpdatePackage> package = take_pending();
  if (!package) {
    auto found = find_release(*http_, settings_);
    if (!found) return fail(found.error());
    if (!found.value()) return fail(std::string(kAlreadyUpToDate));
    auto bytes = download(*http_, *found.value(), key.value());
    if (!bytes) return fail(bytes.error());
    package = package_of(std::move(*found.value()), settings_.target.current_version, std::move(bytes.value()));
  }
  if (hooks_.before_install) hooks_.before_install();
  auto installed = install_package(*package, key.value(), *installer_, true);
  // The host was already stopped; the program leaves through its own quit,
  // and the new one starts once this process has ended.
  if (installed && hooks_.quit_for_restart) hooks_.quit_for_restart();
  return installed;
}

}  // namespace lark::update
