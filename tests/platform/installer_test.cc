// The Linux install step against real files: the program is replaced whole or
// not at all, and a restart waits for the old process to end.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/temp_dir.h"
#include "platform/installer.h"
#include "platform/process.h"

namespace lark::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Reads the whole file in binary mode. A file that can't be opened gives an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Installer : public ::testing::Test {
 protected:
  // Each test starts with the old program in dir and the release bytes in package. Because package
  // lies outside dir, files_in_dir counts only what the install leaves there.
  void SetUp() override {
    fs::create_directories(dir);
    std::ofstream(program) << "old program";
    std::ofstream(package, std::ios::binary) << std::string(release.begin(), release.end());
  }
  // A test may leave the program's folder read-only.
  void TearDown() override { fs::permissions(dir, fs::perms::owner_all); }
  // After an install, a count of 1 means only the program remains. No temporary copy is left
  // behind, whether the install worked or failed.
  size_t files_in_dir() { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }

  lark::testing::TempDir temp{"install"};
  fs::path dir = temp / "app", program = dir / "lark";
  fs::path package = temp / "package";  // the verified download, outside the program's folder
  const Bytes release = {0x7F, 'E', 'L', 'F', 'n', 'e', 'w'};
};

TEST_F(Installer, ReplacesTheProgramAndMakesItExecutable) {
  auto installed = install_release(InstallerKind::kLinuxExecutable, package, program, false);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_all(program), std::string(release.begin(), release.end()));
  EXPECT_TRUE(fs::exists(package)) << "the download is the caller's to remove";
  struct stat st{};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // Only the nine permission bits are compared: the owner can read, write and run, and everyone
  // else can read and run.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(files_in_dir(), 1u) << "no temporary file stays behind";
}

TEST_F(Installer, RefusesWindowsInstallersAndLeavesTheProgram) {
  for (auto kind : {InstallerKind::kWindowsExecutable, InstallerKind::kWindowsMsi}) {
    // Both Windows kinds must fail here, and the old program must survive both refusals.
    EXPECT_FALSE(install_release(kind, package, program, false));
  }
  EXPECT_EQ(read_all(program), "old program");
}

TEST_F(Installer, AMissingFolderFailsWithTheSystemsReason) {
  auto installed = install_release(InstallerKind::kLinuxExecutable, package, dir / "gone" / "lark", false);
  ASSERT_FALSE(installed);
  // The error joins a fixed sentence with the system's message for the call that failed.
  EXPECT_EQ(installed.error(), "Couldn't install the update: No such file or directory");
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(Installer, AFolderItCannotWriteLeavesTheProgramWhole) {
  // Root ignores folder permissions, so the refusal this test needs can't happen when running as
  // root.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  // Without owner write on dir, no new file can be created beside the program, so the install must
  // fail before touching it.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  auto installed = install_release(InstallerKind::kLinuxExecutable, package, program, false);
  ASSERT_FALSE(installed);
  // Only the prefix is checked, because which call fails first, and its message, are up to the
  // installer.
  EXPECT_EQ(installed.error().rfind("Couldn't install the update: ", 0), 0u) << installed.error();
  EXPECT_EQ(read_all(program), "old program");
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(Installer, AMissingPackageLeavesTheProgramWhole) {
  auto installed = install_release(InstallerKind::kLinuxExecutable, dir / "no-such-download", program, false);
  ASSERT_FALSE(installed);
  // A package that can't be read gets its own prefix, distinct from the install failure above.
  EXPECT_EQ(installed.error(), "Couldn't read the update: No such file or directory");
  EXPECT_EQ(read_all(program), "old program");
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(Installer, RestartWaitsForTheOldProcessToEnd) {
  fs::path marker = dir / "started";
  fs::path script = dir / "new-lark";
  // The replacement is a shell script that proves it ran by creating marker.
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  // sleep 1 plays the old instance and stays alive for about a second.
  auto old = make_process_launcher()->launch({.program = "sleep", .args = {"1"}});
  ASSERT_TRUE(old) << old.error();
  ASSERT_TRUE(start_when_ended(old.value()->pid(), script));
  // At 400 ms the old process still has about 600 ms to run. A marker at this point would mean the
  // start did not wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(fs::exists(marker)) << "started while the old process still ran";
  ASSERT_TRUE(old.value()->wait_for(std::chrono::seconds(5)));
  // Polls up to 50 times at 100 ms each, giving the new program about five seconds after the old
  // one ends.
  for (int i = 0; i < 50 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace lark::platform
