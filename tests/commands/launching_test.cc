// Addresses for the browser, the provider table, and how the outside programs
// are started.

#include <gtest/gtest.h>

#include "commands/launching.h"
#include "fakes/fakes.h"

namespace lark::commands {
namespace {

using testing::FakeLauncher;

// Surrounding whitespace, including Unicode spaces, is trimmed and the case is kept. A host must
// follow the two slashes, and whitespace, controls, a line separator or invalid UTF-8 inside are
// refused.
TEST(ValidateExternalUrl, AddressCases) {
  const struct {
    std::string url;
    std::optional<std::string> opened;  // nothing: refused
  } cases[] = {
      {"https://example.org/a?b#c", "https://example.org/a?b#c"},
      {"http://example.org", "http://example.org"},
      {"  https://Example.org/Path \n", "https://Example.org/Path"},  // trimmed, case kept
      {"\xE3\x80\x80https://x.org\xC2\xA0", "https://x.org"},          // ideographic and no-break space
      {"HTTPS://EXAMPLE.ORG", "HTTPS://EXAMPLE.ORG"},
      {"HtTp://x", "HtTp://x"},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://?q", std::nullopt},
      {"https://#f", std::nullopt},
      {"http://", std::nullopt},
      {"https://exa mple.org", std::nullopt},
      {"https://example.org/a\tb", std::nullopt},
      {"https://example.org/a\xE2\x80\xA8" "b", std::nullopt},  // line separator inside
      {"https://example.org/\xE2\x80\xA8", "https://example.org/"},  // at the end: trimmed
      {std::string("https://example.org/\0x", 22), std::nullopt},
      {"ftp://x", std::nullopt},
      {"mailto:a@b.org", std::nullopt},
      {"example.org", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https:example.org", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://x\xff", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    auto r = validate_external_url(c.url);
    if (c.opened) {
      ASSERT_TRUE(r) << c.url;
      EXPECT_EQ(r.value(), *c.opened);
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), kInvalidAddress);
    }
  }
}

// The trimmed address reaches xdg-open unchanged as one argument, shell characters included, and a
// refused address adds no launch.
TEST(OpenExternalUrl, BrowserGetsTheTrimmedAddressAsOneArgument) {
  FakeLauncher launcher;
  ASSERT_TRUE(open_external_url(launcher, " https://example.org/a;b&c=$(id) "));
  ASSERT_EQ(launcher.launched.size(), 1u);
  EXPECT_EQ(launcher.launched[0].program, "xdg-open");
  EXPECT_EQ(launcher.launched[0].args, std::vector<std::string>{"https://example.org/a;b&c=$(id)"});

  EXPECT_FALSE(open_external_url(launcher, "file:///etc/passwd"));
  EXPECT_EQ(launcher.launched.size(), 1u);
}

// Only the exact lowercase names claude and codex are accepted. Any other case, padding or extra
// text is refused before anything is launched.
TEST(OpenAiLogin, ProviderTable) {
  const struct {
    std::string provider;
    std::optional<std::string> command;
  } cases[] = {
      {"claude", "claude auth login"}, {"codex", "codex login"}, {"Claude", std::nullopt},
      {"codex ", std::nullopt},       {" codex", std::nullopt},  {"", std::nullopt},
      {"claude; rm -rf ~", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeLauncher launcher;
    // The third argument names the terminal program; the launch then runs the provider's command
    // through /bin/sh -c inside it.
    auto r = open_ai_login(launcher, c.provider, "xterm");
    if (!c.command) {
      ASSERT_FALSE(r) << c.provider;
      EXPECT_EQ(r.error(), kUnknownProvider);
      EXPECT_TRUE(launcher.launched.empty());
      continue;
    }
    ASSERT_TRUE(r) << c.provider;
    ASSERT_EQ(launcher.launched.size(), 1u);
    const auto& launch_spec = launcher.launched[0];
    EXPECT_EQ(launch_spec.program, "xterm");
    ASSERT_EQ(launch_spec.args.size(), 4u);
    EXPECT_EQ(launch_spec.args[0], "-e");
    EXPECT_EQ(launch_spec.args[1], "/bin/sh");
    EXPECT_EQ(launch_spec.args[2], "-c");
    // The provider's command first, then the person's shell keeps the window open.
    EXPECT_EQ(launch_spec.args[3].rfind(*c.command + "; exec ", 0), 0u) << launch_spec.args[3];
  }
}

}  // namespace
}  // namespace lark::commands
