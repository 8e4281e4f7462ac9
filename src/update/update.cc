#include "update/update.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "localhost/local_host.h"
#include "shell/config.h"
#include "update/minisign.h"
#include "update/package.h"
#include "update/release_http.h"

#ifndef LARK_UPDATE_PUBKEY
#define LARK_UPDATE_PUBKEY ""
#endif
#ifndef LARK_UPDATE_ENDPOINT
#define LARK_UPDATE_ENDPOINT ""
#endif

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

Result<std::optional<Release>> find_release(const UpdaterSettings& settings) {
  auto answer = http_get(expand_endpoint(settings.endpoint, settings.target), "application/json", kManifestLimit);
  if (!answer || answer.value().status < 200 || answer.value().status > 299) {
    return fail("Could not fetch a valid release JSON from the remote");
  }
  return read_manifest(answer.value().body, settings.target);
}

/// Downloads the release's package and checks its signature; nothing is kept on failure.
Result<std::vector<unsigned char>> download(const Release& release, const MinisignKey& key) {
  auto answer = http_get(release.url, "application/octet-stream", kPackageLimit);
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
Result<void> install_package(const PendingUpdatePackage& package, const MinisignKey& key, const InstallFn& install,
                             bool restart) {
  if (auto verified = verify_signature(package.bytes, package.signature, key); !verified) return fail(verified.error());
  auto opened = open_package(package.bytes);
  if (!opened) return fail(opened.error());
  return install(opened.value().kind, opened.value().bytes, restart);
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

bool updater_configured() { return pubkey_configured(LARK_UPDATE_PUBKEY); }

UpdaterSettings built_in_settings() {
  // On Linux the release is this one executable, with the document inside.
  return {LARK_UPDATE_ENDPOINT, LARK_UPDATE_PUBKEY, {"linux", machine_arch(), "bin", std::string(config::kVersion)}};
}

InstallFn platform_install(ShellState& state) {
  return [&state](platform::InstallerKind kind, std::span<const unsigned char> bytes, bool restart) -> Result<void> {
    auto installed = platform::install_release(kind, bytes, state.executable, restart);
    if (installed && restart) {
      // The new program starts once this one has ended; the host was already
      // stopped, and the exit procedure does not run again.
      std::fflush(nullptr);
      _exit(0);
    }
    return installed;
  };
}

Result<std::optional<OrderedJson>> check_and_download(ShellState& state, const UpdaterSettings& settings) {
  auto key = open_updater(settings);
  if (!key) return fail(key.error());
  auto found = find_release(settings);
  if (!found) return fail(found.error());
  if (!found.value()) return std::optional<OrderedJson>{};
  Release release = std::move(*found.value());
  const std::string& current = settings.target.current_version;
  OrderedJson info = update_info(release.version, current, release.notes);
  {
    std::lock_guard lock(state.pending_update_mutex);
    if (state.pending_update && state.pending_update->version == release.version) return std::optional{info};
  }
  auto bytes = download(release, key.value());
  if (!bytes) return fail(bytes.error());
  {
    std::lock_guard lock(state.pending_update_mutex);
    state.pending_update = package_of(std::move(release), current, std::move(bytes.value()));
  }
  return std::optional{info};
}

void start_update_watch(ShellState& state, EmitFn emit) {
  // Without a usable key every check fails, and the watch would never
  // announce anything.
  if (!updater_configured()) return;
  std::thread([&state, emit = std::move(emit)] {
    std::this_thread::sleep_for(kFirstCheck);
    for (;;) {
      auto outcome = check_and_download(state, built_in_settings());
      if (outcome && outcome.value()) emit("update-available", Json::parse(outcome.value()->dump()));
      std::this_thread::sleep_for(kCheckInterval);
    }
  }).detach();
}

void install_pending_on_quit(ShellState& state) { run_install_on_quit(state, built_in_settings(), platform_install(state)); }

void run_install_on_quit(ShellState& state, const UpdaterSettings& settings, const InstallFn& install) {
  std::optional<PendingUpdatePackage> taken;
  {
    std::unique_lock lock(state.pending_update_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    taken = std::exchange(state.pending_update, std::nullopt);
  }
  if (!taken) return;
  auto key = open_updater(settings);
  if (!key) return;
  localhost::stop_local_host(state, true);
  (void)install_package(*taken, key.value(), install, false);
}

Result<OrderedJson> update_check(ShellState& state) { return run_update_check(state, built_in_settings()); }

Result<OrderedJson> run_update_check(ShellState& state, const UpdaterSettings& settings) {
  auto outcome = check_and_download(state, settings);
  if (!outcome) return fail(outcome.error());
  return outcome.value() ? std::move(*outcome.value()) : OrderedJson(nullptr);
}

Result<void> update_install(ShellState& state) { return run_update_install(state, built_in_settings(), platform_install(state)); }

Result<void> run_update_install(ShellState& state, const UpdaterSettings& settings, const InstallFn& install) {
  auto key = open_updater(settings);
  if (!key) return fail(key.error());
  std::optional<PendingUpdatePackage> package;
  {
    std::lock_guard lock(state.pending_update_mutex);
    package = std::exchange(state.pending_update, std::nullopt);
  }
  if (!package) {
    auto found = find_release(settings);
    if (!found) return fail(found.error());
    if (!found.value()) return fail(std::string(kAlreadyUpToDate));
    auto bytes = download(*found.value(), key.value());
    if (!bytes) return fail(bytes.error());
    package = package_of(std::move(*found.value()), settings.target.current_version, std::move(bytes.value()));
  }
  localhost::stop_local_host(state, true);
  return install_package(*package, key.value(), install, true);
}

void set_install_on_quit(ShellState& state, bool enabled) { state.install_on_quit.store(enabled); }

}  // namespace lark::update
