// How the program was installed (the packaging file beside it) and the
// stable path registrations name inside a bundle install.

#include "platform/installation.h"

#include "platform/installer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "fakes/temp_dir.h"

namespace lark::platform {
namespace {

namespace fs = std::filesystem;

// read_installation is handed the program's path, dir/"lark", and looks for a file named packaging
// in the same folder. The program file itself is never created here.
TEST(Installation, ReadFromThePackagingFileBesideTheProgram) {
  const lark::testing::TempDir dir("installation");
  const struct {
    const char* name;
    std::optional<std::string> packaging;  // nothing: no file
    Installation expected;
  } cases[] = {
      {"no file: a build tree", std::nullopt, Installation::kUnpackaged},
      {"bundle", "bundle\n", Installation::kBundle},
      {"deb", "deb\n", Installation::kDeb},
      {"without a line feed, with CR and spaces", " deb \r\n", Installation::kDeb},
      {"empty", "", Installation::kUnpackaged},
      {"another word", "snap\n", Installation::kUnpackaged},
      {"two words", "bundle deb\n", Installation::kUnpackaged},
      {"a long file", "bundle\n" + std::string(200, 'x'), Installation::kUnpackaged},
  };
  // Each case starts with no packaging file, so a file written by one case never leaks into the
  // next. A nullopt case therefore tests an absent file.
  for (const auto& c : cases) {
    fs::remove(dir / "packaging");
    // Binary mode keeps the CR in " deb \r\n" exactly as written, so trimming it is left to the
    // reader.
    if (c.packaging) std::ofstream(dir / "packaging", std::ios::binary) << *c.packaging;
    // Only a single known word names a kind, once spaces, CR and LF around it are trimmed. An
    // empty file, an unknown word, two words, or a first line followed by more text all read as
    // kUnpackaged.
    EXPECT_EQ(read_installation(dir / "lark"), c.expected) << c.name;
  }
  fs::remove(dir / "packaging");
  // A directory where the file is expected must also fall back to kUnpackaged rather than fail.
  fs::create_directory(dir / "packaging");
  EXPECT_EQ(read_installation(dir / "lark"), Installation::kUnpackaged) << "a folder of that name";
}

// A path of the form root/versions/version/program maps to root/current/program; for example
// .../lark/versions/0.4.7/lark becomes .../lark/current/lark. Paths that don't fit come back
// unchanged: a program one folder deeper, a hidden .incoming- version folder, a root of just "/",
// a relative path and the empty path.
TEST(Installation, StableLaunchPathInsideABundlesVersions) {
  const struct {
    const char* executable;
    const char* stable;
  } cases[] = {
      {"/home/ada/.local/share/lark/versions/0.4.7/lark", "/home/ada/.local/share/lark/current/lark"},
      {"/data/My Apps/lark/versions/1.0.0-rc.1/lark", "/data/My Apps/lark/current/lark"},
      {"/opt/x/versions/0.4.7/lark-dev", "/opt/x/current/lark-dev"},
      {"/home/ada/.local/share/lark/versions/0.4.7/./lark", "/home/ada/.local/share/lark/current/lark"},
      // Not a version folder of a bundle install: left as it is.
      {"/home/ada/.local/share/lark/current/lark", "/home/ada/.local/share/lark/current/lark"},
      {"/usr/lib/lark/lark", "/usr/lib/lark/lark"},
      {"/home/ada/src/lark/build/src/shell/lark", "/home/ada/src/lark/build/src/shell/lark"},
      {"/home/ada/.local/share/lark/versions/.incoming-0.4.7-x1/lark",
       "/home/ada/.local/share/lark/versions/.incoming-0.4.7-x1/lark"},
      {"/home/ada/lark/versions/0.4.7/bin/lark", "/home/ada/lark/versions/0.4.7/bin/lark"},
      {"/versions/0.4.7/lark", "/versions/0.4.7/lark"},
      {"lark/versions/0.4.7/lark", "lark/versions/0.4.7/lark"},
      {"", ""},
  };
  // The case with ./ before the program shows the path is normalised before it is matched.
  for (const auto& c : cases) EXPECT_EQ(stable_launch_path(c.executable), fs::path(c.stable)) << c.executable;

  // bundle_location exposes the three parts of that match: the folder above versions, the version
  // folder's name and the program's file name.
  auto at = bundle_location("/home/ada/.local/share/lark/versions/0.4.7/lark");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->root, "/home/ada/.local/share/lark");
  EXPECT_EQ(at->version, "0.4.7");
  EXPECT_EQ(at->program, "lark");
}

TEST(InstallTimes, TheStartDeadlineIsSetOnlyInTestBuildsAndOnlyToAWholeNumber) {
  using std::chrono::milliseconds;
  // The expected default comes from a value-initialised InstallTimes, so the test holds whatever
  // that default is.
  const milliseconds kDefault = InstallTimes{}.start;
  const struct {
    std::optional<std::string> value;
    bool honoured;
    milliseconds start;
  } cases[] = {
      {"2500", true, milliseconds(2500)},
      {"600000", true, milliseconds(600000)},
      {"2500", false, kDefault},  // a release build
      {std::nullopt, true, kDefault},
      {"", true, kDefault},
      {"0", true, kDefault},
      {"600001", true, kDefault},
      {"-5", true, kDefault},
      {"2.5", true, kDefault},
      {"25s", true, kDefault},
      {" 2500", true, kDefault},
      {"99999999999999999999999", true, kDefault},
  };
  // A value is taken only when honoured is true and it is bare decimal digits from 1 to 600000.
  // Zero, values over the limit, signs, decimals, units, leading spaces, a number too big for any
  // integer and an unset value all keep the default start.
  for (const auto& c : cases) {
    const auto times = install_times_from(c.value, c.honoured);
    EXPECT_EQ(times.start, c.start) << c.value.value_or("(unset)") << (c.honoured ? "" : " in a release build");
    // The unpack time never follows the value, whether it is honoured or not.
    EXPECT_EQ(times.unpack, InstallTimes{}.unpack);
  }
}

}  // namespace
}  // namespace lark::platform
