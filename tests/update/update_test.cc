// Updates with the placeholder key: off, and saying so; nothing pretends to look.

#include <gtest/gtest.h>

#include "update/update.h"

namespace lark::update {
namespace {

TEST(UpdaterConfigured, KeyRule) {
  const struct {
    std::string key;
    bool configured;
  } cases[] = {
      {"", false},
      {"REPLACE", false},
      {"REPLACE_WITH_MINISIGN_PUBLIC_KEY", false},
      {"REPLAC", true},  // shorter than seven characters: the prefix test does not apply
      {"R", true},
      {"replace_me", true},  // the test is case-sensitive
      {"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3", true},
  };
  for (const auto& c : cases) EXPECT_EQ(pubkey_configured(c.key), c.configured) << c.key;
}

TEST(UpdatesOff, CommandsFailWithTheNotEnabledTextAndTouchNothing) {
  ASSERT_FALSE(updater_configured()) << "this build carries a real key";
  ShellState state;
  auto check = update_check(state);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), kUpdatesNotEnabled);
  auto install = update_install(state);
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), kUpdatesNotEnabled);
  EXPECT_FALSE(state.pending_update.has_value());

  EXPECT_TRUE(state.install_on_quit.load());
  set_install_on_quit(state, false);
  EXPECT_FALSE(state.install_on_quit.load());
  install_pending_on_quit(state);  // nothing pending: returns without effect
}

}  // namespace
}  // namespace lark::update
