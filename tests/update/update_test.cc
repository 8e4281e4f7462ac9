// The updater over faked HTTP: updates off with the placeholder key, what the
// signature binds (version and file), which addresses are fetched, and bad
// input of every kind; each refusal stores nothing and installs nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fakes/fakes.h"
#include "fakes/temp_dir.h"
#include "recording_installer.h"
#include "signing.h"
#include "update/net/release_http.h"
#include "update/update.h"

namespace lark::update {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using testing::Installed;
using testing::RecordingInstaller;
using testing::release_comment;
using testing::TestSigner;

const Bytes kElf = {0x7F, 'E', 'L', 'F', 'n', 'e', 'w'};
constexpr const char* kManifestUrl = "https://releases.example/latest.json";
constexpr const char* kPackageUrl = "https://releases.example/v/lark-0.4.7-linux-x86_64";

// pubkey_configured counts a key as not configured when it is empty or begins with the seven
// characters REPLACE. The rows probe that prefix rule at its edges: the bare prefix, the full
// placeholder, a key one character short of the prefix, a lowercase spelling and an ordinary key.
TEST(UpdaterConfigured, KeyRule) {
  const struct {
    std::string key;
    bool configured;
  } cases[] = {
      {"", false},
      {"REPLACE", false},
      {"REPLACE_WITH_MINISIGN_PUBLIC_KEY", false},
      {"REPLAC", true},  // shorter than seven characters: the prefix test does not apply
      {"R", true},
      {"replace_me", true},  // the test is case-sensitive
      {"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3", true},
  };
  // Each row streams its key with the assertion, so a failure names the row that broke.
  for (const auto& c : cases) EXPECT_EQ(pubkey_configured(c.key), c.configured) << c.key;
}

TEST(UpdatesOff, CommandsFailWithTheNotEnabledTextAndTouchNothing) {
  // The test holds only for a build whose built-in key is the placeholder; this assertion stops it
  // before any request could reach a real release host.
  ASSERT_FALSE(updater_configured()) << "this build carries a real key";
  const lark::testing::TempDir temp("updates-off");
  const fs::path profile = temp / "profile";
  // The updater is built from the same parts a shipped build uses (built-in settings, the platform
  // installer and the built-in transport), so the refusal checked here is the one users would get.
  Updater updater(built_in_settings(profile), platform::make_installer({}), {},
                  make_release_http_client(built_in_transport()));
  auto check = updater.check();
  ASSERT_FALSE(check);
  // check refuses with kUpdatesNotEnabled, and install refuses with the same text, without
  // attempting a request.
  EXPECT_EQ(check.error(), kUpdatesNotEnabled);
  auto install = updater.install();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), kUpdatesNotEnabled);
  EXPECT_FALSE(updater.pending().has_value());
  // The profile folder is not even created, so with updates off the updater writes nothing.
  EXPECT_FALSE(fs::exists(profile)) << "nothing was written";

  // Install-on-quit defaults to on even with updates off, and the setter still works. With nothing
  // pending, install_pending_at_quit has no effect.
  EXPECT_TRUE(updater.install_on_quit());
  updater.set_install_on_quit(false);
  EXPECT_FALSE(updater.install_on_quit());
  updater.install_pending_at_quit();  // nothing pending: returns without effect
}

TEST(TrustedComment, TheReleaseToolsForm) {
  // The accepted form is the word lark, one space, a dotted version, one space and a bare file
  // name. The version and the file name are read back separately.
  const auto read = parse_trusted_comment("lark 0.4.7 lark-0.4.7-linux-x86_64.tar.gz");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "0.4.7");
  EXPECT_EQ(read->file_name, "lark-0.4.7-linux-x86_64.tar.gz");
  // A prerelease suffix stays part of the version.
  EXPECT_EQ(parse_trusted_comment("lark 1.0.0-rc.1 Lark_1.0.0_x64-setup.exe")->version, "1.0.0-rc.1");
  // Each string breaks one part of that form. They cover absent fields, a trailing space or tab, a
  // doubled space, a third field, a changed or prefixed first word, a v before the version, a
  // two-part version, a path in the file name and the key-value timestamp form.
  for (const char* other : {"", "lark", "lark 0.4.7", "lark 0.4.7 ", "Lark 0.4.7 f", "lark  0.4.7 f", "lark 0.4.7 f g",
                            "lark v0.4.7 f", "lark 0.4 f", "lark 0.4.7 dir/f", "timestamp:1765000000\tfile:lark",
                            "lark 0.4.7 f\t", "xlark 0.4.7 f"}) {
    // Quoting the input makes empty and whitespace-only cases readable in a failure.
    EXPECT_FALSE(parse_trusted_comment(other)) << '"' << other << '"';
  }
}

TEST(TrustedComment, FileNameOfAnAddress) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://r.example/v/lark-0.4.7.tar.gz", "lark-0.4.7.tar.gz"},
      {"https://r.example/v/lark?token=a/b", "lark"},
      {"https://r.example/v/lark#x/y", "lark"},
      {"https://r.example/v/", ""},
      {"https://r.example/v/a%20b", "a%20b"},
  };
  // url_file_name drops any query or fragment before taking the text after the last slash. For
  // lark?token=a/b the slash inside the query is ignored and the name is lark. A trailing slash
  // gives an empty name, and percent escapes are kept as written.
  for (const auto& c : cases) EXPECT_EQ(url_file_name(c.url), c.name) << c.url;
}

TEST(Transport, OnlyHttpsExceptLoopbackInTestBuilds) {
  // The first field marks a test build, which lets plain http reach loopback hosts. Both policies
  // leave the second field empty.
  const TransportPolicy test_build{true, ""}, release_build{false, ""};
  const struct {
    const char* url;
    bool in_test_build;
    bool in_release_build;
  } cases[] = {
      {"https://releases.example/latest.json", true, true},
      {"HTTPS://releases.example/latest.json", true, true},
      {"https://127.0.0.1:8443/latest.json", true, true},
      {"http://127.0.0.1:8080/latest.json", true, false},
      {"http://localhost:8080/latest.json", true, false},
      {"http://[::1]:8080/latest.json", true, false},
      {"http://releases.example/latest.json", false, false},
      {"http://127.0.0.2/latest.json", false, false},
      {"http://localhost.releases.example/latest.json", false, false},
      {"http://192.168.1.10/latest.json", false, false},
      {"ftp://127.0.0.1/latest.json", false, false},
      {"file:///etc/passwd", false, false},
      {"not an address", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!address_problem(c.url, test_build), c.in_test_build) << c.url;
    EXPECT_EQ(!address_problem(c.url, release_build), c.in_release_build) << c.url;
  }
  // The refusal text quotes the whole address.
  EXPECT_EQ(address_problem("http://releases.example/x", test_build),
            "Lark fetches updates only over https, not from http://releases.example/x.");
}

/// An updater over fake HTTP and a recording installer, with a profile folder
/// of its own and the running version 0.4.6.
class UpdaterOverFakes : public ::testing::Test {
 protected:
  // Settings take effect only when updater() builds a new updater. Tests therefore change them
  // before the first updater() call, or after a TearDown.
  void SetUp() override {
    settings.endpoint = kManifestUrl;
    settings.pubkey = signer.public_key_setting();
    // The target is linux, x86_64, kind bin, running 0.4.6. The linux-x86_64 key that offer()
    // writes into the manifest matches it.
    settings.target = {"linux", "x86_64", "bin", "0.4.6"};
    settings.profile_dir = profile;
  }
  // Also between the cases of one test: a fresh updater over an empty profile.
  void TearDown() override {
    // Resetting makes the next updater() build a fresh updater and fake from the current settings.
    // Removing the profile clears downloads and the highest-installed record.
    updater_.reset();
    fs::remove_all(profile);
  }

  Updater& updater() {
    // http is a raw pointer into the fake that updater_ owns, so it stays valid only until
    // updater_ is reset.
    if (!updater_) {
      auto fake = std::make_unique<lark::testing::FakeHttpClient>();
      http = fake.get();
      UpdaterHooks hooks;
      // host_stops counts each run of the before_install hook; a refused command must leave it at
      // zero.
      hooks.before_install = [this] { ++host_stops; };
      updater_ = std::make_unique<Updater>(settings, std::make_unique<RecordingInstaller>(installs, no_failure), hooks,
                                           std::move(fake));
    }
    return *updater_;
  }

  /// The manifest offers `version` at `url`; the package there is `package`.
  void offer(const std::string& version, const std::string& url, const std::string& signature,
             const Bytes& package = kElf) {
    // Building the updater first sets http, so the answers below go to the fake this updater
    // actually uses.
    updater();
    nlohmann::json manifest = {{"version", version},
                               {"platforms", {{"linux-x86_64", {{"signature", signature}, {"url", url}}}}}};
    // The manifest and the package both answer 200 OK; the last two fields are left empty and
    // zero.
    http->answers[kManifestUrl] = {200, "OK", manifest.dump(), {}, 0};
    http->answers[url] = {200, "OK", std::string(package.begin(), package.end()), {}, 0};
  }

  size_t downloads() {
    std::error_code ec;
    size_t n = 0;
    // A profile without an updates folder sets ec, and the loop counts zero, so refusals that
    // never create the folder still pass.
    for (auto it = fs::directory_iterator(profile / "updates", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  /// Both commands refuse with `error`, and nothing is stored, installed or stopped.
  void expect_refused(const std::string& error, const std::string& name) {
    auto info = updater().check();
    ASSERT_FALSE(info) << name;
    EXPECT_EQ(info.error(), error) << name;
    // install runs after the failed check and fetches on its own.
    // AVersionPutBackAfterAFailedStartIsNotOfferedAgain counts one manifest request for each
    // command.
    auto installed = updater().install();
    ASSERT_FALSE(installed) << name;
    EXPECT_EQ(installed.error(), error) << name;
    // No pending package, no file in updates, no recorded install and no hook call together show
    // that a refusal left no state.
    EXPECT_FALSE(updater().pending()) << name;
    EXPECT_EQ(downloads(), 0u) << name;
    EXPECT_TRUE(installs.empty()) << name;
    EXPECT_EQ(host_stops, 0) << name;
  }

  TestSigner signer;
  lark::testing::TempDir temp{"update"};
  fs::path profile = temp / "profile";
  UpdaterSettings settings;
  lark::testing::FakeHttpClient* http = nullptr;
  std::vector<Installed> installs;
  // Never set in this file, so every recording installer here is given an empty failure.
  std::optional<std::string> no_failure;
  int host_stops = 0;
  std::unique_ptr<Updater> updater_;
};

// Every case signs the same package. Only the signed comment, the manifest's version, the recorded
// highest install or the address changes.
TEST_F(UpdaterOverFakes, TheSignatureBindsVersionAndFile) {
  const struct {
    const char* name;
    const char* offered;  // the manifest's version
    std::string comment;  // what the package was signed as
    std::optional<std::string> highest_installed;
    // By default the package is fetched from kPackageUrl. The query case shows that ?sig=1 does
    // not change the file name the signature must match.
    std::string url = kPackageUrl;
    const char* error = nullptr;  // null: accepted
  } cases[] = {
      {"signed 0.4.7, offered as 0.4.7", "0.4.7", release_comment("0.4.7", "lark-0.4.7-linux-x86_64"), {}},
      {"an address with a query", "0.4.7", release_comment("0.4.7", "lark-0.4.7-linux-x86_64"), {},
       std::string(kPackageUrl) + "?sig=1"},
      {"an unreadable record counts as none", "0.4.7", release_comment("0.4.7", "lark-0.4.7-linux-x86_64"),
       "not a version"},
      {"signed 0.4.0, offered as 9.9.9", "9.9.9", release_comment("0.4.0", "lark-0.4.7-linux-x86_64"), {}, kPackageUrl,
       "The update's signature is for version 0.4.0, not 9.9.9."},
      {"signed for another file", "0.4.7", release_comment("0.4.7", "lark-0.4.7-windows-x86_64.zip"), {}, kPackageUrl,
       "The update's signature is for another file."},
      {"a comment without a version", "0.4.7", "timestamp:1765000000\tfile:lark-0.4.7-linux-x86_64", {}, kPackageUrl,
       "The update's signature does not name its version."},
      {"older than what was installed", "0.4.7", release_comment("0.4.7", "lark-0.4.7-linux-x86_64"), "0.5.0",
       kPackageUrl, "The offered update 0.4.7 is older than a version Lark has already installed (0.5.0)."},
      {"the installed version again", "0.4.7", release_comment("0.4.7", "lark-0.4.7-linux-x86_64"), "0.4.7",
       kPackageUrl, "The offered update 0.4.7 was already installed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting between cases gives each case a new updater, a new fake and an empty profile.
    TearDown();
    installs.clear();
    // The record is compared with the offered version, not with the running 0.4.6. A record of
    // 0.5.0 refuses 0.4.7 as older, an equal 0.4.7 is refused as already installed, and an
    // unreadable record is ignored.
    if (c.highest_installed) {
      fs::create_directories(profile);
      std::ofstream(profile / "highest-installed-version") << *c.highest_installed << "\n";
    }
    offer(c.offered, c.url, signer.sign(kElf, true, c.comment));
    if (c.error) {
      expect_refused(c.error, c.name);
      continue;
    }
    // An accepted offer returns JSON naming the offered version, leaves one pending package and
    // stores exactly one download.
    auto info = updater().check();
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info.value()["version"], c.offered);
    ASSERT_TRUE(updater().pending());
    EXPECT_EQ(downloads(), 1u);
  }
}

TEST_F(UpdaterOverFakes, AVersionPutBackAfterAFailedStartIsNotOfferedAgain) {
  // As the restarter leaves it: 0.4.7 installed (so recorded), failed, put back.
  settings.bundle_root = profile / "install";
  fs::create_directories(settings.bundle_root);
  // 0.4.7 is listed in failed-to-start. The refusal names it and the running 0.4.6 that was put
  // back.
  std::ofstream(settings.bundle_root / "failed-to-start") << "0.4.5\n0.4.7\n";
  std::ofstream(profile / "highest-installed-version") << "0.4.7\n";
  offer("0.4.7", kPackageUrl, signer.sign(kElf, true, release_comment("0.4.7", "lark-0.4.7-linux-x86_64")));
  expect_refused(
      "Lark 0.4.7 did not start on this computer and Lark 0.4.6 was put back, so 0.4.7 is not installed again. A "
      "later release will be.",
      "the version that failed");
  // The refusal comes after the manifest is read but before the package is fetched, so each
  // command makes one request.
  EXPECT_EQ(http->asked.size(), 2u) << "one manifest request for each command, no download";

  // 0.4.8 is not listed as failed, so the same updater offers it. The signed file name still
  // matches the package address.
  offer("0.4.8", kPackageUrl, signer.sign(kElf, true, release_comment("0.4.8", "lark-0.4.7-linux-x86_64")));
  auto info = updater().check();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info.value()["version"], "0.4.8");
}

TEST_F(UpdaterOverFakes, AnOlderSignedBuildOfferedAsItselfIsNoUpdate) {
  // Signed and offered as 0.4.5, which is below the running 0.4.6. check succeeds with null JSON,
  // meaning no update, and downloads nothing.
  offer("0.4.5", kPackageUrl, signer.sign(kElf, true, release_comment("0.4.5", "lark-0.4.7-linux-x86_64")));
  auto info = updater().check();
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info.value().is_null());
  EXPECT_EQ(http->asked.size(), 1u) << "only the manifest was fetched";
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(UpdaterOverFakes, PlainHttpIsRefusedBeforeAnyRequest) {
  const std::string signature = signer.sign(kElf, true, release_comment("0.4.7", "lark-0.4.7-linux-x86_64"));
  // The package's address: the manifest is fetched, the package is not.
  offer("0.4.7", "http://releases.example/v/lark-0.4.7-linux-x86_64", signature);
  expect_refused("Lark fetches updates only over https, not from http://releases.example/v/lark-0.4.7-linux-x86_64.",
                 "http package");
  // The http package address is refused before it is requested, so every recorded request went to
  // the manifest.
  for (const auto& asked : http->asked) EXPECT_EQ(asked.url, kManifestUrl);

  // The endpoint's: nothing is fetched. Loopback is no exception outside test builds.
  for (const char* endpoint : {"http://releases.example/latest.json", "http://127.0.0.1:9/latest.json"}) {
    // The endpoint is changed before TearDown, so offer() builds an updater that reads it.
    settings.endpoint = endpoint;
    TearDown();
    offer("0.4.7", kPackageUrl, signature);
    expect_refused(std::string("Lark fetches updates only over https, not from ") + endpoint + ".", endpoint);
    EXPECT_TRUE(http->asked.empty()) << endpoint;
  }
}

TEST_F(UpdaterOverFakes, TransfersAreBounded) {
  // The package request takes its deadline and size limit from settings. The manifest request uses
  // fixed limits: 1 << 20 = 1,048,576 bytes, 60 seconds, and an Accept of JSON.
  settings.package_deadline = std::chrono::seconds(2);
  settings.max_package_bytes = 4096;
  offer("0.4.7", kPackageUrl, signer.sign(kElf, true, release_comment("0.4.7", "lark-0.4.7-linux-x86_64")));
  ASSERT_TRUE(updater().check());
  ASSERT_EQ(http->asked.size(), 2u);
  EXPECT_EQ(http->asked[0].accept, "application/json");
  EXPECT_EQ(http->asked[0].max_bytes, size_t(1) << 20);
  EXPECT_EQ(http->asked[0].deadline, std::chrono::seconds(60));
  EXPECT_EQ(http->asked[1].accept, "application/octet-stream");
  EXPECT_EQ(http->asked[1].max_bytes, 4096u);
  EXPECT_EQ(http->asked[1].deadline, std::chrono::seconds(2));
}

// Each case breaks one thing: the manifest body, the signature file or the package bytes. Every
// case must be refused with no state left.
TEST_F(UpdaterOverFakes, BadInputIsRefusedAndChangesNothing) {
  const std::string comment = release_comment("0.4.7", "lark-0.4.7-linux-x86_64");
  const std::string good = signer.sign(kElf, true, comment);
  std::string truncated_file = testing::decoded(good);
  // The decoded signature file is cut just before its trusted comment line, which the decoder then
  // rejects as not a minisign signature file.
  truncated_file.resize(truncated_file.find("trusted comment:"));
  std::string legacy_line_file = testing::decoded(good);
  {
    // The signature line of another algorithm ("Xx").
    const size_t start = legacy_line_file.find('\n') + 1, end = legacy_line_file.find('\n', start);
    std::string line = decode_base64(legacy_line_file.substr(start, end - start)).value();
    line[0] = 'X', line[1] = 'x';
    legacy_line_file.replace(start, end - start,
                             platform::base64_encode({reinterpret_cast<const unsigned char*>(line.data()), line.size()}));
  }
  const Bytes windows_installer = {'M', 'Z', 0x90, 0, 's', 'e', 't', 'u', 'p'};
  const Bytes shell_script = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h'};
  // The valid platforms member is reused so that each manifest case differs only in the field
  // under test.
  const std::string platforms =
      R"("platforms":{"linux-x86_64":{"signature":")" + good + R"(","url":")" + kPackageUrl + R"("}})";
  const std::string invalid_json = "Could not fetch a valid release JSON from the remote";
  const struct {
    const char* name;
    std::string manifest;
    std::string signature;
    Bytes package;
    std::string error;
  } cases[] = {
      {"a manifest that is not JSON", "<html>maintenance</html>", good, kElf, invalid_json},
      {"a manifest that is too large", R"({"version":"0.4.7","notes":")" + std::string(1 << 20, 'n') + R"(",)" +
                                           platforms + "}",
       good, kElf, invalid_json},
      {"a manifest without a version", "{" + platforms + "}", good, kElf, invalid_json},
      {"a manifest without a url", R"({"version":"0.4.7","signature":"s"})", good, kElf,
       "the `url` field was not set on the updater response"},
      {"a manifest without a signature", R"({"version":"0.4.7","url":"u"})", good, kElf,
       "the `signature` field was not set on the updater response"},
      {"a manifest with a bad date", R"({"version":"0.4.7","pub_date":"2026-02-30T00:00:00Z",)" + platforms + "}", good,
       kElf, "invalid value for `pub_date`: day out of range"},
      {"a manifest for another platform", R"({"version":"0.4.7","platforms":{"plan9-mips":{"signature":"s","url":"u"}}})",
       good, kElf, "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {"a truncated signature file", "", testing::encoded(truncated_file), kElf,
       "failed to decode the signature: it is not a minisign signature file"},
      {"a signature of another algorithm", "", testing::encoded(legacy_line_file), kElf,
       "failed to decode the signature: unsupported algorithm"},
      {"a Windows installer", "", signer.sign(windows_installer, true, comment), windows_installer,
       "This update package is a Windows installer and can't be installed on this system."},
      {"a package of no known kind", "", signer.sign(shell_script, true, comment), shell_script,
       "The update package is of an unknown kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    installs.clear();
    offer("0.4.7", kPackageUrl, c.signature, c.package);
    // An empty manifest keeps the manifest offer() wrote, so only the signature or package
    // differs. Otherwise the body of offer()'s 200 answer is replaced.
    if (!c.manifest.empty()) http->answers[kManifestUrl].body = c.manifest;
    expect_refused(c.error, c.name);
  }
}

// The installation kind in settings decides which package form is accepted. A system package
// accepts none.
TEST_F(UpdaterOverFakes, TheInstallationDecidesWhatItTakes) {
  using platform::Installation;
  using platform::InstallerKind;
  const Bytes bundle = {0x1F, 0x8B, 0x08, 0x00, 't', 'a', 'r'};
  const std::string bundle_url = "https://releases.example/v/lark-0.4.7-linux-x86_64.tar.gz";
  const std::string managed(kManagedByPackageManager);
  const struct {
    const char* name;
    Installation installation;
    Bytes package;
    std::string url;
    std::string error;  // empty: installed as `kind`
    InstallerKind kind = InstallerKind::kLinuxBundle;
  } cases[] = {
      {"a bundle install takes a bundle", Installation::kBundle, bundle, bundle_url, ""},
      {"a build tree takes a program", Installation::kUnpackaged, kElf, kPackageUrl, "",
       InstallerKind::kLinuxExecutable},
      {"a bundle install refuses a program", Installation::kBundle, kElf, kPackageUrl,
       "This update package is a single program file, but this Lark was installed from a bundle and updates only "
       "from a bundle."},
      {"a build tree refuses a bundle", Installation::kUnpackaged, bundle, bundle_url,
       "This update package is a bundle, and this Lark was not installed from one: unpack the bundle and run its "
       "install.sh."},
      {"a system package takes nothing", Installation::kDeb, bundle, bundle_url, managed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    installs.clear();
    host_stops = 0;
    settings.installation = c.installation;
    // Signing with the file name taken from the address makes the file check pass, so only the
    // installation rule decides the outcome.
    offer("0.4.7", c.url, signer.sign(c.package, true, release_comment("0.4.7", url_file_name(c.url))), c.package);
    if (!c.error.empty()) {
      expect_refused(c.error, c.name);
      if (c.installation == Installation::kDeb) {
        // A kDeb installation is refused before even the manifest is requested.
        EXPECT_TRUE(http->asked.empty()) << "nothing is even looked up";
      }
      continue;
    }
    // install runs without a prior check: it fetches, verifies and installs in one call. It
    // records one install of the kind the installation calls for, with restart set, after one host
    // stop.
    auto installed = updater().install();
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].kind, c.kind);
    EXPECT_EQ(installs[0].bytes, c.package);
    EXPECT_TRUE(installs[0].restart);
    EXPECT_EQ(host_stops, 1);
  }
}

}  // namespace
}  // namespace lark::update
