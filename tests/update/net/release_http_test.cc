// The release client against release hosts on 127.0.0.1, over plain http
// (allowed in test builds only) and over https with a test authority: bodies
// streamed into a file, and redirects checked hop by hop.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../release_server.h"
#include "../tls_server.h"
#include "fakes/temp_dir.h"
#include "update/net/release_http.h"

namespace lark::update {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;
using testing::TlsServer;

// The first field lets plain http reach this computer, as test builds allow; the empty second
// field adds no extra authority, so only the system store is trusted (compare `system_store_only`
// further down).
const TransportPolicy kTestBuild{true, ""};
const TransportPolicy kReleaseBuild{false, ""};

// Caps the answer at 1 << 20 = 1,048,576 bytes unless a test passes its own cap, allows 30 seconds
// and gives no stop flag.
platform::HttpGet request(const std::string& url, std::size_t max_bytes = 1 << 20) {
  return {url, "application/octet-stream", max_bytes, std::chrono::seconds(30), nullptr};
}

class ReleaseHttp : public ::testing::Test {
 protected:
  // A temporary `ofstream` creates the download file empty, so every test starts with an existing
  // file.
  void SetUp() override { std::ofstream{file}; }
  // Reads in binary and as a whole, so bodies that hold NUL bytes (as the 300,000-byte one does at
  // i = 0) compare byte for byte.
  std::string file_text() {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Members are built in the order declared, so `temp` exists before `file` is joined onto it.
  ReleaseServer server;
  lark::testing::TempDir temp{"release-http"};
  fs::path file = temp / "download";
};

TEST_F(ReleaseHttp, StreamsTheBodyIntoTheFile) {
  std::string body(300'000, '\0');
  // Each byte is i * 13 kept to 8 bits. A dropped, repeated or reordered stretch therefore changes
  // the content, which a run of one repeated byte would hide.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13);
  server.set("/pkg", {200, "OK", body});
  // Stale text is written first, so the final comparison shows the file was rewritten from its
  // start, not appended to.
  std::ofstream(file) << "left from before";
  auto got = http_get(request(server.url("/pkg")), kTestBuild, &file);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got.value().status, 200);
  EXPECT_TRUE(got.value().body.empty());
  EXPECT_EQ(got.value().received, body.size());
  EXPECT_EQ(got.value().content_length, body.size());
  EXPECT_EQ(file_text(), body);
}

TEST_F(ReleaseHttp, RedirectsAreCheckedAtEveryHop) {
  // The relative Location "/final" must be resolved against the server it came from. The
  // redirect's own body must not reach the file.
  server.set("/moved", {302, "Found", "redirect body", std::nullopt, "/final"});
  server.set("/final", {200, "OK", "payload"});
  // Each of the next three answers is a hop that must be refused: plain http to another host, a
  // non-http scheme, and a path that redirects to itself until the hop limit ends it.
  server.set("/away", {302, "Found", "", std::nullopt, "http://192.0.2.1/pkg"});
  server.set("/elsewhere", {301, "Moved Permanently", "", std::nullopt, "ftp://127.0.0.1/pkg"});
  server.set("/loop", {302, "Found", "", std::nullopt, "/loop"});

  auto followed = http_get(request(server.url("/moved")), kTestBuild, &file);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(file_text(), "payload") << "only the last hop's body is kept";
  // One request to /final shows the followed chain asked the last hop only once.
  EXPECT_EQ(server.requests("/final"), 1);

  const struct {
    const char* path;
    std::string error;
  } refused[] = {
      {"/away", std::string(kRedirectNotHttps) + "http://192.0.2.1/pkg"},
      {"/elsewhere", std::string(kRedirectNotHttps) + "ftp://127.0.0.1/pkg"},
      {"/loop", "The update server at " + server.url("/loop") + " redirected too many times"},
  };
  for (const auto& c : refused) {
    auto got = http_get(request(server.url(c.path)), kTestBuild, &file);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.error);
  }

  // Outside test builds even the first loopback address is refused, unasked.
  auto release = http_get(request(server.url("/moved")), kReleaseBuild);
  ASSERT_FALSE(release);
  // The release-build policy refuses the plain-http address before connecting. /moved still counts
  // the single request from the followed chain above, which proves it.
  EXPECT_EQ(release.error(), std::string(kNotHttps) + server.url("/moved") + ".");
  EXPECT_EQ(server.requests("/moved"), 1);
}

// A redirect's body is dropped, but read: it has a small cap of its own, so a
// server cannot hold the updater (and the network) until the deadline with it.
TEST_F(ReleaseHttp, ARedirectsBodyHasASmallCap) {
  // Every case here fails at the redirect, so /final is only reached by the short note at the end.
  server.set("/final", {200, "OK", "payload"});
  const std::string chunk(16 * 1024, 'r');
  const struct {
    const char* name;
    ReleaseServer::Answer answer;
  } cases[] = {
      {"endless, no length", {302, "Found", chunk, "", "/final", {}, true}},
      {"a length past the cap", {302, "Found", "x", "100000000000", "/final"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case sends no Content-Length (an empty value) and repeats its 16 KiB body forever.
    // The second announces 100,000,000,000 bytes but sends one.
    server.set("/moved", c.answer);
    // The request's own cap is raised to 1 << 30 and the deadline to 20 seconds, so only the
    // redirect's 65,536-byte cap can end these transfers in the expected way.
    platform::HttpGet get = request(server.url("/moved"), std::size_t(1) << 30);
    get.deadline = std::chrono::seconds(20);
    auto got = http_get(get, kTestBuild, &file);
    ASSERT_FALSE(got);
    // Not "did not finish within 20 seconds": the cap ends it.
    EXPECT_EQ(got.error(), "The answer from " + server.url("/moved") + " is larger than 65536 bytes");
  }
  // A short note with the redirect is still followed.
  server.set("/moved", {302, "Found", std::string(1000, 'n'), std::nullopt, "/final"});
  // 1,000 bytes is below the 65,536-byte redirect cap, so this hop is read to its end and
  // followed.
  auto followed = http_get(request(server.url("/moved")), kTestBuild, &file);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(file_text(), "payload");
}

TEST_F(ReleaseHttp, HttpsTrustsTheExtraAuthorityAndKeepsRedirectsOnHttps) {
  // The authority file sits next to the download. The same path goes to every `TlsServer` here and
  // into the policies that should trust it.
  const std::string ca = file.string() + ".ca.pem";
  const TransportPolicy test_build{true, ca}, release_build{false, ca}, system_store_only{true, ""};
  {
    TlsServer tls(ca, 200, "", "over https");
    auto got = http_get(request(tls.url("/latest.json")), release_build);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got.value().body, "over https");
    // The same server reached with only the system store must fail, so success above came from the
    // extra authority.
    EXPECT_FALSE(http_get(request(tls.url("/latest.json")), system_store_only)) << "an unknown authority is trusted";
  }
  server.set("/final", {200, "OK", "payload"});
  const struct {
    const char* name;
    std::string location;
    TransportPolicy policy;
    bool followed;
  } cases[] = {
      {"to a host elsewhere", "http://192.0.2.1/pkg", test_build, false},
      {"to this computer, outside test builds", server.url("/final"), release_build, false},
      {"to this computer, in a test build", server.url("/final"), test_build, true},
  };
  // Each case starts its own https server answering 302 with the case's Location. Only a loopback
  // target in a test build may be followed.
  for (const auto& c : cases) {
    TlsServer tls(ca, 302, c.location, "");
    auto got = http_get(request(tls.url("/pkg")), c.policy);
    EXPECT_EQ(static_cast<bool>(got), c.followed) << c.name;
    if (c.followed) {
      EXPECT_EQ(got.value().body, "payload") << c.name;
    } else if (!got) {
      EXPECT_EQ(got.error(), std::string(kRedirectNotHttps) + c.location) << c.name;
    }
  }
  // Only the test-build case reaches /final, so its count stays at one.
  EXPECT_EQ(server.requests("/final"), 1) << "a refused hop is never asked";
}

TEST_F(ReleaseHttp, AnAnnouncedOversizeIsRefusedBeforeTheBody) {
  server.set("/pkg", {200, "OK", std::string(5000, 'x')});
  // The server announces 5,000 bytes against a cap of 1,000. The expected empty file shows the
  // refusal came from the header, before any body was written.
  auto got = http_get(request(server.url("/pkg"), 1000), kTestBuild, &file);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The answer from " + server.url("/pkg") + " is larger than 1000 bytes");
  EXPECT_EQ(fs::file_size(file), 0u);
}

}  // namespace
}  // namespace lark::update
