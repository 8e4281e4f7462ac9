// The sign-in terminal on Linux: found on a real PATH.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/launching.h"
#include "fakes/temp_dir.h"

namespace lark::commands {
namespace {

TEST(FindTerminal, PrefersTheSystemChoice) {
  namespace fs = std::filesystem;
  const lark::testing::TempDir dir("term");
  fs::create_directories(dir / "with");
  fs::create_directories(dir / "without");
  // The script is made executable on the next line; the decoy below has a different name and no
  // execute bit.
  std::ofstream(dir / "with" / "x-terminal-emulator") << "#!/bin/sh\n";
  ::chmod((dir / "with" / "x-terminal-emulator").c_str(), 0755);
  std::ofstream(dir / "without" / "x-terminal-emulator-not") << "";
  // Folders are split on the colon and searched in order: the first holds no match, so the name
  // must come from the second.
  EXPECT_EQ(find_terminal((dir / "without").string() + ":" + (dir / "with").string()), "x-terminal-emulator");
  // With no match on the path, or an empty path, the expected fallback is xterm.
  EXPECT_EQ(find_terminal((dir / "without").string()), "xterm");
  EXPECT_EQ(find_terminal(""), "xterm");
}

}  // namespace
}  // namespace lark::commands
