// Start at sign-in on Windows: the registry form over a fake registry of two
// roots (the real registry is exercised under wine, tests/platform/windows/).

#include "platform/autostart_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lark::platform {
namespace {

using winreg::Root;
using winreg::Status;

// A registry of two roots. `denied` roots refuse every write; keys listed in
// `keys` exist; values live under "root|key|name".
class FakeRegistry : public winreg::Registry {
 public:
  // Each call is logged before any check, so the log also records writes that were refused. A
  // denied root is checked before `fail_code`. On success the key is created as well, which is
  // what lets a later `set_binary` into that key succeed. The string's bytes are stored without a
  // terminating zero.
  Status set_string(Root root, std::string_view key, std::string_view name, const std::string& data) override {
    log.push_back("set_string " + tag(root));
    if (denied.count(root)) return {winreg::kErrorAccessDenied};
    if (fail_code) return {fail_code};
    keys.insert(path(root, key));
    values[path(root, key, name)] = {winreg::Value::Kind::string, std::vector<std::uint8_t>(data.begin(), data.end())};
    return {};
  }
  // Ignores `denied` and `fail_code`, and never creates the key: a write into a key not in `keys`
  // fails with file-not-found. The approval tests expect `set_autostart` to check `key_exists`
  // first, so that no `set_binary` appears in the log.
  Status set_binary(Root root, std::string_view key, std::string_view name, const std::vector<std::uint8_t>& data) override {
    log.push_back("set_binary " + tag(root));
    if (!keys.count(path(root, key))) return {winreg::kErrorFileNotFound};
    values[path(root, key, name)] = {winreg::Value::Kind::binary, data};
    return {};
  }
  // A value that is not there comes back as file-not-found. The disable tests expect
  // `set_autostart(..., false)` to treat that as success.
  Status delete_value(Root root, std::string_view key, std::string_view name) override {
    log.push_back("delete " + tag(root));
    if (denied.count(root)) return {winreg::kErrorAccessDenied};
    return values.erase(path(root, key, name)) ? Status{} : Status{winreg::kErrorFileNotFound};
  }
  // Never fails. A key exists only if the test inserted it or `set_string` wrote into it.
  Status key_exists(Root root, std::string_view key, bool& exists) override {
    exists = keys.count(path(root, key)) > 0;
    return {};
  }
  // An absent value reads as `std::nullopt` with a success status, not as an error.
  Status read_value(Root root, std::string_view key, std::string_view name,
                    std::optional<winreg::Value>& value) override {
    auto it = values.find(path(root, key, name));
    value = it == values.end() ? std::nullopt : std::optional(it->second);
    return {};
  }

  // Any root other than `machine` tags as HKCU, which is enough because the fake has only two
  // roots.
  static std::string tag(Root r) { return r == Root::machine ? "HKLM" : "HKCU"; }
  // For example, `path(Root::user, "K", "Lark")` gives "HKCU|K|Lark", and with no name it gives
  // "HKCU|K". Keys in `keys` use the two-part form; entries in `values` use the three-part form.
  static std::string path(Root r, std::string_view key, std::string_view name = "") {
    return tag(r) + "|" + std::string(key) + (name.empty() ? "" : "|" + std::string(name));
  }

  std::set<Root> denied;
  // Zero means no injected failure. A nonzero code is returned only by `set_string`, and only for
  // roots that are not denied.
  long fail_code = 0;
  std::set<std::string> keys;
  std::map<std::string, winreg::Value> values;
  // The call names with their root tag, in call order.
  std::vector<std::string> log;
};

// Contains a space, yet the Run value below is expected unquoted.
const std::string kExe = "C:\\Program Files\\Lark\\Lark.exe";

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
winreg::Value binary(std::vector<std::uint8_t> data) { return {winreg::Value::Kind::binary, std::move(data)}; }

TEST(WindowsAutostart, ValueNameDataAndMark) {
  EXPECT_EQ(winreg::kValueName, "Lark");
  EXPECT_EQ(winreg::run_value_data(kExe), "C:\\Program Files\\Lark\\Lark.exe --minimized");  // not quoted
  // Compared byte for byte with `kApprovedMark`, all 12 bytes.
  const std::array<std::uint8_t, 12> mark = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(winreg::kApprovedMark, mark);
}

TEST(WindowsAutostart, MachineRootFirstUserRootOnAccessDenied) {
  FakeRegistry admin;
  // The machine write succeeds, so the user root must stay untouched.
  ASSERT_TRUE(winreg::set_autostart(admin, kExe, true));
  EXPECT_EQ(admin.values.at(FakeRegistry::path(Root::machine, winreg::kRunKey, "Lark")).data, bytes(kExe + " --minimized"));
  EXPECT_FALSE(admin.values.count(FakeRegistry::path(Root::user, winreg::kRunKey, "Lark")));

  FakeRegistry user;
  user.denied = {Root::machine};
  ASSERT_TRUE(winreg::set_autostart(user, kExe, true));
  EXPECT_TRUE(user.values.count(FakeRegistry::path(Root::user, winreg::kRunKey, "Lark")));
  EXPECT_TRUE(winreg::autostart_enabled(user).value());

  // Another failure than access denied ends the command; the user root is not tried.
  FakeRegistry broken;
  // A nonzero code that is not access denied. The log holding only one HKLM write shows that the
  // user root is never tried.
  broken.fail_code = 87;
  auto r = winreg::set_autostart(broken, kExe, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't turn on start at sign-in: Windows error code 87");
  EXPECT_EQ(broken.log, std::vector<std::string>{"set_string HKLM"});
}

TEST(WindowsAutostart, ApprovalMarkOnlyWhereItsKeyExists) {
  FakeRegistry without;
  ASSERT_TRUE(winreg::set_autostart(without, kExe, true));
  // With no approval key in HKLM, `set_autostart` writes no mark and creates no key.
  EXPECT_FALSE(without.keys.count(FakeRegistry::path(Root::machine, winreg::kApprovedKey)));  // never created
  EXPECT_EQ(std::count(without.log.begin(), without.log.end(), "set_binary HKLM"), 0);

  FakeRegistry with;
  with.keys.insert(FakeRegistry::path(Root::machine, winreg::kApprovedKey));
  // The person had disabled it before: turning it on writes the enabled mark.
  with.values[FakeRegistry::path(Root::machine, winreg::kApprovedKey, "Lark")] = binary({3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4});
  ASSERT_TRUE(winreg::set_autostart(with, kExe, true));
  EXPECT_EQ(with.values.at(FakeRegistry::path(Root::machine, winreg::kApprovedKey, "Lark")).data,
            std::vector<std::uint8_t>(winreg::kApprovedMark.begin(), winreg::kApprovedMark.end()));
}

TEST(WindowsAutostart, GetHonoursTheApprovalState) {
  // Only the mark with a leading 3 reads as disabled. An absent, short or empty mark leaves the
  // registration enabled.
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
    if (c.mark) reg.values[FakeRegistry::path(Root::user, winreg::kApprovedKey, "Lark")] = binary(*c.mark);
    EXPECT_EQ(winreg::autostart_enabled(reg).value(), c.expected);
  }
  // No Run value in either root reads as disabled, even though there is no mark.
  FakeRegistry empty;
  EXPECT_FALSE(winreg::autostart_enabled(empty).value());
}

TEST(WindowsAutostart, DisableClearsBothRootsAndLeavesTheMark) {
  FakeRegistry reg;
  reg.values[FakeRegistry::path(Root::machine, winreg::kRunKey, "Lark")] = {winreg::Value::Kind::string, bytes("x")};
  reg.values[FakeRegistry::path(Root::user, winreg::kRunKey, "Lark")] = {winreg::Value::Kind::string, bytes("x")};
  // Disabling removes the Run values from both roots but must keep this mark.
  reg.values[FakeRegistry::path(Root::user, winreg::kApprovedKey, "Lark")] = binary({2});
  ASSERT_TRUE(winreg::set_autostart(reg, kExe, false));
  EXPECT_FALSE(winreg::autostart_enabled(reg).value());
  EXPECT_TRUE(reg.values.count(FakeRegistry::path(Root::user, winreg::kApprovedKey, "Lark")));

  // Nothing registered, machine root refused: still success.
  FakeRegistry none;
  // The user-root delete gives file-not-found and the machine root is refused, yet the call still
  // succeeds.
  none.denied = {Root::machine};
  EXPECT_TRUE(winreg::set_autostart(none, kExe, false));
}

TEST(WindowsAutostart, ValuesOtherProgramsLeftAreNotTakenForOurs) {
  using Kind = winreg::Value::Kind;
  // Only a string value with content beyond a terminating zero counts as registered. The `{0, 0}`
  // case reads as empty.
  const struct {
    winreg::Value run;
    bool registers;
  } runs[] = {
      {{Kind::string, bytes(kExe + " --minimized")}, true},
      {{Kind::string, {}}, false},        // empty
      {{Kind::string, {0, 0}}, false},    // only the terminating zero
      {{Kind::binary, bytes("x")}, false},  // wrong type
      {{Kind::other, {}}, false},         // another type, or too long to read
  };
  for (const auto& c : runs) {
    FakeRegistry reg;
    reg.values[FakeRegistry::path(Root::user, winreg::kRunKey, "Lark")] = c.run;
    EXPECT_EQ(winreg::autostart_enabled(reg).value(), c.registers) << c.run.data.size();
    // Turning it on replaces whatever was there.
    reg.denied = {Root::machine};
    ASSERT_TRUE(winreg::set_autostart(reg, kExe, true));
    EXPECT_TRUE(winreg::autostart_enabled(reg).value());
  }
  // A mark that is not binary does not disable the registration.
  FakeRegistry reg;
  reg.values[FakeRegistry::path(Root::user, winreg::kRunKey, "Lark")] = {Kind::string, bytes("x")};
  // A mark whose kind is not binary is ignored, even with the leading 3 that disables a binary
  // mark.
  for (auto kind : {Kind::string, Kind::other}) {
    reg.values[FakeRegistry::path(Root::user, winreg::kApprovedKey, "Lark")] = {kind, {3, 0}};
    EXPECT_TRUE(winreg::autostart_enabled(reg).value());
  }
}

}  // namespace
}  // namespace lark::platform
