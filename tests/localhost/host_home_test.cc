// Where the host lives on Linux: the overrides, then the XDG data folder.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fakes.h"
#include "localhost/host_files.h"

namespace lark::localhost {
namespace {

using testing::FakeEnv;

// Expected results are nullopt where no absolute folder can be derived from the variables.
struct HomeCase {
  const char* name;
  FakeEnv env;
  std::optional<std::string> home;
  std::optional<std::string> legacy;
};

// The home comes from LARK_HOST_DIR, then VALE_HOST_DIR, then XDG_DATA_HOME/Lark/host, then
// HOME/.local/share/Lark/host. The legacy folder ignores both overrides and follows only the XDG
// and HOME rules with Vale in place of Lark. For example, HOME=/home/ann alone gives
// /home/ann/.local/share/Lark/host. A relative XDG_DATA_HOME falls through to HOME, but a relative
// HOME yields no folder at all.
TEST(HostHome, FirstApplicableRuleWins) {
  const std::string bad_utf8 = "/srv/\xff\xfe";
  const HomeCase cases[] = {
      {"lark dir wins over everything",
       {{"LARK_HOST_DIR", "/srv/lark"}, {"VALE_HOST_DIR", "/srv/vale"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       "/srv/lark", "/x/Vale/host"},
      {"a relative override is kept unchanged (the host resolves it from the same directory)",
       {{"LARK_HOST_DIR", "rel/dir"}, {"HOME", "/h"}}, "rel/dir", "/h/.local/share/Vale/host"},
      {"vale dir when lark is unset", {{"VALE_HOST_DIR", "/srv/vale"}, {"HOME", "/h"}}, "/srv/vale",
       "/h/.local/share/Vale/host"},
      {"an empty override counts as unset", {{"LARK_HOST_DIR", ""}, {"VALE_HOST_DIR", "/v"}}, "/v", std::nullopt},
      {"an override that is not UTF-8 counts as unset", {{"LARK_HOST_DIR", bad_utf8}, {"HOME", "/h"}},
       "/h/.local/share/Lark/host", "/h/.local/share/Vale/host"},
      {"xdg data home", {{"XDG_DATA_HOME", "/data"}, {"HOME", "/h"}}, "/data/Lark/host", "/data/Vale/host"},
      {"a relative xdg data home is ignored", {{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}},
       "/h/.local/share/Lark/host", "/h/.local/share/Vale/host"},
      {"home only", {{"HOME", "/home/ann"}}, "/home/ann/.local/share/Lark/host", "/home/ann/.local/share/Vale/host"},
      {"never a relative default", {{"HOME", "ann"}}, std::nullopt, std::nullopt},
      {"nothing set", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto home = host_home_dir(c.env);
    auto legacy = legacy_host_dir(c.env);
    // Paths are compared as their exact strings, so every component must match with nothing added
    // or normalised.
    EXPECT_EQ(home ? std::optional<std::string>(home->string()) : std::nullopt, c.home);
    EXPECT_EQ(legacy ? std::optional<std::string>(legacy->string()) : std::nullopt, c.legacy);
  }
}

}  // namespace
}  // namespace lark::localhost
