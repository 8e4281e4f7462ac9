#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lark::platform {
namespace {

// The one decoder behind the environment, file and hand-over readers.
TEST(Utf8, StrictDecodingAndTheValidator) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::u32string> decoded;  // nothing: invalid
  };
  // The invalid rows cover code points above U+10FFFF, overlong forms of '/', an encoded
  // surrogate, a stray continuation byte, a truncated sequence and a byte that can start nothing.
  const Case cases[] = {
      {"empty", "", U""},
      {"ascii", "abc", U"abc"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00e9\u20ac\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"NUL is a character", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"overlong slash", "\xC0\xAF", std::nullopt},
      {"overlong three bytes", "\xE0\x80\xAF", std::nullopt},
      {"overlong four bytes", "\xF0\x80\x80\xAF", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
      {"lone continuation", "\x80", std::nullopt},
      {"cut short", "\xE2\x82", std::nullopt},
      {"not a lead byte", "\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing case in gtest's output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8_strict(c.bytes), c.decoded);
    // The validator must agree with the strict decoder on every row.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.decoded.has_value());
    // Encoding a valid row's decoded text must give back its exact input bytes.
    if (c.decoded) EXPECT_EQ(encode_utf8(*c.decoded), c.bytes);
  }
}

TEST(Utf8, LossyDecodingReplacesEachBadPart) {
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), U"a\uFFFDb");
  // E2 82 is a valid three-byte start missing its last byte, so both bytes together yield a single
  // U+FFFD before 'b'.
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82" "b"), U"\uFFFDb");  // one mark for a sequence cut short
  // Valid input passes through unchanged.
  EXPECT_EQ(decode_utf8_lossy("\xF0\x9F\x98\x80"), U"\U0001F600");
}

}  // namespace
}  // namespace lark::platform
