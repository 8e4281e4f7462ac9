// Start at sign-in on the real registry (wine's). Two keys of the test's own
// stand for the roots: "user", writable, and "machine", made read-only so it
// refuses writes with access denied as HKEY_LOCAL_MACHINE does for a person
// without administrator rights.

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/autostart_registry.h"
#include "platform/windows/registry_win32.h"

namespace lark::platform {
namespace {

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kApproved = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const std::filesystem::path kExe = L"C:\\Program Files\\Lark \u00e9\\lark.exe";

struct Roots : ::testing::Test {
  void SetUp() override {
    base = L"Software\\LarkTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++);
    user = create(base + L"\\user");
    machine = create(base + L"\\machine");
  }
  void TearDown() override {
    if (machine) RegCloseKey(machine);
    if (user) RegCloseKey(user);
    // A read-only key may refuse to go; the run's prefix is thrown away anyway.
    RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
  }

  static HKEY create(const std::wstring& path) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }

  // Everyone may read the machine root's Run key, nobody may change it.
  void make_machine_read_only() {
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExW(machine, kRun.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &sd, nullptr));
    ASSERT_EQ(RegSetKeySecurity(run, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
    LocalFree(sd);
    RegCloseKey(run);
  }

  std::unique_ptr<Autostart> autostart() { return make_registry_autostart(make_win32_registry(machine, user)); }

  // The value's type and bytes, or type REG_NONE with nothing when missing.
  static std::pair<DWORD, std::vector<unsigned char>> value(HKEY root, const std::wstring& key, const wchar_t* name) {
    DWORD type = REG_NONE, size = 0;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS) return {REG_NONE, {}};
    std::vector<unsigned char> data(size);
    RegGetValueW(root, key.c_str(), name, RRF_RT_ANY, &type, data.data(), &size);
    data.resize(size);
    return {type, data};
  }

  static void put(HKEY root, const std::wstring& key, DWORD type, const std::vector<unsigned char>& data) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, L"Lark", 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(k);
  }

  static std::vector<unsigned char> utf16z(const std::wstring& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.c_str());
    return std::vector<unsigned char>(p, p + (s.size() + 1) * sizeof(wchar_t));
  }

  static inline int counter = 0;
  std::wstring base;
  HKEY user = nullptr;
  HKEY machine = nullptr;
};

TEST_F(Roots, WritesTheMachineRootWhenItMay) {
  auto a = autostart();
  ASSERT_TRUE(a->set(true, kExe));
  auto [type, data] = value(machine, kRun, L"Lark");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The path is not quoted, even with a space in it.
  EXPECT_EQ(data, utf16z(L"C:\\Program Files\\Lark \u00e9\\lark.exe --minimized"));
  EXPECT_EQ(value(user, kRun, L"Lark").first, static_cast<DWORD>(REG_NONE));
  EXPECT_TRUE(a->enabled().value());
}

TEST_F(Roots, FallsBackToTheUserRootWhenTheMachineRootRefuses) {
  make_machine_read_only();
  auto a = autostart();
  EXPECT_FALSE(a->enabled().value());
  auto on = a->set(true, kExe);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(value(user, kRun, L"Lark").second, utf16z(L"C:\\Program Files\\Lark \u00e9\\lark.exe --minimized"));
  EXPECT_TRUE(a->enabled().value());
  auto off = a->set(false, kExe);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(value(user, kRun, L"Lark").first, static_cast<DWORD>(REG_NONE));
  EXPECT_FALSE(a->enabled().value());
  EXPECT_TRUE(a->set(false, kExe)) << "nothing to remove is still success";
}

TEST_F(Roots, ApprovalMarkOnlyWhereItsKeyExists) {
  auto a = autostart();
  ASSERT_TRUE(a->set(true, kExe));
  HKEY probe = nullptr;
  EXPECT_EQ(RegOpenKeyExW(machine, kApproved.c_str(), 0, KEY_READ, &probe), ERROR_FILE_NOT_FOUND) << "never created";

  // The person had turned it off in the system's settings; turning it on here
  // writes the 12-byte enabled mark over it.
  put(machine, kApproved, REG_BINARY, {3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4});
  EXPECT_FALSE(a->enabled().value());
  ASSERT_TRUE(a->set(true, kExe));
  auto [type, mark] = value(machine, kApproved, L"Lark");
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(mark, (std::vector<unsigned char>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(a->enabled().value());
  // Turning it off leaves the mark alone.
  ASSERT_TRUE(a->set(false, kExe));
  EXPECT_EQ(value(machine, kApproved, L"Lark").second.size(), 12u);
}

TEST_F(Roots, ValuesOtherProgramsLeftAreNotTakenForARegistration) {
  const DWORD dword_one[] = {1};
  const struct {
    DWORD type;
    std::vector<unsigned char> data;
  } cases[] = {
      {REG_SZ, {}},                                              // empty, no terminating zero
      {REG_SZ, {0, 0}},                                          // the empty string
      {REG_DWORD, {reinterpret_cast<const unsigned char*>(dword_one), reinterpret_cast<const unsigned char*>(dword_one) + 4}},
      {REG_SZ, utf16z(std::wstring(20000, L'x'))},               // too long to be ours
  };
  for (const auto& c : cases) {
    put(user, kRun, c.type, c.data);
    auto a = autostart();
    auto got = a->enabled();
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got.value()) << c.type << " " << c.data.size();
    // Our own write replaces it.
    make_machine_read_only();
    ASSERT_TRUE(a->set(true, kExe));
    EXPECT_TRUE(a->enabled().value());
    TearDown();
    SetUp();
  }
  // A mark of the wrong type does not switch a registration off.
  put(user, kRun, REG_SZ, utf16z(L"C:\\x.exe --minimized"));
  put(user, kApproved, REG_SZ, utf16z(L"\x0003"));
  EXPECT_TRUE(autostart()->enabled().value());
}

}  // namespace
}  // namespace lark::platform
