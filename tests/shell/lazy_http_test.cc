#include "shell/lazy_http.h"

#include <gtest/gtest.h>

#include "update/transport.h"

namespace lark::shell {
namespace {

platform::HttpGet plain_http_elsewhere() {
  platform::HttpGet get;
  get.url = "http://releases.example/latest.json";
  get.accept = "application/json";
  get.max_bytes = 1024;
  return get;
}

TEST(LazyReleaseHttp, LoadsTheNetworkModuleAtTheFirstRequestAndForwardsToIt) {
  auto http = make_lazy_release_http(LARK_NET_MODULE_PATH);
  for (int i = 0; i < 2; ++i) {
    // The module's own address rule answers: it was loaded and its client made.
    auto got = http->get(plain_http_elsewhere());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), std::string(update::kNotHttps) + "http://releases.example/latest.json.");
  }
}

TEST(LazyReleaseHttp, AMissingModuleFailsTheRequestWithAClearSentence) {
  auto http = make_lazy_release_http("/nonexistent/liblark_net.so");
  auto got = http->get(plain_http_elsewhere());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("Lark couldn't load liblark_net.so (", 0), 0u) << got.error();
  EXPECT_NE(got.error().find("Try reinstalling Lark."), std::string::npos) << got.error();
}

}  // namespace
}  // namespace lark::shell
