// The block a later launch hands to the running instance, and what reading
// it back refuses.

#include "platform/launch_handover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark::platform {
namespace {

// Each request must come back with an equal argument list and directory. The cases cover an empty
// list, an empty directory, an empty argument, spaces, a URL with percent escapes and multi-byte
// UTF-8.
TEST(LaunchHandover, RoundTripsArgumentsAndDirectory) {
  const LaunchRequest requests[] = {
      {{"C:\\Lark\\lark.exe"}, "C:\\Users\\me"},
      {{"C:\\Lark\\lark.exe", "lark://pair?payload=abc%20def"}, ""},
      {{"lark.exe", "", "with space", "caf\xC3\xA9 \xF0\x9F\x90\xA6"}, "D:\\"},
      {{}, "x"},
  };
  for (const auto& req : requests) {
    auto block = encode_launch_request(req);
    ASSERT_TRUE(block) << block.error();
    auto back = decode_launch_request(block.value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, req.args);
    EXPECT_EQ(back->cwd, req.cwd);
  }
}

// Three inputs are refused at encoding: too many arguments, one argument alone as long as
// kHandoverMaxBytes, and bytes that aren't valid UTF-8. Each refusal is a sentence that starts the
// same way.
TEST(LaunchHandover, RefusesWhatItCannotCarryWithASentence) {
  const LaunchRequest too_many{std::vector<std::string>(kHandoverMaxArgs + 1, "a"), ""};
  const LaunchRequest too_long{{"lark.exe", std::string(kHandoverMaxBytes, 'a')}, ""};
  const LaunchRequest not_text{{"lark.exe", "bad\xff"}, ""};
  for (const auto* req : {&too_many, &too_long, &not_text}) {
    auto block = encode_launch_request(*req);
    ASSERT_FALSE(block);
    EXPECT_EQ(block.error().rfind("Lark is already running, and this start", 0), 0u) << block.error();
  }
}

TEST(LaunchHandover, BlocksFromOtherProgramsAreNotRead) {
  const std::string good = encode_launch_request({{"lark.exe", "lark://pair?payload=x"}, "C:\\"}).value();
  std::string wrong_count = good;
  // Byte 13 holds the argument count here, and good carries two arguments.
  wrong_count[13] = 3;  // claims one argument more than it holds
  std::string with_zero = encode_launch_request({{"lark.exe", "ab"}, ""}).value();
  // Replaces the block's last byte with a zero byte.
  with_zero[with_zero.size() - 1] = '\0';
  std::string bad_utf8 = good;
  // 0xFF never occurs in valid UTF-8.
  bad_utf8.back() = '\xff';
  std::string huge_count = good;
  huge_count[16] = 1;  // 2^24 arguments
  // Each entry differs from a valid block in one way: it is empty, the tag alone, good with its
  // first 13 bytes upper-cased, one byte short, one byte long, or one of the edits above.
  const std::string cases[] = {
      "",
      "lark-launch-1",
      "LARK-LAUNCH-1" + good.substr(13),
      good.substr(0, good.size() - 1),  // cut short
      good + "x",                       // something after the end
      wrong_count,
      with_zero,
      bad_utf8,
      huge_count,
  };
  for (const auto& block : cases) EXPECT_FALSE(decode_launch_request(block)) << block.size();
  // The unedited block still decodes, so each refusal comes from its edit alone.
  EXPECT_TRUE(decode_launch_request(good));
}

}  // namespace
}  // namespace lark::platform
