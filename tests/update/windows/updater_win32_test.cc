// The updater as Windows builds it: its release target, its files in the
// profile, and a check, a download and an install against a release host on
// 127.0.0.1 reached through WinHTTP. The host speaks plain http, which the
// transport rules refuse outside test builds; the tests keep the release
// build's rules and hand WinHTTP the host's address in place of the
// https release address the manifest names.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "update/files.h"
#include "update/loopback_server_win32.h"
#include "update/net/release_winhttp.h"
#include "update/recording_installer.h"
#include "update/signing.h"
#include "update/update.h"

namespace lark::update {
namespace {

namespace fs = std::filesystem;
using lark::testing::TempDir;
using testing::Installed;
using testing::RawServer;
using testing::RecordingInstaller;
using testing::TestSigner;
using testing::release_comment;

// This is the https address the manifests name. LoopbackOpener replaces this prefix with the
// loopback server's address.
constexpr std::string_view kReleaseHost = "https://releases.test";
// Release rules are used because the address check sees the https release address, and only the
// opener afterwards turns it into loopback http.
const TransportPolicy kReleaseBuild{false, ""};

/// WinHTTP's opener with the release address replaced by the loopback host's.
class LoopbackOpener final : public winhttp::Opener {
 public:
  // server_ is a reference, so the RawServer must outlive this opener and any client built on it.
  explicit LoopbackOpener(const RawServer& server) : server_(server), real_(winhttp::make_winhttp_opener()) {}
  Result<std::unique_ptr<winhttp::Exchange>> open(const std::string& url, const std::string& accept,
                                                  std::chrono::milliseconds connect,
                                                  std::chrono::milliseconds wait) override {
    std::string real = url;
    if (real.starts_with(kReleaseHost)) real = server_.url(real.substr(kReleaseHost.size()));
    return real_->open(real, accept, connect, wait);
  }

 private:
  const RawServer& server_;
  std::unique_ptr<winhttp::Opener> real_;
};

/// The release client's rules over that opener.
class LoopbackClient final : public platform::HttpClient {
 public:
  explicit LoopbackClient(const RawServer& server) : opener_(server) {}
  Result<platform::HttpAnswer> get(const platform::HttpGet& request) override {
    // get passes no file to winhttp::fetch, while get_to_file passes its target file. Both use the
    // release rules.
    return winhttp::fetch(opener_, request, kReleaseBuild, nullptr);
  }
  Result<platform::HttpAnswer> get_to_file(const platform::HttpGet& request, const fs::path& file) override {
    return winhttp::fetch(opener_, request, kReleaseBuild, &file);
  }

 private:
  LoopbackOpener opener_;
};

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Builds a raw HTTP/1.1 reply for RawServer to send. Content-Length is the exact body size, so
// answer("ok") carries Content-Length: 2, and Connection: close ends each exchange.
std::string answer(std::string_view body, std::string_view status = "200 OK") {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// One platform entry under platform_key, whose url is the release host, a slash and file. The
// server must therefore serve the path "/" + file.
std::string manifest(const std::string& version, const std::string& platform_key, const std::string& file,
                     const std::string& signature) {
  return R"({"version":")" + version + R"(","notes":"Fixes.","pub_date":"2026-12-01T10:00:00Z","platforms":{")" +
         platform_key + R"(":{"signature":")" + signature + R"(","url":")" + std::string(kReleaseHost) + "/" + file +
         R"("}}})";
}

Bytes read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::string kInstallerName = "Lark_0.9.0_x64-setup.exe";
// The length argument keeps the embedded zero byte that a plain string literal would end at.
const Bytes kInstaller = bytes_of(std::string("MZ\x90\x00", 4) + " the next Lark's installer");

class WindowsUpdater : public ::testing::Test {
 protected:
  /// An updater of version 0.4.6 installed by the "nsis" installer, reading
  /// its manifest from the loopback host's /latest.json.
  std::unique_ptr<Updater> make(const RawServer& server) {
    UpdaterSettings settings;
    settings.endpoint = std::string(kReleaseHost) + "/latest.json";
    settings.pubkey = signer_.public_key_setting();
    // Installer kind nsis, so the manifest key windows-x86_64-nsis names this program as well as
    // windows-x86_64.
    settings.target = {release_os(), machine_arch(), "nsis", "0.4.6"};
    settings.profile_dir = profile_.path();
    settings.transport = kReleaseBuild;
    // The first hook counts host stops and the second counts quit requests.
    UpdaterHooks hooks{[this] { ++host_stops_; }, [this] { ++quits_; }};
    return std::make_unique<Updater>(std::move(settings), std::make_unique<RecordingInstaller>(installs_, failure_),
                                     std::move(hooks), std::make_unique<LoopbackClient>(server));
  }

  TestSigner signer_;
  TempDir profile_{"win-updater"};
  std::vector<Installed> installs_;
  std::optional<std::string> failure_;
  int host_stops_ = 0;
  int quits_ = 0;
};

TEST(WindowsRelease, TargetIsWindowsX8664) {
  // On this platform release_os and machine_arch give windows and x86_64, and built_in_settings
  // carries them into its target.
  EXPECT_EQ(release_os(), "windows");
  EXPECT_EQ(machine_arch(), "x86_64");
  const UpdaterSettings settings = built_in_settings("C:\\profile");
  EXPECT_EQ(settings.target.os, "windows");
  EXPECT_EQ(settings.target.arch, "x86_64");
}

TEST_F(WindowsUpdater, ChecksDownloadsAndInstallsTheInstallerItsEntryNames) {
  // The plain key and the one with the installer kind both name this program.
  for (const std::string key : {"windows-x86_64", "windows-x86_64-nsis"}) {
    SCOPED_TRACE(key);
    installs_.clear();
    const std::string signature = signer_.sign(kInstaller, true, release_comment("0.9.0", kInstallerName));
    RawServer server({{"/latest.json", answer(manifest("0.9.0", key, kInstallerName, signature))},
                      {"/" + kInstallerName, answer({reinterpret_cast<const char*>(kInstaller.data()), kInstaller.size()})}});
    auto updater = make(server);

    auto info = updater->check();
    ASSERT_TRUE(info) << info.error();
    // The check reports the offered version, the running 0.4.6 and the notes. pub_date is not
    // included.
    EXPECT_EQ(info.value().dump(), R"({"version":"0.9.0","current":"0.4.6","notes":"Fixes."})");
    const auto pending = updater->pending();
    ASSERT_TRUE(pending);
    // The package is stored in profile/updates with exactly the served bytes, and its request
    // asked for an octet-stream.
    EXPECT_EQ(pending->file.parent_path(), profile_.path() / "updates");
    EXPECT_EQ(read_file(pending->file), kInstaller);
    EXPECT_NE(server.last_request().find("\r\nAccept: application/octet-stream\r\n"), std::string::npos);

    auto installed = updater->install();
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ(installs_.size(), 1u);
    EXPECT_EQ(installs_[0].kind, platform::InstallerKind::kWindowsExecutable);
    EXPECT_EQ(installs_[0].bytes, kInstaller);
    // After the install, the pending file is gone and 0.9.0 is recorded as the highest installed
    // version.
    EXPECT_FALSE(fs::exists(pending->file));
    EXPECT_EQ(read_highest_installed(profile_.path()), "0.9.0");
    fs::remove(profile_.path() / "highest-installed-version");
  }
  // Each pass made one host stop and one quit request, so after two passes both counts are two.
  EXPECT_EQ(host_stops_, 2);
  EXPECT_EQ(quits_, 2);
}

// Each case is refused at check, with a failure text that contains the expected words; no package
// is left pending, and install is refused too. The cases cover an absent platform entry, a package
// of the wrong kind, bytes that differ from what was signed, a signature naming another file and a
// 404 reply.
TEST_F(WindowsUpdater, RefusesWhatIsNotThisProgramsRelease) {
  const Bytes elf = bytes_of("\x7F" "ELF a Linux program");
  const std::string good = signer_.sign(kInstaller, true, release_comment("0.9.0", kInstallerName));
  const struct {
    const char* name;
    std::string manifest;
    std::string package_answer;
    std::string error;  // what the failure text holds
  } cases[] = {
      {"only a Linux entry", manifest("0.9.0", "linux-x86_64", kInstallerName, good), answer("unused"),
       "the platform `windows-x86_64` was not found in the response `platforms` object"},
      {"a Linux program", manifest("0.9.0", "windows-x86_64", kInstallerName,
                                   signer_.sign(elf, true, release_comment("0.9.0", kInstallerName))),
       answer({reinterpret_cast<const char*>(elf.data()), elf.size()}),
       "This update package is a Linux program and can't be installed on this system."},
      {"a changed installer", manifest("0.9.0", "windows-x86_64", kInstallerName, good), answer("MZ changed"),
       "The signature verification failed"},
      {"signed as another file", manifest("0.9.0", "windows-x86_64", kInstallerName,
                                          signer_.sign(kInstaller, true, release_comment("0.9.0", "Other.exe"))),
       answer({reinterpret_cast<const char*>(kInstaller.data()), kInstaller.size()}),
       "The update's signature is for another file."},
      {"missing", manifest("0.9.0", "windows-x86_64", kInstallerName, good), answer("", "404 Not Found"),
       "Download request failed with status: 404 Not Found"},
  };
  for (const auto& c : cases) {
    RawServer server({{"/latest.json", answer(c.manifest)}, {"/" + kInstallerName, c.package_answer}});
    auto updater = make(server);
    auto info = updater->check();
    ASSERT_FALSE(info) << c.name;
    EXPECT_NE(info.error().find(c.error), std::string::npos) << c.name << ": " << info.error();
    EXPECT_FALSE(updater->pending()) << c.name;
    auto installed = updater->install();
    EXPECT_FALSE(installed) << c.name;
  }
  // Across all cases nothing was installed and no host was stopped. The updates folder exists, but
  // refused downloads were not left in it.
  EXPECT_TRUE(installs_.empty());
  EXPECT_EQ(host_stops_, 0);
  // Nothing refused is left in the profile.
  EXPECT_TRUE(fs::is_empty(profile_.path() / "updates"));
}

// install_pending_at_quit installs without restart and runs the host-stop hook once, but never
// calls the quit hook. It also clears the pending package.
TEST_F(WindowsUpdater, AnInstallAtQuitStartsThePendingInstallerWithoutAskingToQuit) {
  const std::string signature = signer_.sign(kInstaller, true, release_comment("0.9.0", kInstallerName));
  RawServer server({{"/latest.json", answer(manifest("0.9.0", "windows-x86_64", kInstallerName, signature))},
                    {"/" + kInstallerName, answer({reinterpret_cast<const char*>(kInstaller.data()), kInstaller.size()})}});
  auto updater = make(server);
  ASSERT_TRUE(updater->check());
  updater->install_pending_at_quit();
  ASSERT_EQ(installs_.size(), 1u);
  EXPECT_EQ(installs_[0].bytes, kInstaller);
  EXPECT_FALSE(installs_[0].restart);
  EXPECT_EQ(host_stops_, 1);
  EXPECT_EQ(quits_, 0);
  EXPECT_FALSE(updater->pending());
}

TEST(WindowsUpdaterFiles, NewFilesAndTheRecordStayInThePrivateFolder) {
  TempDir profile("win-updater-files");
  // The private updates folder is profile/updates, created on the first call and accepted as it is
  // on the second.
  auto dir = private_updates_dir(profile.path());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir.value(), profile.path() / "updates");
  EXPECT_TRUE(private_updates_dir(profile.path())) << "an existing folder is taken as it is";

  auto first = new_private_file(dir.value(), "package-");
  auto second = new_private_file(dir.value(), "package-");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.value(), second.value());
  EXPECT_TRUE(first.value().filename().string().starts_with("package-"));
  // Each new file name is the prefix plus six characters, and two calls give different names.
  EXPECT_EQ(first.value().filename().string().size(), std::string("package-").size() + 6);

  auto folder = new_private_folder(dir.value(), "installer-");
  ASSERT_TRUE(folder) << folder.error();
  const Bytes content = bytes_of("MZ inside");
  ASSERT_TRUE(write_new_file(folder.value() / "Lark.exe", content));
  EXPECT_EQ(read_file(folder.value() / "Lark.exe"), content);
  // write_new_file refuses a path that already exists rather than replacing it.
  EXPECT_FALSE(write_new_file(folder.value() / "Lark.exe", content)) << "an existing file is never overwritten";

  // 0.7.1 is recorded before 0.6.0, yet the read gives 0.7.1, so recording a lower version does
  // not lower the record.
  for (const char* version : {"0.5.0", "0.7.1", "0.6.0"}) ASSERT_TRUE(record_installed(profile.path(), version));
  EXPECT_EQ(read_highest_installed(profile.path()), "0.7.1");
  // The record was replaced, never left beside a half-written copy.
  int records = 0;
  // updates is a folder, so the only regular file in the profile is the record.
  for (const auto& entry : fs::directory_iterator(profile.path())) records += entry.is_regular_file();
  EXPECT_EQ(records, 1);

  // A file where the folder should be is refused.
  TempDir other("win-updater-files-other");
  // A regular file named updates makes private_updates_dir fail with an "is not a private folder"
  // text.
  std::ofstream(other.path() / "updates") << "not a folder";
  auto refused = private_updates_dir(other.path());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("is not a private folder"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace lark::update
