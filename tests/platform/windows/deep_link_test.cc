// The "lark" URL protocol as it lands in the registry (wine's, in the test
// run's own prefix), under a scheme name of the test's own.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/deep_link.h"

namespace lark::platform {
namespace {

std::wstring read_text(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &size);
  text.resize(size / sizeof(wchar_t) - 1);
  return text;
}

struct UrlProtocolKeys : ::testing::Test {
  void SetUp() override { scheme = "lark-test-" + std::to_string(GetCurrentProcessId()); }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key().c_str());
  }
  std::wstring key() const { return L"Software\\Classes\\" + std::wstring(scheme.begin(), scheme.end()); }
  std::string scheme;
};

TEST_F(UrlProtocolKeys, OpenCommandStartsTheProgramWithTheLinkAlone) {
  SchemeRegistration reg{"io.fernwick.windows", "Lark", L"C:\\Program Files\\Lark\\lark.exe", {scheme}};
  auto r = register_url_schemes(reg);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_text(key(), nullptr), L"URL:Lark");
  EXPECT_EQ(read_text(key(), L"URL Protocol"), L"");
  EXPECT_EQ(read_text(key() + L"\\shell\\open\\command", nullptr), L"\"C:\\Program Files\\Lark\\lark.exe\" \"%1\"");
  EXPECT_EQ(read_text(key() + L"\\DefaultIcon", nullptr), L"\"C:\\Program Files\\Lark\\lark.exe\",0");

  // Every start writes it again: a moved program takes its links along.
  reg.executable = L"D:\\Lark\\lark.exe";
  ASSERT_TRUE(register_url_schemes(reg));
  EXPECT_EQ(read_text(key() + L"\\shell\\open\\command", nullptr), L"\"D:\\Lark\\lark.exe\" \"%1\"");
}

TEST_F(UrlProtocolKeys, RefusesWhatCannotBeWrittenSafelyAndWritesNothing) {
  const SchemeRegistration bad[] = {
      {"id", "Lark", L"C:\\Lark\\lark.exe", {scheme, "lark\\shell"}},  // would name another key
      {"id", "Lark", L"C:\\La\"rk\\lark.exe", {scheme}},               // a quote in the path
      {"id", "Lark", L"", {scheme}},
  };
  for (const auto& reg : bad) {
    auto r = register_url_schemes(reg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Couldn't register the link scheme", 0), 0u) << r.error();
    EXPECT_EQ(read_text(key(), nullptr), L"<missing>");
  }
}

}  // namespace
}  // namespace lark::platform
