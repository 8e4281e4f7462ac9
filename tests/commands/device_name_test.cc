// The device name's order of sources.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "commands/device_identity.h"
#include "fakes/fakes.h"

namespace lark::commands {
namespace {

// COMPUTERNAME wins whenever it is set and valid UTF-8, even if empty or padded. Otherwise
// HOSTNAME, then the system host name, then the platform fallback name; invalid UTF-8 at any step
// is skipped.
TEST(DeviceName, OrderOfSources) {
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    std::optional<std::string> host;
    std::string expected;
  } cases[] = {
      {{{"COMPUTERNAME", "DESK-1"}, {"HOSTNAME", "other"}}, "sys", "DESK-1"},
      {{{"COMPUTERNAME", ""}, {"HOSTNAME", "other"}}, "sys", ""},  // set but empty: used as is
      {{{"COMPUTERNAME", " padded "}}, "sys", " padded "},
      {{{"HOSTNAME", "laptop"}}, "sys", "laptop"},
      {{{"COMPUTERNAME", "bad\xff"}, {"HOSTNAME", "laptop"}}, "sys", "laptop"},  // not valid Unicode: skipped
      {{}, "sys", "sys"},
      {{}, std::nullopt, std::string(platform::fallback_computer_name())},
      {{{"HOSTNAME", "\xc0\xaf"}}, std::nullopt, std::string(platform::fallback_computer_name())},  // overlong form
  };
  for (const auto& c : cases) {
    // A fresh fake per row, so no variable or host carries over between cases.
    testing::FakeEnv env;
    env.vars = c.env;
    env.host = c.host;
    EXPECT_EQ(device_name(env), c.expected);
  }
}

}  // namespace
}  // namespace lark::commands
