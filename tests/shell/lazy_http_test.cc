#include "shell/lazy_http.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/temp_dir.h"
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
  // A file of the person's own that is no library, and a module that is not
  // there at all (so its owner cannot be checked).
  const testing::TempDir folder("lazy-http");
  std::ofstream(folder / "liblark_net.so") << "not a library";
  const struct {
    const char* name;
    std::string path;
    const char* starts;
  } cases[] = {
      {"not a library", (folder / "liblark_net.so").string(), "Lark couldn't load liblark_net.so ("},
      {"no folder", "/nonexistent/liblark_net.so", "Lark won't use /nonexistent/liblark_net.so: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto http = make_lazy_release_http(c.path);
    auto got = http->get(plain_http_elsewhere());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind(c.starts, 0), 0u) << got.error();
    EXPECT_NE(got.error().find("Try reinstalling Lark."), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace lark::shell
