// The Ctrl+Alt+Space hot key: registered once, refused with its sentence
// while another holder has it, free again once released.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/shortcut.h"

namespace lark::platform {
namespace {

const Chord kQuickAsk{kControl | kAlt, ' '};

TEST(HotKey, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  int presses = 0;
  auto first = register_global_shortcut(kQuickAsk, [&] { ++presses; });
  ASSERT_TRUE(first) << first.error();
  auto second = register_global_shortcut(kQuickAsk, [] {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Another program already uses this keyboard shortcut.");
  // Another chord is free.
  EXPECT_TRUE(register_global_shortcut({kControl | kAlt | kShift, ' '}, [] {}));
  first.value().reset();
  EXPECT_TRUE(register_global_shortcut(kQuickAsk, [] {}));
  EXPECT_EQ(presses, 0);
}

TEST(HotKey, KeysWithoutAWindowsFormAreRefused) {
  auto r = register_global_shortcut({kControl, 0xff0d}, [] {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The shortcut's key is not on this keyboard.");
}

}  // namespace
}  // namespace lark::platform
