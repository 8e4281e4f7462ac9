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
  Updater updater(built_in_settings(), platform::make_installer({}), {});
  auto check = updater.check();
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), kUpdatesNotEnabled);
  auto install = updater.install();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), kUpdatesNotEnabled);
  EXPECT_FALSE(updater.pending().has_value());

  EXPECT_TRUE(updater.install_on_quit());
  updater.set_install_on_quit(false);
  EXPECT_FALSE(updater.install_on_quit());
  updater.install_pending_at_quit();  // nothing pending: returns without effect
}

}  // namespace
}  // namespace lark::update
