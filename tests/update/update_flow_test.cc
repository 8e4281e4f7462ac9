// The update commands, the watch's check and the quit-time install against a
// release host on 127.0.0.1, with packages signed by a throw-away key and the
// platform's install step recorded instead of run.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/bundles.h"
#include "fakes/temp_dir.h"
#include "platform/process.h"
#include "recording_installer.h"
#include "release_server.h"
#include "signing.h"
#include "update/net/release_http.h"
#include "update/update.h"

namespace lark::update {
namespace {

using testing::Installed;
using testing::RecordingInstaller;
using testing::ReleaseServer;
using testing::TestSigner;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

const Bytes kRelease = {0x7F, 'E', 'L', 'F', 'v', '0', '.', '5'};

Bytes read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.endpoint = server.url("/{{target}}/latest.json");
    settings.pubkey = signer.public_key_setting();
    settings.target = {"linux", "x86_64", "bin", "0.4.6"};
    settings.profile_dir = profile;
    settings.transport.loopback_http = true;  // the release host is plain http on 127.0.0.1
    publish("0.5.0", kRelease);
  }

  /// Puts a release on the host: its manifest and its package, signed by
  /// `by` (the release key unless given) for that version and file.
  void publish(const std::string& version, const Bytes& package, const std::string& path = "/pkg/lark",
               const TestSigner* by = nullptr) {
    const std::string signature =
        (by ? *by : signer).sign(package, true, testing::release_comment(version, url_file_name(path)));
    nlohmann::json manifest = {{"version", version},
                               {"notes", "Release " + version},
                               {"pub_date", "2026-12-01T10:00:00Z"},
                               {"platforms", {{"linux-x86_64", {{"signature", signature}, {"url", server.url(path)}}}}}};
    server.set("/linux/latest.json", {200, "OK", manifest.dump()});
    server.set(path, {200, "OK", std::string(package.begin(), package.end())});
  }

  /// A running process standing in for the local host the shell started.
  void start_fake_host() {
    auto child = platform::make_process_launcher()->launch({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(child) << child.error();
    host = std::move(child.value());
  }

  bool host_running() { return host && host->running(); }

  /// The updater over the fixture's settings, stopping the stand-in host
  /// before an install as the shell binds it, and counting restart requests.
  Updater& updater() {
    if (!updater_) {
      UpdaterHooks hooks;
      hooks.before_install = [this] {
        if (!host) return;
        (void)host->terminate();
        while (!host->wait_for(std::chrono::minutes(1))) {
        }
      };
      hooks.quit_for_restart = [this] { ++quit_requests; };
      updater_ = std::make_unique<Updater>(settings, std::make_unique<RecordingInstaller>(installs, install_failure), hooks,
                                           make_release_http_client(settings.transport));
    }
    return *updater_;
  }
  /// Settings changed after this take effect in a fresh updater.
  void reconfigure() { updater_.reset(); }


  void TearDown() override {
    if (host) (void)host->terminate();
    updater_.reset();
  }

  /// The files in the profile's download folder.
  size_t downloads() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(profile / "updates", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  ReleaseServer server;
  TestSigner signer;
  lark::testing::TempDir temp{"update-flow"};
  fs::path profile = temp / "profile";
  UpdaterSettings settings;
  std::unique_ptr<platform::ChildProcess> host;
  int quit_requests = 0;
  std::unique_ptr<Updater> updater_;
  std::vector<Installed> installs;
  std::optional<std::string> install_failure;
};

TEST_F(UpdateFlow, CheckDownloadsOnceAndRepliesTheSameInfo) {
  for (int round = 0; round < 2; ++round) {
    auto info = updater().check();
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info.value().dump(), R"({"version":"0.5.0","current":"0.4.6","notes":"Release 0.5.0"})");
  }
  EXPECT_EQ(server.requests("/linux/latest.json"), 2);
  EXPECT_EQ(server.requests("/pkg/lark"), 1);  // the second check found it pending
  EXPECT_EQ(server.last_accept("/pkg/lark"), "application/octet-stream");
  ASSERT_TRUE(updater().pending());
  EXPECT_EQ(read_bytes(updater().pending()->file), kRelease);
  // The package waits in a private file of a private folder.
  EXPECT_EQ(updater().pending()->file.parent_path(), profile / "updates");
  EXPECT_EQ(fs::status(profile / "updates").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(updater().pending()->file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(UpdateFlow, SameVersionOrOlderIsNoUpdate) {
  for (const char* version : {"0.4.6", "0.4.0"}) {
    publish(version, kRelease);
    auto info = updater().check();
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info.value().is_null()) << version;
  }
  EXPECT_EQ(server.requests("/pkg/lark"), 0);
  EXPECT_FALSE(updater().pending());
}

TEST_F(UpdateFlow, ANotFoundPackageFailsAndKeepsWhatWasPending) {
  ASSERT_TRUE(updater().check());
  publish("0.6.0", kRelease, "/pkg/gone");
  server.set("/pkg/gone", {404, "Not Found", "no"});
  auto info = updater().check();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "Download request failed with status: 404 Not Found");
  ASSERT_TRUE(updater().pending());
  EXPECT_EQ(updater().pending()->version, "0.5.0");
  EXPECT_EQ(downloads(), 1u) << "the failed download left no file";
}

TEST_F(UpdateFlow, ANewerVersionReplacesThePendingOne) {
  ASSERT_TRUE(updater().check());
  const Bytes newer = {0x7F, 'E', 'L', 'F', 'v', '0', '.', '6'};
  const fs::path replaced = updater().pending()->file;
  publish("0.6.0", newer, "/pkg/lark6");
  ASSERT_TRUE(updater().check());
  EXPECT_EQ(updater().pending()->version, "0.6.0");
  EXPECT_EQ(read_bytes(updater().pending()->file), newer);
  EXPECT_FALSE(fs::exists(replaced));
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(UpdateFlow, DownloadsAreBoundedWhileTheyStream) {
  settings.max_package_bytes = 1000;
  settings.package_deadline = std::chrono::seconds(2);
  reconfigure();
  const std::string big(5000, 'x');
  const struct {
    const char* name;
    ReleaseServer::Answer answer;
    const char* error_part;
  } cases[] = {
      {"trickles past the deadline", {200, "OK", std::string(500, 'x'), std::nullopt, "", std::chrono::milliseconds(20)},
       "did not finish within 2 seconds"},
      {"sends more than the limit, unannounced", {200, "OK", big, ""}, "is larger than 1000 bytes"},
      {"announces more than the limit", {200, "OK", big}, "is larger than 1000 bytes"},
      {"announces more than it sends", {200, "OK", "short", "900"}, "895 bytes remaining"},
  };
  for (const auto& c : cases) {
    server.set("/pkg/lark", c.answer);
    auto info = updater().check();
    ASSERT_FALSE(info) << c.name;
    EXPECT_NE(info.error().find(c.error_part), std::string::npos) << c.name << ": " << info.error();
    EXPECT_FALSE(updater().pending()) << c.name;
    EXPECT_EQ(downloads(), 0u) << c.name;
  }
  // More than announced: only the announced bytes are read, and they are the signed package.
  server.set("/pkg/lark", {200, "OK", std::string(kRelease.begin(), kRelease.end()) + "and more", "8"});
  ASSERT_TRUE(updater().check());
  EXPECT_EQ(read_bytes(updater().pending()->file), kRelease);
}

TEST_F(UpdateFlow, StoppingEndsADownloadUnderWay) {
  server.set("/pkg/lark", {200, "OK", std::string(10000, 'x'), std::nullopt, "", std::chrono::milliseconds(50)});
  Updater& u = updater();
  std::optional<Result<OrderedJson>> outcome;
  std::thread check([&] { outcome.emplace(u.check()); });
  while (server.requests("/pkg/lark") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  u.stop_watch();  // what quitting does; without the abort this waits out the whole trickle
  check.join();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_NE(outcome->error().find("was stopped"), std::string::npos) << outcome->error();
  EXPECT_FALSE(u.pending());
  EXPECT_EQ(downloads(), 0u);
}

// The watch and a manual check (or an install) that overlap against a slow
// server share one download: the later one waits for it and takes its package.
TEST_F(UpdateFlow, OverlappingChecksShareOneDownload) {
  const std::string body(kRelease.begin(), kRelease.end());
  for (const bool then_install : {false, true}) {
    SCOPED_TRACE(then_install ? "a check, then an install" : "two checks");
    reconfigure();
    server.set("/pkg/lark", {200, "OK", body, std::nullopt, "", std::chrono::milliseconds(100)});
    const int before = server.requests("/pkg/lark");
    Updater& u = updater();
    std::optional<Result<OrderedJson>> first;
    std::thread watch([&] { first.emplace(u.check()); });
    while (server.requests("/pkg/lark") == before) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (then_install) {
      auto installed = u.install();
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(installs.back().bytes, kRelease);
    } else {
      auto second = u.check();
      ASSERT_TRUE(second) << second.error();
      EXPECT_EQ(second.value().dump(), R"({"version":"0.5.0","current":"0.4.6","notes":"Release 0.5.0"})");
    }
    watch.join();
    ASSERT_TRUE(first && *first) << (first ? first->error() : "no answer");
    EXPECT_EQ(server.requests("/pkg/lark"), before + 1);
    EXPECT_EQ(downloads(), then_install ? 0u : 1u);
  }
}

TEST_F(UpdateFlow, LeftoverDownloadsAreRemovedAtStart) {
  fs::create_directories(profile / "updates");
  std::ofstream(profile / "updates" / "package-abc123") << "half a download";
  std::ofstream(profile / "updates" / "installer-def456.exe") << "an installer never run";
  std::ofstream(profile / "highest-installed-version") << "0.4.0\n";
  updater();
  EXPECT_EQ(downloads(), 2u) << "making an updater removes nothing";
  updater().remove_leftovers();
  EXPECT_EQ(downloads(), 0u);
  EXPECT_EQ(read_highest_installed(profile), "0.4.0") << "the record is kept";
}

TEST_F(UpdateFlow, ASecondLaunchKeepsTheRunningInstancesPendingDownload) {
  // The running instance cleans up at its start, then finds and stores 0.5.0.
  updater().remove_leftovers();
  ASSERT_TRUE(updater().check());
  ASSERT_TRUE(updater().pending());
  const fs::path stored = updater().pending()->file;

  // A second launch (a link clicked while Lark runs) builds its own updater
  // on the same profile before it hands its arguments over and ends.
  {
    Updater second(settings, std::make_unique<RecordingInstaller>(installs, install_failure), UpdaterHooks{},
                   make_release_http_client(settings.transport));
  }
  ASSERT_TRUE(fs::exists(stored)) << "the second launch removed the pending download";

  // The running instance's own clean-up keeps what it holds.
  updater().remove_leftovers();
  EXPECT_TRUE(fs::exists(stored));

  start_fake_host();
  updater().install_pending_at_quit();
  ASSERT_EQ(installs.size(), 1u) << "the install at quit had nothing to run";
}

TEST_F(UpdateFlow, ABadSignatureIsNeverStoredOrInstalled) {
  TestSigner stranger;
  publish("0.5.0", kRelease, "/pkg/lark", &stranger);
  auto info = updater().check();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().rfind("The signature verification failed", 0), 0u) << info.error();
  EXPECT_FALSE(updater().pending());

  start_fake_host();
  auto installed = updater().install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().rfind("The signature verification failed", 0), 0u);
  EXPECT_TRUE(installs.empty());
  EXPECT_TRUE(host_running());

  EXPECT_EQ(downloads(), 0u);

  // A package that was altered after it was stored is refused at quit too.
  publish("0.5.0", kRelease);
  ASSERT_TRUE(updater().check());
  const fs::path stored = updater().pending()->file;
  std::ofstream(stored, std::ios::binary | std::ios::app) << "x";
  updater().install_pending_at_quit();
  EXPECT_TRUE(installs.empty());
  EXPECT_TRUE(host_running());
  EXPECT_FALSE(fs::exists(stored)) << "a refused package is removed";
}

TEST_F(UpdateFlow, InstallAfterTheWatchDownloadedUsesNoNetwork) {
  ASSERT_TRUE(updater().check());
  const int manifest = server.requests("/linux/latest.json"), package = server.requests("/pkg/lark");
  start_fake_host();
  auto installed = updater().install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(server.requests("/linux/latest.json"), manifest);
  EXPECT_EQ(server.requests("/pkg/lark"), package);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].kind, platform::InstallerKind::kLinuxExecutable);
  EXPECT_EQ(installs[0].bytes, kRelease);
  EXPECT_TRUE(installs[0].restart);
  EXPECT_EQ(quit_requests, 1) << "an install that restarts asks the program to quit";
  EXPECT_FALSE(host_running()) << "the local host must end before the install";
  EXPECT_FALSE(updater().pending()) << "an install takes the package";
  EXPECT_EQ(downloads(), 0u) << "an installed package is removed";
  EXPECT_EQ(read_highest_installed(profile), "0.5.0");
}

TEST_F(UpdateFlow, AReplayedOlderReleaseAfterAnInstallIsRefused) {
  ASSERT_TRUE(updater().install());
  ASSERT_EQ(installs.size(), 1u);
  // Still running 0.4.6 (the restart has not happened), the host now offers
  // an older, validly signed release, and then the installed one again.
  const struct {
    const char* version;
    const char* error;
  } cases[] = {
      {"0.4.8", "The offered update 0.4.8 is older than a version Lark has already installed (0.5.0)."},
      {"0.5.0", "The offered update 0.5.0 was already installed."},
  };
  for (const auto& c : cases) {
    publish(c.version, kRelease);
    auto info = updater().check();
    ASSERT_FALSE(info) << c.version;
    EXPECT_EQ(info.error(), c.error);
    auto installed = updater().install();
    ASSERT_FALSE(installed) << c.version;
    EXPECT_EQ(installed.error(), c.error);
  }
  EXPECT_EQ(installs.size(), 1u);
  EXPECT_FALSE(updater().pending());
  EXPECT_EQ(server.requests("/pkg/lark"), 1) << "refused from the manifest, before any download";
  // A newer one is still welcome, and raises the record.
  publish("0.5.1", kRelease);
  ASSERT_TRUE(updater().install());
  EXPECT_EQ(read_highest_installed(profile), "0.5.1");
}

TEST_F(UpdateFlow, InstallWithNothingPendingDownloadsWithoutStoring) {
  auto installed = updater().install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(server.requests("/pkg/lark"), 1);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_FALSE(updater().pending());
}

TEST_F(UpdateFlow, InstallWhenUpToDateFailsAndLeavesTheHostRunning) {
  publish("0.4.6", kRelease);
  start_fake_host();
  auto installed = updater().install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kAlreadyUpToDate);
  EXPECT_TRUE(host_running());
  EXPECT_TRUE(installs.empty());
}

TEST_F(UpdateFlow, AFailedInstallStepIsReportedAndThePackageIsGone) {
  ASSERT_TRUE(updater().check());
  install_failure = "Couldn't install the update: Permission denied";
  auto installed = updater().install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), *install_failure);
  EXPECT_FALSE(updater().pending());
  EXPECT_EQ(downloads(), 0u);
  EXPECT_FALSE(read_highest_installed(profile)) << "nothing was installed";
}

TEST_F(UpdateFlow, QuitInstallsThePendingPackageWithoutRestarting) {
  updater().install_pending_at_quit();  // nothing pending: nothing happens
  EXPECT_TRUE(installs.empty());
  ASSERT_TRUE(updater().check());
  start_fake_host();
  install_failure = "ignored at quit";
  updater().install_pending_at_quit();
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_FALSE(installs[0].restart);
  EXPECT_FALSE(host_running());
  EXPECT_FALSE(updater().pending());
}

TEST_F(UpdateFlow, UnreachableOrMalformedManifests) {
  const struct {
    const char* name;
    ReleaseServer::Answer answer;
    const char* error;
  } cases[] = {
      {"server error", {500, "Internal Server Error", "{}"}, "Could not fetch a valid release JSON from the remote"},
      {"not JSON", {200, "OK", "<html>maintenance</html>"}, "Could not fetch a valid release JSON from the remote"},
      {"no entry for this platform", {200, "OK", R"({"version":"0.5.0","platforms":{"windows-x86_64":{"signature":"s","url":"u"}}})"},
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    server.set("/linux/latest.json", c.answer);
    auto info = updater().check();
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error(), c.error) << c.name;
  }
  settings.endpoint = "http://127.0.0.1:1/latest.json";  // nothing listens there
  reconfigure();
  auto info = updater().check();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "Could not fetch a valid release JSON from the remote");
  EXPECT_FALSE(updater().pending());
}

TEST_F(UpdateFlow, KeyRuleAppliesToBothCommands) {
  for (const char* key : {"", "REPLACE_ME_LATER", "REPLACE"}) {
    settings.pubkey = key;
    reconfigure();
    auto info = updater().check();
    ASSERT_FALSE(info) << key;
    EXPECT_EQ(info.error(), kUpdatesNotEnabled);
    auto installed = updater().install();
    ASSERT_FALSE(installed) << key;
    EXPECT_EQ(installed.error(), kUpdatesNotEnabled);
  }
  EXPECT_EQ(server.requests("/linux/latest.json"), 0);
  // A short key counts as configured; it then fails as a key, not as "not enabled".
  settings.pubkey = "RWQ";
  reconfigure();
  auto info = updater().check();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().rfind("failed to decode the public key", 0), 0u) << info.error();
}

}  // namespace
}  // namespace lark::update

namespace lark::update {
namespace {

// The real install step, in a child process so that it may end: the program
// file is replaced by the release and the program is asked to quit, which
// here ends the process with code 0.
TEST(UpdateInstallForReal, ReplacesTheProgramAndEndsWithCodeZero) {
  namespace fs = std::filesystem;
  testing::ReleaseServer server;
  testing::TestSigner signer;
  const lark::testing::TempDir dir("update-real");
  const fs::path program = dir / "lark";
  { std::ofstream(program) << "old"; }
  // A real program as the release, so the restart that follows the exit runs something harmless.
  std::ifstream in("/bin/true", std::ios::binary);
  const Bytes release{std::istreambuf_iterator<char>(in), {}};
  nlohmann::json manifest = {{"version", "9.0.0"},
                             {"url", server.url("/lark")},
                             {"signature", signer.sign(release, true, testing::release_comment("9.0.0", "lark"))}};
  server.set("/latest.json", {200, "OK", manifest.dump()});
  server.set("/lark", {200, "OK", std::string(release.begin(), release.end())});
  UpdaterSettings settings{server.url("/latest.json"), signer.public_key_setting(), {"linux", "x86_64", "bin", "0.4.6"}};
  settings.profile_dir = dir / "profile";
  settings.transport.loopback_http = true;

  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UpdaterHooks hooks;
    hooks.quit_for_restart = [] {
      std::fflush(nullptr);
      ::_exit(0);
    };
    Updater updater(settings, platform::make_installer(program), hooks, make_release_http_client(settings.transport));
    auto installed = updater.install();
    ::_exit(installed ? 3 : 2);  // reaching here at all means the process did not end
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream installed(program, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(installed), {}), release);
  EXPECT_EQ(read_highest_installed(dir / "profile"), "9.0.0") << "recorded before the restart";
}

}  // namespace
}  // namespace lark::update

namespace lark::update {
namespace {

// A bundle install updated at quit through the real install step: the
// release host serves a signed bundle, and the install it makes is switched
// to the new version, keeping the old one until the new one has started.
TEST(UpdateInstallForReal, ABundleInstallSwitchesToTheNewVersion) {
  namespace fs = std::filesystem;
  testing::ReleaseServer server;
  testing::TestSigner signer;
  const lark::testing::TempDir dir("update-bundle");
  const fs::path root = dir / "lark";
  lark::testing::app_folder(root / "versions/0.4.6", "0.4.6");
  fs::create_directory_symlink("versions/0.4.6", root / "current");
  const fs::path package = dir / "lark-0.4.7-linux-x86_64.tar.gz";
  ASSERT_TRUE(lark::testing::make_bundle(dir / "stage", package, "0.4.7"));
  const Bytes bundle = read_bytes(package);

  nlohmann::json manifest = {
      {"version", "0.4.7"},
      {"platforms",
       {{"linux-x86_64",
         {{"signature", signer.sign(bundle, true, testing::release_comment("0.4.7", package.filename().string()))},
          {"url", server.url("/v/" + package.filename().string())}}}}}};
  server.set("/latest.json", {200, "OK", manifest.dump()});
  server.set("/v/" + package.filename().string(), {200, "OK", std::string(bundle.begin(), bundle.end())});
  UpdaterSettings settings{server.url("/latest.json"), signer.public_key_setting(), {"linux", "x86_64", "bundle", "0.4.6"}};
  settings.installation = platform::Installation::kBundle;
  settings.profile_dir = dir / "profile";
  settings.transport.loopback_http = true;
  int host_stops = 0;
  UpdaterHooks hooks;
  hooks.before_install = [&] {
    ++host_stops;
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.4.6") << "the host stops before the switch";
  };
  Updater updater(settings, platform::make_installer(root / "versions/0.4.6/lark"), hooks,
                  make_release_http_client(settings.transport));

  auto info = updater.check();
  ASSERT_TRUE(info) << info.error();
  updater.install_pending_at_quit();
  EXPECT_EQ(host_stops, 1);
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.4.7");
  EXPECT_EQ(fs::read_symlink(root / "previous"), "versions/0.4.6");
  std::ifstream program(root / "current/lark");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program), {}), "#!/bin/sh\n# lark 0.4.7\n");
  EXPECT_EQ(read_highest_installed(settings.profile_dir), "0.4.7");
}

}  // namespace
}  // namespace lark::update
