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
    state.local_host = std::move(child.value());
  }

  bool host_running() {
    std::lock_guard lock(state.local_host_mutex);
    return state.local_host && state.local_host->running();
  }

  InstallFn recorder() {
    return [this](platform::InstallerKind kind, std::span<const unsigned char> bytes, bool restart) -> Result<void> {
      installs.push_back({kind, {bytes.begin(), bytes.end()}, restart});
      if (install_failure) return fail(*install_failure);
      return {};
    };
  }

  void TearDown() override {
    std::lock_guard lock(state.local_host_mutex);
    if (state.local_host) (void)state.local_host->terminate();
  }

  ReleaseServer server;
  TestSigner signer;
  UpdaterSettings settings;
  ShellState state;
  std::vector<Installed> installs;
  std::optional<std::string> install_failure;
};

TEST_F(UpdateFlow, CheckDownloadsOnceAndRepliesTheSameInfo) {
  for (int round = 0; round < 2; ++round) {
    auto info = run_update_check(state, settings);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info.value().dump(), R"({"version":"0.5.0","current":"0.4.6","notes":"Release 0.5.0"})");
  }
  EXPECT_EQ(server.requests("/linux/latest.json"), 2);
  EXPECT_EQ(server.requests("/pkg/lark"), 1);  // the second check found it pending
  EXPECT_EQ(server.last_accept("/pkg/lark"), "application/octet-stream");
  ASSERT_TRUE(state.pending_update);
  EXPECT_EQ(state.pending_update->bytes, kRelease);
}

TEST_F(UpdateFlow, SameVersionOrOlderIsNoUpdate) {
  for (const char* version : {"0.4.6", "0.4.0"}) {
    publish(version, kRelease, signer.sign(kRelease));
    auto info = run_update_check(state, settings);
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info.value().is_null()) << version;
  }
  EXPECT_EQ(server.requests("/pkg/lark"), 0);
  EXPECT_FALSE(state.pending_update);
}

TEST_F(UpdateFlow, ANotFoundPackageFailsAndKeepsWhatWasPending) {
  ASSERT_TRUE(run_update_check(state, settings));
  publish("0.6.0", kRelease, signer.sign(kRelease), "/pkg/gone");
  server.set("/pkg/gone", {404, "Not Found", "no"});
  auto info = run_update_check(state, settings);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "Download request failed with status: 404 Not Found");
  ASSERT_TRUE(state.pending_update);
  EXPECT_EQ(state.pending_update->version, "0.5.0");
}

TEST_F(UpdateFlow, ANewerVersionReplacesThePendingOne) {
  ASSERT_TRUE(run_update_check(state, settings));
  const Bytes newer = {0x7F, 'E', 'L', 'F', 'v', '0', '.', '6'};
  publish("0.6.0", newer, signer.sign(newer), "/pkg/lark6");
  ASSERT_TRUE(run_update_check(state, settings));
  EXPECT_EQ(state.pending_update->version, "0.6.0");
  EXPECT_EQ(state.pending_update->bytes, newer);
}

TEST_F(UpdateFlow, ABadSignatureIsNeverStoredOrInstalled) {
  TestSigner stranger;
  publish("0.5.0", kRelease, stranger.sign(kRelease));
  auto info = run_update_check(state, settings);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().rfind("The signature verification failed", 0), 0u) << info.error();
  EXPECT_FALSE(state.pending_update);

  start_fake_host();
  auto installed = run_update_install(state, settings, recorder());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().rfind("The signature verification failed", 0), 0u);
  EXPECT_TRUE(installs.empty());
  EXPECT_TRUE(host_running());

  // A package that was altered after it was stored is refused at quit too.
  state.pending_update = PendingUpdatePackage{"0.5.0", "0.4.6", {}, {}, server.url("/pkg/lark"), signer.sign(kRelease),
                                              Bytes{0x7F, 'E', 'L', 'F', 'x'}};
  run_install_on_quit(state, settings, recorder());
  EXPECT_TRUE(installs.empty());
}

TEST_F(UpdateFlow, InstallAfterTheWatchDownloadedUsesNoNetwork) {
  ASSERT_TRUE(run_update_check(state, settings));
  const int manifest = server.requests("/linux/latest.json"), package = server.requests("/pkg/lark");
  start_fake_host();
  auto installed = run_update_install(state, settings, recorder());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(server.requests("/linux/latest.json"), manifest);
  EXPECT_EQ(server.requests("/pkg/lark"), package);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].kind, platform::InstallerKind::kLinuxExecutable);
  EXPECT_EQ(installs[0].bytes, kRelease);
  EXPECT_TRUE(installs[0].restart);
  EXPECT_FALSE(host_running()) << "the local host must end before the install";
  EXPECT_FALSE(state.pending_update) << "an install takes the package";
}

TEST_F(UpdateFlow, InstallWithNothingPendingDownloadsWithoutStoring) {
  auto installed = run_update_install(state, settings, recorder());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(server.requests("/pkg/lark"), 1);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_FALSE(state.pending_update);
}

TEST_F(UpdateFlow, InstallWhenUpToDateFailsAndLeavesTheHostRunning) {
  publish("0.4.6", kRelease, signer.sign(kRelease));
  start_fake_host();
  auto installed = run_update_install(state, settings, recorder());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kAlreadyUpToDate);
  EXPECT_TRUE(host_running());
  EXPECT_TRUE(installs.empty());
}

TEST_F(UpdateFlow, AFailedInstallStepIsReportedAndThePackageIsGone) {
  ASSERT_TRUE(run_update_check(state, settings));
  install_failure = "Couldn't install the update: Permission denied";
  auto installed = run_update_install(state, settings, recorder());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), *install_failure);
  EXPECT_FALSE(state.pending_update);
}

TEST_F(UpdateFlow, QuitInstallsThePendingPackageWithoutRestarting) {
  run_install_on_quit(state, settings, recorder());  // nothing pending: nothing happens
  EXPECT_TRUE(installs.empty());
  ASSERT_TRUE(run_update_check(state, settings));
  start_fake_host();
  install_failure = "ignored at quit";
  run_install_on_quit(state, settings, recorder());
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_FALSE(installs[0].restart);
  EXPECT_FALSE(host_running());
  EXPECT_FALSE(state.pending_update);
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
    auto info = run_update_check(state, settings);
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error(), c.error) << c.name;
  }
  settings.endpoint = "http://127.0.0.1:1/latest.json";  // nothing listens there
  auto info = run_update_check(state, settings);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "Could not fetch a valid release JSON from the remote");
  EXPECT_FALSE(state.pending_update);
}

TEST_F(UpdateFlow, KeyRuleAppliesToBothCommands) {
  for (const char* key : {"", "REPLACE_ME_LATER", "REPLACE"}) {
    settings.pubkey = key;
    auto info = run_update_check(state, settings);
    ASSERT_FALSE(info) << key;
    EXPECT_EQ(info.error(), kUpdatesNotEnabled);
    auto installed = run_update_install(state, settings, recorder());
    ASSERT_FALSE(installed) << key;
    EXPECT_EQ(installed.error(), kUpdatesNotEnabled);
  }
  EXPECT_EQ(server.requests("/linux/latest.json"), 0);
  // A short key counts as configured; it then fails as a key, not as "not enabled".
  settings.pubkey = "RWQ";
  auto info = run_update_check(state, settings);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().rfind("failed to decode the public key", 0), 0u) << info.error();
}

}  // namespace
}  // namespace lark::update

namespace lark::update {
namespace {

// The real install step, in a child process so that it may end: the program
// file is replaced by the release and the process ends with code 0.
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
    ShellState state;
    state.executable = program;
    auto installed = run_update_install(state, settings, platform_install(state));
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
