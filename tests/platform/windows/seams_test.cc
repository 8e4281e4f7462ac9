// The process environment and the random generator on Windows.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "platform/seams.h"

namespace lark::platform {
namespace {

TEST(WindowsEnvironment, ReadsSetEmptyAndMissingVariablesAsUtf8) {
  // The value holds a non-ASCII letter and a character outside the Basic Multilingual Plane, which
  // UTF-16 stores as a surrogate pair, so both conversion paths are checked.
  SetEnvironmentVariableW(L"LARK_TEST_NAME", L"caf\u00e9 \U0001F426");
  SetEnvironmentVariableW(L"LARK_TEST_EMPTY", L"");
  SetEnvironmentVariableW(L"LARK_TEST_MISSING", nullptr);
  // 0xD800 is a high surrogate with no low one after it, so this value is not well-formed UTF-16.
  const wchar_t lone[] = {L'x', 0xD800, 0};
  SetEnvironmentVariableW(L"LARK_TEST_LONE", lone);
  auto env = make_process_environment();
  EXPECT_EQ(env->get("LARK_TEST_NAME"), "caf\xC3\xA9 \xF0\x9F\x90\xA6");
  EXPECT_EQ(env->get("lark_test_name"), "caf\xC3\xA9 \xF0\x9F\x90\xA6") << "names in any letter case";
  EXPECT_EQ(env->get("LARK_TEST_EMPTY"), "");
  EXPECT_EQ(env->get("LARK_TEST_MISSING"), std::nullopt);
  // Kept recognisably invalid, so "valid Unicode" checks refuse it.
  EXPECT_EQ(env->get("LARK_TEST_LONE"), "x\xED\xA0\x80");
  auto names = env->names();
  EXPECT_NE(std::find(names.begin(), names.end(), "LARK_TEST_NAME"), names.end());
  // The environment block can hold entries whose names begin with '=', such as per-drive current
  // folders. names() must leave these out, along with empty names.
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.empty() || n[0] == '='; }));
  // Only the environment names the computer here.
  EXPECT_EQ(env->host_name(), std::nullopt);
  EXPECT_EQ(fallback_computer_name(), "Windows PC");
}

TEST(WindowsRandom, FillsEveryByteAndDiffersEachTime) {
  auto random = make_system_random();
  std::array<unsigned char, 32> a{}, b{};
  ASSERT_TRUE(random->fill(a.data(), a.size()));
  ASSERT_TRUE(random->fill(b.data(), b.size()));
  EXPECT_NE(a, b);
  // A zero-length fill with a null pointer must succeed without writing anything.
  EXPECT_TRUE(random->fill(nullptr, 0));
}

}  // namespace
}  // namespace lark::platform
