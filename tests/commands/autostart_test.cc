// Start at sign-in: the Windows registry form over a fake registry, and the
// XDG autostart entry written to a real folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

#include "commands/autostart_registry.h"
#include "platform/autostart.h"

namespace lark::commands {
namespace {

namespace fs = std::filesystem;
using winreg::Root;
using winreg::Status;

// A registry of two roots. `denied` roots refuse every write; keys listed in
// `keys` exist; values live under "root|key|name".
class FakeRegistry : public winreg::Registry {
 public:
  // Every call is logged before its checks, so the log shows attempted writes. A denied root wins
  // over fail_code, and a successful write also creates its key.
  Status set_string(Root root, std::string_view key, std::string_view name, const std::string& data) override {
    log.push_back("set_string " + tag(root));
    if (denied.count(root)) return {winreg::kErrorAccessDenied};
    if (fail_code) return {fail_code};
    keys.insert(path(root, key));
    values[path(root, key, name)] = std::vector<std::uint8_t>(data.begin(), data.end());
    return {};
  }
  // Never creates a key and ignores `denied`: it only fails when the key is absent.
  Status set_binary(Root root, std::string_view key, std::string_view name, const std::vector<std::uint8_t>& data) override {
    log.push_back("set_binary " + tag(root));
    if (!keys.count(path(root, key))) return {winreg::kErrorFileNotFound};
    values[path(root, key, name)] = data;
    return {};
  }
  Status delete_value(Root root, std::string_view key, std::string_view name) override {
    log.push_back("delete " + tag(root));
    if (denied.count(root)) return {winreg::kErrorAccessDenied};
    // Refused on a denied root; deleting a value that does not exist reports file-not-found.
    return values.erase(path(root, key, name)) ? Status{} : Status{winreg::kErrorFileNotFound};
  }
  // Reads never fail; they only report presence.
  Status key_exists(Root root, std::string_view key, bool& exists) override {
    exists = keys.count(path(root, key)) > 0;
    return {};
  }
  Status read_value(Root root, std::string_view key, std::string_view name,
                    std::optional<std::vector<std::uint8_t>>& data) override {
    auto it = values.find(path(root, key, name));
    data = it == values.end() ? std::nullopt : std::optional(it->second);
    return {};
  }

  static std::string tag(Root r) { return r == Root::machine ? "HKLM" : "HKCU"; }
  // path(Root::user, "K") is "HKCU|K" and path(Root::user, "K", "V") is "HKCU|K|V": an empty name
  // gives the key's own entry.
  static std::string path(Root r, std::string_view key, std::string_view name = "") {
    return tag(r) + "|" + std::string(key) + (name.empty() ? "" : "|" + std::string(name));
  }

  std::set<Root> denied;
  long fail_code = 0;
  std::set<std::string> keys;
  std::map<std::string, std::vector<std::uint8_t>> values;
  std::vector<std::string> log;
};

// The path contains a space, which the run value data keeps as is.
const std::string kExe = "C:\\Program Files\\Lark\\Lark.exe";

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(WindowsAutostart, ValueNameDataAndMark) {
  EXPECT_EQ(winreg::kValueName, "Lark");
  EXPECT_EQ(winreg::run_value_data(kExe), "C:\\Program Files\\Lark\\Lark.exe --minimized");  // not quoted
  // Twelve bytes that the approval mark written on enable must equal.
  const std::array<std::uint8_t, 12> mark = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(winreg::kApprovedMark, mark);
}

TEST(WindowsAutostart, MachineRootFirstUserRootOnAccessDenied) {
  FakeRegistry admin;
  // When the machine root accepts the write, the user root is left untouched.
  ASSERT_TRUE(winreg::set_autostart(admin, kExe, true));
  EXPECT_EQ(admin.values.at(FakeRegistry::path(Root::machine, winreg::kRunKey, "Lark")), bytes(kExe + " --minimized"));
  EXPECT_FALSE(admin.values.count(FakeRegistry::path(Root::user, winreg::kRunKey, "Lark")));

  FakeRegistry user;
  // Only access denied on the machine root moves the value to the user root.
  user.denied = {Root::machine};
  ASSERT_TRUE(winreg::set_autostart(user, kExe, true));
  EXPECT_TRUE(user.values.count(FakeRegistry::path(Root::user, winreg::kRunKey, "Lark")));
  EXPECT_TRUE(winreg::autostart_enabled(user).value());

  // Another failure than access denied ends the command; the user root is not tried.
  FakeRegistry broken;
  // Any nonzero code other than access denied; the error text must carry it.
  broken.fail_code = 87;
  auto r = winreg::set_autostart(broken, kExe, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't turn on start at sign-in: Windows error code 87");
  // The log proves exactly one write was attempted.
  EXPECT_EQ(broken.log, std::vector<std::string>{"set_string HKLM"});
}

TEST(WindowsAutostart, ApprovalMarkOnlyWhereItsKeyExists) {
  FakeRegistry without;
  // With no approval key, set_binary would fail, and the test checks it was not even tried for the
  // machine root.
  ASSERT_TRUE(winreg::set_autostart(without, kExe, true));
  EXPECT_FALSE(without.keys.count(FakeRegistry::path(Root::machine, winreg::kApprovedKey)));  // never created
  EXPECT_EQ(std::count(without.log.begin(), without.log.end(), "set_binary HKLM"), 0);

  FakeRegistry with;
  with.keys.insert(FakeRegistry::path(Root::machine, winreg::kApprovedKey));
  // The person had disabled it before: turning it on writes the enabled mark.
  with.values[FakeRegistry::path(Root::machine, winreg::kApprovedKey, "Lark")] = {3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  ASSERT_TRUE(winreg::set_autostart(with, kExe, true));
  EXPECT_EQ(with.values.at(FakeRegistry::path(Root::machine, winreg::kApprovedKey, "Lark")),
            std::vector<std::uint8_t>(winreg::kApprovedMark.begin(), winreg::kApprovedMark.end()));
}

TEST(WindowsAutostart, GetHonoursTheApprovalState) {
  const struct {
    std::optional<std::vector<std::uint8_t>> mark;
    bool expected;
  } cases[] = {
      {std::nullopt, true}, {std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {std::vector<std::uint8_t>{6, 0}, true}, {std::vector<std::uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}, false},
      {std::vector<std::uint8_t>{}, true},
  };
  for (const auto& c : cases) {
    FakeRegistry reg;
    reg.denied = {Root::machine};
    ASSERT_TRUE(winreg::set_autostart(reg, kExe, true));
    if (c.mark) reg.values[FakeRegistry::path(Root::user, winreg::kApprovedKey, "Lark")] = *c.mark;
    EXPECT_EQ(winreg::autostart_enabled(reg).value(), c.expected);
  }
  // With no run value in either root, start at sign-in reads as off whatever the marks say.
  FakeRegistry empty;
  EXPECT_FALSE(winreg::autostart_enabled(empty).value());
}

TEST(WindowsAutostart, DisableClearsBothRootsAndLeavesTheMark) {
  FakeRegistry reg;
  reg.values[FakeRegistry::path(Root::machine, winreg::kRunKey, "Lark")] = bytes("x");
  reg.values[FakeRegistry::path(Root::user, winreg::kRunKey, "Lark")] = bytes("x");
  reg.values[FakeRegistry::path(Root::user, winreg::kApprovedKey, "Lark")] = {2};
  // Disabling deletes the run value from both roots but leaves the approval mark in place.
  ASSERT_TRUE(winreg::set_autostart(reg, kExe, false));
  EXPECT_FALSE(winreg::autostart_enabled(reg).value());
  EXPECT_TRUE(reg.values.count(FakeRegistry::path(Root::user, winreg::kApprovedKey, "Lark")));

  // Nothing registered, machine root refused: still success.
  FakeRegistry none;
  // The machine delete is refused and the user delete finds nothing, yet the command still
  // succeeds.
  none.denied = {Root::machine};
  EXPECT_TRUE(winreg::set_autostart(none, kExe, false));
}

// Paths with a space, quote, dollar, backtick, backslash or semicolon are wrapped in quotes.
// Quote, dollar, backtick and backslash are escaped twice, once for the Exec quoting and once for
// the desktop file's own string escapes. Percent is doubled without quotes, and UTF-8 bytes pass
// through unchanged.
TEST(XdgAutostartEntry, ExecQuoting) {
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
    auto exec = platform::desktop_entry_exec(c.argv);
    ASSERT_TRUE(exec) << c.argv[0];
    EXPECT_EQ(exec.value(), c.exec);
  }
  // A newline, or a byte that is not valid UTF-8, makes the whole Exec line refused.
  EXPECT_FALSE(platform::desktop_entry_exec({"/opt/line\nbreak"}));
  EXPECT_FALSE(platform::desktop_entry_exec({"/opt/bad\xff"}));
}

TEST(XdgAutostartEntry, Text) {
  auto text = platform::xdg_autostart_entry("/opt/lark/lark");
  ASSERT_TRUE(text);
  // The whole entry text is compared, so any reordering of keys fails this test.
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
  // Named after the process id, so runs in parallel do not share a folder; it is removed after
  // each test.
  fs::path dir = fs::temp_directory_path() / ("lark-autostart-" + std::to_string(::getpid()));
  void TearDown() override { fs::remove_all(dir); }
  // Gives an empty string when the entry file does not exist.
  std::string read() {
    std::ifstream in(dir / "autostart" / "lark.desktop");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(XdgFolder, SetGetAndRemove) {
  auto a = platform::make_xdg_autostart(dir / "autostart");
  EXPECT_FALSE(a->enabled().value());
  EXPECT_TRUE(a->set(false, "/opt/lark/lark"));  // nothing registered: still success
  // The folder does not exist before this call; set creates it along with the entry.
  ASSERT_TRUE(a->set(true, "/opt/lark dir/lark"));  // creates the folder
  EXPECT_NE(read().find("Exec=\"/opt/lark dir/lark\" --minimized\n"), std::string::npos);
  EXPECT_TRUE(a->enabled().value());
  ASSERT_TRUE(a->set(false, "/opt/lark dir/lark"));
  EXPECT_FALSE(fs::exists(dir / "autostart" / "lark.desktop"));
  EXPECT_FALSE(a->enabled().value());
  // An empty program path is refused, and no entry appears on disk.
  EXPECT_FALSE(a->set(true, ""));  // no known path: refused, nothing written
  EXPECT_FALSE(fs::exists(dir / "autostart" / "lark.desktop"));
}

TEST_F(XdgFolder, GetHonoursAnEntryTheSessionDisabled) {
  auto a = platform::make_xdg_autostart(dir / "autostart");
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
    // Each round rewrites a clean entry before the next variation is applied.
    ASSERT_TRUE(a->set(true, "/opt/lark/lark"));
    std::string text = read();
    // Later keys win in the session's reading; replace the enabled flag when it is set here.
    if (c.extra.rfind("X-GNOME", 0) == 0) {
      // 31 is the length of "X-GNOME-Autostart-enabled=true\n", so the whole line is swapped for
      // the case's text.
      text.replace(text.find("X-GNOME-Autostart-enabled=true\n"), 31, c.extra);
    } else {
      text += c.extra;
    }
    // Writes the altered text over the entry so enabled() reads the session's edit.
    std::ofstream(dir / "autostart" / "lark.desktop") << text;
    EXPECT_EQ(a->enabled().value(), c.enabled) << c.extra;
  }
}

}  // namespace
}  // namespace lark::commands
