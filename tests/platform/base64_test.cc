#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace lark::platform {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      // RFC 4648 section 10.
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      // The two letters the URL-safe alphabet replaces, and zero bytes.
      {"\xfb\xff", "+/8="}, {std::string("\0\0\0\0", 4), "AAAAAA=="},
      {std::string("\xfb\xff\x00\x10", 4), "+/8AEA=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode({reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()}), c.text);
  }
}

}  // namespace
}  // namespace lark::platform
