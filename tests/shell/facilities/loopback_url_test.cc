/*
 * Checks parse_loopback_url and resolve_loopback_url against tables of inputs. In each table, a
 * case either names the normalized URL that str() should give or holds nullptr for an input that
 * must be refused. The parser is given the one scheme it accepts. Relative references are resolved
 * against a base that is already parsed, and each result is held to the same loopback rules.
 */
#include "shell/facilities/loopback_url.h"

#include <gtest/gtest.h>

namespace lark::facilities {
namespace {

TEST(LoopbackUrl, ParsesOnlyThisComputerWithoutCredentials) {
  const struct {
    const char* text;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"http://127.0.0.1:7421/v1/rpc?x=1", "http://127.0.0.1:7421/v1/rpc?x=1"},
      {"HTTP://LocalHost:7421", "http://localhost:7421/"},
      {"http://127.0.0.1", "http://127.0.0.1/"},
      {"http://127.0.0.1:/a", "http://127.0.0.1/a"},
      {"http://127.0.0.1:07421/a", "http://127.0.0.1:7421/a"},
      {"http://127.0.0.1:7421?q", "http://127.0.0.1:7421/?q"},
      {"http://127.0.0.1:7421/a/./b/../c#frag", "http://127.0.0.1:7421/a/c"},
      {"http://127.0.0.1:7421/a/b/..", "http://127.0.0.1:7421/a/"},
      {"http://127.0.0.1:7421/../../etc", "http://127.0.0.1:7421/etc"},
      {"https://127.0.0.1:7421/", nullptr},
      {"ws://127.0.0.1:7421/", nullptr},
      {"http://127.0.0.2:7421/", nullptr},
      {"http://[::1]:7421/", nullptr},
      {"http://localhost.:7421/", nullptr},
      {"http://127.0.0.1.example.org/", nullptr},
      {"http://localhost@example.org/", nullptr},
      {"http://user:pw@127.0.0.1/", nullptr},
      {"http://127.0.0.1:0/", nullptr},
      {"http://127.0.0.1:65536/", nullptr},
      {"http://127.0.0.1:80a/", nullptr},
      {"http://127.0.0.1:7421/a b", nullptr},
      {"http://127.0.0.1:7421/a\r\nHost: x", nullptr},
      {"http://127.0.0.1:7421/\xC3\xA9", nullptr},
      {"http:/127.0.0.1/", nullptr},
      {"127.0.0.1:7421/", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // The second argument is the only scheme allowed, so the "https" and "ws" inputs fail here.
    auto u = parse_loopback_url(c.text, "http");
    if (c.want) {
      ASSERT_TRUE(u) << c.text;
      EXPECT_EQ(u->str(), c.want) << c.text;
    } else {
      EXPECT_FALSE(u) << c.text;
    }
  }
}

TEST(LoopbackUrl, PartsForAConnection) {
  auto u = parse_loopback_url("ws://localhost/v1/events?after=5", "ws");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "localhost");
  // With no port given, port_or_default reports 80 while authority and origin leave the port out.
  EXPECT_EQ(u->port_or_default(), "80");
  EXPECT_EQ(u->authority(), "localhost");
  EXPECT_EQ(u->target, "/v1/events?after=5");
  EXPECT_EQ(u->origin(), "ws://localhost");
}

// A relative reference takes the base's directory, so "next" replaces "list". An empty or
// fragment-only reference gives back the base with its query. Any result that leaves this computer
// or the http scheme is refused.
TEST(LoopbackUrl, RedirectReferencesResolveAgainstTheRequest) {
  auto base = parse_loopback_url("http://127.0.0.1:7421/v1/docs/list?page=2", "http");
  ASSERT_TRUE(base);
  const struct {
    const char* ref;
    const char* want;  // nullptr: leads outside
  } cases[] = {
      {"/echo?y=2", "http://127.0.0.1:7421/echo?y=2"},
      {"next", "http://127.0.0.1:7421/v1/docs/next"},
      {"../up", "http://127.0.0.1:7421/v1/up"},
      {"?page=3", "http://127.0.0.1:7421/v1/docs/list?page=3"},
      {"", "http://127.0.0.1:7421/v1/docs/list?page=2"},
      {"#top", "http://127.0.0.1:7421/v1/docs/list?page=2"},
      {"//localhost:9000/x", "http://localhost:9000/x"},
      {"http://localhost:7421/abs", "http://localhost:7421/abs"},
      {"//127.0.0.2/x", nullptr},
      {"http://example.org/", nullptr},
      {"https://127.0.0.1:7421/", nullptr},
      {"javascript:alert(1)", nullptr},
      {"/a b", nullptr},
  };
  for (const auto& c : cases) {
    auto u = resolve_loopback_url(*base, c.ref);
    if (c.want) {
      ASSERT_TRUE(u) << c.ref;
      EXPECT_EQ(u->str(), c.want) << c.ref;
    } else {
      EXPECT_FALSE(u) << c.ref;
    }
  }
}

}  // namespace
}  // namespace lark::facilities
