// The update commands, the watch's check and the quit-time install against a
// release host on 127.0.0.1, with packages signed by a throw-away key and the
// platform's install step recorded instead of run.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "release_server.h"
#include "signing.h"
#include "update/update.h"

namespace lark::update {
namespace {

using testing::ReleaseServer;
using testing::TestSigner;
using Bytes = std::vector<unsigned char>;

const Bytes kRelease = {0x7F, 'E', 'L', 'F', 'v', '0', '.', '5'};

struct Installed {
  platform::InstallerKind kind;
  Bytes bytes;
  bool restart;
};

/// Records each install instead of running it, and fails with `failure` when set.
class RecordingInstaller final : public platform::Installer {
 public:
  RecordingInstaller(std::vector<Installed>& installs, const std::optional<std::string>& failure)
      : installs_(installs), failure_(failure) {}
  Result<void> install(platform::InstallerKind kind, std::span<const unsigned char> bytes, bool restart) override {
    installs_.push_back({kind, {bytes.begin(), bytes.end()}, restart});
    if (failure_) return fail(*failure_);
    return {};
  }

 private:
  std::vector<Installed>& installs_;
  const std::optional<std::string>& failure_;
};

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.endpoint = server.url("/{{target}}/latest.json");
    settings.pubkey = signer.public_key_setting();
    settings.target = {"linux", "x86_64", "bin", "0.4.6"};
    publish("0.5.0", kRelease, signer.sign(kRelease));
  }

  /// Puts a release on the host: its manifest and its package.
  void publish(const std::string& version, const Bytes& package, const std::string& signature,
               const std::string& path = "/pkg/lark") {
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
      updater_ = std::make_unique<Updater>(settings, std::make_unique<RecordingInstaller>(installs, install_failure), hooks);
    }
    return *updater_;
  }
  /// Settings changed after this take effect in a fresh updater.
  void reconfigure() { updater_.reset(); }


  void TearDown() override {
    if (host) (void)host->terminate();
  }

  ReleaseServer server;
  TestSigner signer;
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
  EXPECT_EQ(updater().pending()->bytes, kRelease);
}

TEST_F(UpdateFlow, SameVersionOrOlderIsNoUpdate) {
  for (const char* version : {"0.4.6", "0.4.0"}) {
    publish(version, kRelease, signer.sign(kRelease));
    auto info = updater().check();
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info.value().is_null()) << version;
  }
  EXPECT_EQ(server.requests("/pkg/lark"), 0);
  EXPECT_FALSE(updater().pending());
}

TEST_F(UpdateFlow, ANotFoundPackageFailsAndKeepsWhatWasPending) {
  ASSERT_TRUE(updater().check());
  publish("0.6.0", kRelease, signer.sign(kRelease), "/pkg/gone");
  server.set("/pkg/gone", {404, "Not Found", "no"});
  auto info = updater().check();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "Download request failed with status: 404 Not Found");
  ASSERT_TRUE(updater().pending());
  EXPECT_EQ(updater().pending()->version, "0.5.0");
}

TEST_F(UpdateFlow, ANewerVersionReplacesThePendingOne) {
  ASSERT_TRUE(updater().check());
  const Bytes newer = {0x7F, 'E', 'L', 'F', 'v', '0', '.', '6'};
  publish("0.6.0", newer, signer.sign(newer), "/pkg/lark6");
  ASSERT_TRUE(updater().check());
  EXPECT_EQ(updater().pending()->version, "0.6.0");
  EXPECT_EQ(updater().pending()->bytes, newer);
}

TEST_F(UpdateFlow, ABadSignatureIsNeverStoredOrInstalled) {
  TestSigner stranger;
  publish("0.5.0", kRelease, stranger.sign(kRelease));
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

  // A package that was altered after it was stored is refused at quit too.
  updater().set_pending(PendingUpdatePackage{"0.5.0", "0.4.6", {}, {}, server.url("/pkg/lark"), signer.sign(kRelease),
                                              Bytes{0x7F, 'E', 'L', 'F', 'x'}});
  updater().install_pending_at_quit();
  EXPECT_TRUE(installs.empty());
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
}

TEST_F(UpdateFlow, InstallWithNothingPendingDownloadsWithoutStoring) {
  auto installed = updater().install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(server.requests("/pkg/lark"), 1);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_FALSE(updater().pending());
}

TEST_F(UpdateFlow, InstallWhenUpToDateFailsAndLeavesTheHostRunning) {
  publish("0.4.6", kRelease, signer.sign(kRelease));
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
  const fs::path dir = fs::temp_directory_path() / ("lark-update-real-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path program = dir / "lark";
  { std::ofstream(program) << "old"; }
  // A real program as the release, so the restart that follows the exit runs something harmless.
  std::ifstream in("/bin/true", std::ios::binary);
  const Bytes release{std::istreambuf_iterator<char>(in), {}};
  nlohmann::json manifest = {{"version", "9.0.0"}, {"url", server.url("/lark")}, {"signature", signer.sign(release)}};
  server.set("/latest.json", {200, "OK", manifest.dump()});
  server.set("/lark", {200, "OK", std::string(release.begin(), release.end())});
  const UpdaterSettings settings{server.url("/latest.json"), signer.public_key_setting(), {"linux", "x86_64", "bin", "0.4.6"}};

  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UpdaterHooks hooks;
    hooks.quit_for_restart = [] {
      std::fflush(nullptr);
      ::_exit(0);
    };
    Updater updater(settings, platform::make_installer(program), hooks);
    auto installed = updater.install();
    ::_exit(installed ? 3 : 2);  // reaching here at all means the process did not end
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream installed(program, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(installed), {}), release);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lark::update
