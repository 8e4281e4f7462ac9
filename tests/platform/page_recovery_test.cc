// Reloading the page after its process ended: the address that tells the
// document why, and the limit that stops a crash loop.

#include <gtest/gtest.h>

#include "platform/page_recovery.h"

namespace lark::platform {
namespace {

using namespace std::chrono_literals;

TEST(WithQueryParam, AddsOrReplacesBeforeTheFragment) {
  const struct {
    std::string url, expected;
  } cases[] = {
      {"lark://localhost/", "lark://localhost/?recovered=crash"},
      {"lark://localhost/?recovered=memory", "lark://localhost/?recovered=crash"},
      {"http://127.0.0.1:1420/?a=1&recovered=x&b", "http://127.0.0.1:1420/?a=1&b&recovered=crash"},
      {"lark://localhost/#pair=x", "lark://localhost/?recovered=crash#pair=x"},
      {"lark://localhost/?#f", "lark://localhost/?recovered=crash#f"},
      {"lark://localhost/?recoveredness=1", "lark://localhost/?recoveredness=1&recovered=crash"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_query_param(c.url, "recovered", "crash"), c.expected) << c.url;
}

TEST(ReloadBudget, ThreeAMinuteThenRefusedUntilTheOldestAgesOut) {
  ReloadBudget budget;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_TRUE(budget.take(t0));
  EXPECT_TRUE(budget.take(t0 + 10s));
  EXPECT_TRUE(budget.take(t0 + 20s));
  EXPECT_FALSE(budget.take(t0 + 59s));
  // A refusal is not counted: once the first reload is a minute old, one more fits.
  EXPECT_TRUE(budget.take(t0 + 60s));
  EXPECT_FALSE(budget.take(t0 + 69s));
  EXPECT_TRUE(budget.take(t0 + 70s));
}

}  // namespace
}  // namespace lark::platform
