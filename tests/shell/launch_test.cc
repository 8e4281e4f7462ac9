/*
 * Table-driven tests of the launch-argument readers. They check which exact spellings ask for a
 * minimized start, version or help text, or automation, which lone argument counts as a deep link
 * on a second launch, which URLs count as the app's own origin, and whether a key chord matches
 * the quick-ask chord. Each test runs the function once per row and prints that row on a mismatch.
 * The rows pin down the edges: letter case, attached values, extra arguments, and whether the
 * program path at index zero is examined.
 */
#include "shell/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/config.h"

namespace lark::shell {
namespace {

using Args = std::vector<std::string>;

// wants_minimized compares whole strings. Case variants, an attached value, a trailing space or a
// single dash all fail. The flag may sit at any position, including index zero.
TEST(MinimizedArgument, OnlyTheExactWholeArgumentCounts) {
  struct Case {
    Args args;
    bool hidden;
  } cases[] = {
      {{"lark", "--minimized"}, true},
      {{"lark", "lark://pair?x=1", "--minimized"}, true},
      {{"--minimized"}, true},  // the program path is read too
      {{"lark"}, false},
      {{"lark", "--Minimized"}, false},
      {{"lark", "--MINIMIZED"}, false},
      {{"lark", "--minimized=1"}, false},
      {{"lark", "--minimized "}, false},
      {{"lark", "-minimized"}, false},
      {{"lark", "minimized"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(wants_minimized(c.args), c.hidden) << ::testing::PrintToString(c.args);
}

// A request is recognised only when the flag is the sole argument after the program path. Any
// argument next to it, such as --minimized or a link, gives none, and the program path is never
// read as a request.
TEST(InfoArguments, OnlyAloneAndSpelledExactly) {
  struct Case {
    Args args;
    InfoRequest request;
  } cases[] = {
      {{"lark", "--version"}, InfoRequest::version},
      {{"lark", "--help"}, InfoRequest::help},
      {{"lark"}, InfoRequest::none},
      {{"--version"}, InfoRequest::none},  // the program path is not an argument
      {{"lark", "--version", "--minimized"}, InfoRequest::none},
      {{"lark", "lark://pair?x=1", "--help"}, InfoRequest::none},
      {{"lark", "--Version"}, InfoRequest::none},
      {{"lark", "--version=1"}, InfoRequest::none},
      {{"lark", "-v"}, InfoRequest::none},
      {{"lark", "help"}, InfoRequest::none},
  };
  for (const auto& c : cases) EXPECT_EQ(info_request(c.args), c.request) << ::testing::PrintToString(c.args);
}

// The version text is the product name, a space, the version and a newline. Help must begin with
// that same line, mention each accepted option and the link form, and end in a newline. none gives
// an empty string.
TEST(InfoArguments, VersionLineAndUsage) {
  const std::string version = std::string(config::kProductName) + " " + std::string(config::kVersion) + "\n";
  EXPECT_EQ(info_text(InfoRequest::version), version);
  const std::string help = info_text(InfoRequest::help);
  // rfind from position 0 checks that help starts with the version line, not merely that it
  // contains it.
  EXPECT_EQ(help.rfind(version, 0), 0u) << help;
  for (const char* taken : {"--minimized", "lark: link", "--version", "--help"}) {
    EXPECT_NE(help.find(taken), std::string::npos) << taken;
  }
  EXPECT_EQ(help.back(), '\n');
  EXPECT_EQ(info_text(InfoRequest::none), "");
}

// The second argument says whether the automation switch is built in; without it the flag is
// ignored. Like the info flags, it is not looked for in the program path.
TEST(AutomationArgument, NeedsTheSwitchCompiledIn) {
  EXPECT_TRUE(wants_automation(Args{"lark", "--automation"}, true));
  EXPECT_FALSE(wants_automation(Args{"lark", "--automation"}, false));
  EXPECT_FALSE(wants_automation(Args{"lark"}, true));
  EXPECT_FALSE(wants_automation(Args{"--automation"}, true));  // not the program path
}

// Only the schemes in this list are accepted, and a link is returned only when it is the one
// argument after the program path. The scheme match ignores case, but the returned text keeps the
// caller's case. The rejected rows cover an empty remainder after the colon, a scheme that doesn't
// start with a letter, a space or newline anywhere, and a remainder of 70000 characters.
TEST(SecondLaunchLink, ExactlyOneRegisteredLink) {
  const std::string_view schemes[] = {"lark"};
  struct Case {
    Args args;
    std::optional<std::string> link;
  } cases[] = {
      {{"lark", "lark://pair?payload=eyJ2IjoxfQ"}, "lark://pair?payload=eyJ2IjoxfQ"},
      {{"lark", "LARK://pair?payload=x"}, "LARK://pair?payload=x"},  // schemes ignore case; the text stays
      {{"lark", "lark:pair"}, "lark:pair"},
      {{"lark", "harp://pair?payload=x"}, std::nullopt},  // understood by the document, not registered
      {{"lark", "https://example.org/"}, std::nullopt},
      {{"lark", "lark://pair?payload=x", "extra"}, std::nullopt},
      {{"lark", "lark://a", "lark://b"}, std::nullopt},
      {{"lark"}, std::nullopt},
      {{"lark", "--minimized"}, std::nullopt},
      {{"lark", "lark:"}, std::nullopt},
      {{"lark", "lark"}, std::nullopt},
      {{"lark", "1ark://pair"}, std::nullopt},
      {{"lark", "la rk://pair"}, std::nullopt},
      {{"lark", "lark://pair?payload=a b"}, std::nullopt},
      {{"lark", "lark://pair\n"}, std::nullopt},
      {{"lark", "lark://" + std::string(70000, 'a')}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Output is cut to 80 characters so that the 70000-character row does not flood the log.
    EXPECT_EQ(link_from_args(c.args, schemes), c.link) << ::testing::PrintToString(c.args).substr(0, 80);
  }
}

// The custom scheme passes only with host localhost and no port or user part, with any path, query
// or fragment. An http URL passes only when a dev origin is given and the URL has exactly that
// origin, so port 14200 does not match 1420 as a prefix.
TEST(AppOrigin, OnlyTheAppsOwnDocuments) {
  struct Case {
    const char* url;
    const char* dev;
    bool allowed;
  } cases[] = {
      {"lark://localhost/", "", true},
      {"lark://localhost", "", true},
      {"lark://localhost/settings?x#y", "", true},
      {"lark://localhost.evil.example/", "", false},
      {"lark://localhost@evil.example/", "", false},
      {"lark://localhost:8080/", "", false},
      {"lark://other/", "", false},
      {"http://127.0.0.1:1420/", "", false},  // no dev server in this build
      {"http://127.0.0.1:1420/", "http://127.0.0.1:1420/", true},
      {"http://127.0.0.1:1420/#pair=x", "http://127.0.0.1:1420/", true},
      {"http://127.0.0.1:14200/", "http://127.0.0.1:1420/", false},
      {"http://127.0.0.1:1421/", "http://127.0.0.1:1420/", false},
      {"https://example.org/", "http://127.0.0.1:1420/", false},
      {"about:blank", "", false},
      {"data:text/html,hi", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_url(c.url, c.dev), c.allowed) << c.url << " dev=" << c.dev;
}

// The chord fires only when the modifier set is exactly Control plus Alt and the key is space. An
// extra Shift or Super, a missing modifier or another key all fail.
TEST(QuickAskChord, ExactlyControlAndAltWithSpace) {
  using namespace platform;
  struct Case {
    unsigned modifiers;
    unsigned key;
    bool fires;
  } cases[] = {
      {kControl | kAlt, ' ', true},
      {kControl | kAlt | kShift, ' ', false},
      {kControl | kAlt | kSuper, ' ', false},
      {kControl, ' ', false},
      {kAlt, ' ', false},
      {kControl | kAlt, 'a', false},
      {0, ' ', false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chord_matches(kQuickAskChord, Chord{c.modifiers, c.key}), c.fires) << c.modifiers << "/" << c.key;
  }
}

}  // namespace
}  // namespace lark::shell
