// Start at sign-in on Linux: the XDG autostart entry, and written to a real
// folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/temp_dir.h"
#include "platform/autostart.h"

namespace lark::platform {
namespace {

namespace fs = std::filesystem;

TEST(XdgAutostartEntry, ExecQuoting) {
  // From the expected texts: a path with a space, quote, `$`, backtick, backslash or semicolon is
  // wrapped in double quotes. Inside the quotes each such character is escaped with a backslash,
  // and the backslashes are doubled again. For example, a"b becomes "/opt/a\\"b/lark". A `%`
  // becomes `%%` without quoting, and UTF-8 passes through unchanged.
  const struct {
    std::vector<std::string> argv;
    std::string exec;
  } cases[] = {
      {{"/usr/bin/lark", "--minimized"}, "/usr/bin/lark --minimized"},
      {{"/opt/My Apps/lark", "--minimized"}, "\"/opt/My Apps/lark\" --minimized"},
      {{"/opt/a\"b/lark"}, "\"/opt/a\\\\\"b/lark\""},
      {{"/opt/$HOME/`x`"}, "\"/opt/\\\\$HOME/\\\\`x\\\\`\""},
      {{"/opt/back\\slash"}, "\"/opt/back\\\\\\\\slash\""},
      {{"/opt/100%/lark"}, "/opt/100%%/lark"},
      {{"/opt/semi;colon"}, "\"/opt/semi;colon\""},
      {{"/opt/caf\xC3\xA9/lark"}, "/opt/caf\xC3\xA9/lark"},
  };
  for (const auto& c : cases) {
    auto exec = desktop_entry_exec(c.argv);
    ASSERT_TRUE(exec) << c.argv[0];
    EXPECT_EQ(exec.value(), c.exec);
  }
  // A newline or invalid UTF-8 in the path makes the call fail instead of producing an Exec line.
  EXPECT_FALSE(desktop_entry_exec({"/opt/line\nbreak"}));
  EXPECT_FALSE(desktop_entry_exec({"/opt/bad\xff"}));
}

TEST(XdgAutostartEntry, Text) {
  auto text = xdg_autostart_entry("/opt/lark/lark");
  ASSERT_TRUE(text);
  // The exact text. The Exec line follows the same quoting rules and always appends --minimized.
  EXPECT_EQ(text.value(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Lark\n"
            "Comment=Start Lark in the notification area\n"
            "Exec=/opt/lark/lark --minimized\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

struct XdgFolder : ::testing::Test {
  lark::testing::TempDir dir{"autostart"};
  // Returns "" when the file is absent, because reading from a failed stream leaves the buffer
  // empty.
  std::string read() {
    std::ifstream in(dir / "autostart" / "lark.desktop");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(XdgFolder, SetGetAndRemove) {
  auto a = make_xdg_autostart(dir / "autostart");
  EXPECT_FALSE(a->enabled().value());
  // Removing when nothing is registered is not an error.
  EXPECT_TRUE(a->set(false, "/opt/lark/lark"));  // nothing registered: still success
  ASSERT_TRUE(a->set(true, "/opt/lark dir/lark"));  // creates the folder
  EXPECT_NE(read().find("Exec=\"/opt/lark dir/lark\" --minimized\n"), std::string::npos);
  EXPECT_TRUE(a->enabled().value());
  ASSERT_TRUE(a->set(false, "/opt/lark dir/lark"));
  EXPECT_FALSE(fs::exists(dir / "autostart" / "lark.desktop"));
  EXPECT_FALSE(a->enabled().value());
  // An empty executable path is refused, and no file is left behind.
  EXPECT_FALSE(a->set(true, ""));  // no known path: refused, nothing written
  EXPECT_FALSE(fs::exists(dir / "autostart" / "lark.desktop"));
}

TEST_F(XdgFolder, GetHonoursAnEntryTheSessionDisabled) {
  auto a = make_xdg_autostart(dir / "autostart");
  const struct {
    std::string extra;
    bool enabled;
  } cases[] = {
      {"", true},
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
  };
  for (const auto& c : cases) {
    // Each case starts from a freshly written entry, because `set` rewrites the file, so one
    // case's edit does not leak into the next.
    ASSERT_TRUE(a->set(true, "/opt/lark/lark"));
    std::string text = read();
    // Later keys win in the session's reading; replace the enabled flag when it is set here.
    if (c.extra.rfind("X-GNOME", 0) == 0) {
      // 31 is the length of "X-GNOME-Autostart-enabled=true\n", newline included, so the flag line
      // is swapped out whole.
      text.replace(text.find("X-GNOME-Autostart-enabled=true\n"), 31, c.extra);
    } else {
      // Hidden lines go after the last key.
      text += c.extra;
    }
    std::ofstream(dir / "autostart" / "lark.desktop") << text;
    EXPECT_EQ(a->enabled().value(), c.enabled) << c.extra;
  }
}

}  // namespace
}  // namespace lark::platform
