// The WinHTTP release client. Its rules (https only at every hop, the size
// cap, the deadline, stopping, the body streamed into the file) run against a
// scripted opener; WinHTTP itself runs against a plain-http server on
// 127.0.0.1 in this process (the rules refuse plain http outside test builds,
// so the real opener is driven directly).

#include <gtest/gtest.h>
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <functional>
#include <optional>
#include <vector>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "update/loopback_server_win32.h"
#include "update/net/release_http.h"
#include "update/net/release_winhttp.h"

namespace lark::update::winhttp {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using lark::update::testing::RawServer;

// Plain http is refused here, so every scripted address is https and the rules are checked as a
// release build keeps them.
const TransportPolicy kReleaseBuild{false, ""};

// Aggregate order is address, accepted type, byte cap, deadline and stop flag. The tests below set
// `.deadline` and `.cancel` by name.
HttpGet request(const std::string& url, std::size_t max_bytes = 1 << 20) {
  return {url, "application/octet-stream", max_bytes, std::chrono::seconds(30), nullptr};
}

/// One scripted answer: its head, and its body in the pieces read() hands out.
struct Scripted {
  // Fields are listed in the order brace initializers use below: {status, location,
  // content_length, pieces, read_error}.
  long status = 200;
  std::string location;
  std::optional<std::size_t> content_length;
  std::vector<std::string> pieces;
  // An empty string means the body simply ends with a zero-byte read after the last piece.
  std::string read_error;  // returned after the pieces, when set
};

class ScriptedExchange final : public Exchange {
 public:
  // The pieces are copied into a deque, because `read` consumes them from the front.
  ScriptedExchange(const Scripted& s, std::function<void()> on_read) : pieces_(s.pieces.begin(), s.pieces.end()),
                                                                        error_(s.read_error), on_read_(std::move(on_read)) {
    status = s.status;
    location = s.location;
    content_length = s.content_length;
  }
  // Calls the hook before every read, including the final one that returns zero. It hands out at
  // most `size` bytes of the front piece and ignores the timeout. For "hello " and "world" with a
  // 7-byte buffer it returns 6, then 5, then 0.
  Result<std::size_t> read(char* out, std::size_t size, milliseconds) override {
    if (on_read_) on_read_();
    if (pieces_.empty()) {
      // The error comes only once the pieces are used up, so a broken transfer still delivers its
      // earlier bytes first.
      if (!error_.empty()) return fail(error_);
      return std::size_t{0};
    }
    std::string& front = pieces_.front();
    const std::size_t n = std::min(size, front.size());
    std::copy_n(front.data(), n, out);
    front.erase(0, n);
    if (front.empty()) pieces_.pop_front();
    return n;
  }

 private:
  std::deque<std::string> pieces_;
  std::string error_;
  std::function<void()> on_read_;
};

/// Answers by address and records every address it was asked for.
class ScriptedOpener final : public Opener {
 public:
  // Keys are whole addresses, so a resolved redirect must match one of them exactly or the open
  // fails.
  std::map<std::string, Scripted> answers;
  // Every address passed to `open` is recorded, including ones that have no answer.
  std::vector<std::string> asked;
  // This hook is copied into each exchange when it is opened, so it must be set before `fetch` is
  // called.
  std::function<void()> on_read;
  Result<std::unique_ptr<Exchange>> open(const std::string& url, const std::string&, milliseconds,
                                         milliseconds) override {
    asked.push_back(url);
    auto it = answers.find(url);
    // An address with no script fails the way an unreachable host does. The test further down
    // expects this text wrapped in "Couldn't reach ...".
    if (it == answers.end()) return fail(std::string("the connection was refused"));
    return std::unique_ptr<Exchange>(std::make_unique<ScriptedExchange>(it->second, on_read));
  }
};

class WinHttpRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file name includes the test's name, so tests running side by side never share a download
    // file.
    file = fs::temp_directory_path() /
           ("lark-winhttp-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Stale content is written first, so streaming must replace it instead of appending.
    std::ofstream(file) << "left from before";
  }
  void TearDown() override { fs::remove(file); }
  std::string file_text() {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  ScriptedOpener opener;
  fs::path file;
};

TEST_F(WinHttpRules, StreamsEveryPieceIntoTheFileFromItsStart) {
  // The announced length of 11 is "hello " (6 bytes) plus "world" (5 bytes), delivered as two
  // pieces.
  opener.answers["https://releases.test/pkg"] = {200, "", 11, {"hello ", "world"}};
  auto got = fetch(opener, request("https://releases.test/pkg"), kReleaseBuild, &file);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got.value().status, 200);
  // The scripted exchange never sets a reason, so "OK" must come from `fetch` filling in the
  // standard phrase for 200.
  EXPECT_EQ(got.value().reason, "OK") << "the standard reason when the server sent none";
  EXPECT_TRUE(got.value().body.empty());
  EXPECT_EQ(got.value().received, 11u);
  EXPECT_EQ(file_text(), "hello world");

  // With no file path the body is collected in memory instead.
  auto in_memory = fetch(opener, request("https://releases.test/pkg"), kReleaseBuild, nullptr);
  ASSERT_TRUE(in_memory) << in_memory.error();
  EXPECT_EQ(in_memory.value().body, "hello world");
}

TEST_F(WinHttpRules, RedirectsAreCheckedAtEveryHop) {
  opener.answers["https://releases.test/moved"] = {302, "/final", 13, {"redirect body"}};
  opener.answers["https://releases.test/final"] = {200, "", std::nullopt, {"payload"}};
  opener.answers["https://releases.test/away"] = {302, "http://192.0.2.1/pkg"};
  opener.answers["https://releases.test/elsewhere"] = {301, "ftp://releases.test/pkg"};
  // The relative "loop" resolves to the same https address again, so this redirect repeats until
  // the hop limit.
  opener.answers["https://releases.test/loop"] = {302, "loop"};
  opener.answers["https://releases.test/dir/rel"] = {307, "../final"};

  auto followed = fetch(opener, request("https://releases.test/moved"), kReleaseBuild, &file);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(file_text(), "payload") << "only the last hop's body is kept";

  const struct {
    const char* url;
    std::string error;
  } refused[] = {
      {"https://releases.test/away", std::string(kRedirectNotHttps) + "http://192.0.2.1/pkg"},
      {"https://releases.test/elsewhere", std::string(kRedirectNotHttps) + "ftp://releases.test/pkg"},
      {"https://releases.test/loop", "The update server at https://releases.test/loop redirected too many times"},
      {"http://127.0.0.1:8080/pkg", std::string(kNotHttps) + "http://127.0.0.1:8080/pkg."},
  };
  // `asked` is cleared per case, so each check covers only that case's hops. Any https-only check
  // passes even when nothing was opened.
  for (const auto& c : refused) {
    opener.asked.clear();
    auto got = fetch(opener, request(c.url), kReleaseBuild, &file);
    ASSERT_FALSE(got) << c.url;
    EXPECT_EQ(got.error(), c.error);
    for (const auto& url : opener.asked) EXPECT_TRUE(url.starts_with("https://")) << "asked " << url;
  }
  // After the loop, `asked` holds only the last case's addresses. The plain-http case being empty
  // shows it was refused before `open`.
  EXPECT_EQ(opener.asked.size(), 0u) << "a plain-http first address is never asked";
}

TEST(WinHttpLocation, ResolvesAgainstTheAddressItCameFrom) {
  const struct {
    const char* base;
    const char* location;
    const char* resolved;
  } cases[] = {
      {"https://a.test/x/y?q", "https://b.test/z", "https://b.test/z"},
      {"https://a.test/x/y", "//b.test/z", "https://b.test/z"},
      {"https://a.test/x/y", "/z", "https://a.test/z"},
      {"https://a.test/x/y?q", "z", "https://a.test/x/z"},
      {"https://a.test", "z", "https://a.test/z"},
      {"https://a.test/x/y", "?v=2", "https://a.test/x/y?v=2"},
      {"https://a.test/x/y", "", ""},
  };
  // Traced cases: "z" against /x/y?q drops the last segment and the query, giving /x/z. "z"
  // against a bare host gets a leading "/". "?v=2" keeps the path and swaps the query. An empty
  // Location yields an empty string.
  for (const auto& c : cases) EXPECT_EQ(resolve_location(c.base, c.location), c.resolved) << c.location;
}

TEST_F(WinHttpRules, EveryBodyIsCapped) {
  // The cap of 1,000 is crossed three ways: announced as 5,000, unannounced 600 + 600 = 1,200
  // crossing on the second piece, and announced as 10 but sent as 1,200.
  opener.answers["https://releases.test/announced"] = {200, "", 5000, {std::string(5000, 'x')}};
  opener.answers["https://releases.test/unannounced"] = {200, "", std::nullopt, {std::string(600, 'x'), std::string(600, 'x')}};
  opener.answers["https://releases.test/understated"] = {200, "", 10, {std::string(1200, 'x')}};
  for (const char* url : {"https://releases.test/announced", "https://releases.test/unannounced",
                          "https://releases.test/understated"}) {
    // Truncating before each case makes the size check below measure only that case's writes.
    std::ofstream{file, std::ios::trunc};
    auto got = fetch(opener, request(url, 1000), kReleaseBuild, &file);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error(), std::string("The answer from ") + url + " is larger than 1000 bytes");
    // No more than the cap may reach the file, even when the overflow is only found while reading.
    EXPECT_LE(fs::file_size(file), 1000u) << url;
  }
}

TEST_F(WinHttpRules, StoppingDeadlineAndBrokenTransfersFail) {
  opener.answers["https://releases.test/pkg"] = {200, "", std::nullopt, {"a", "b", "c"}};
  opener.answers["https://releases.test/broken"] = {200, "", std::nullopt, {"a"}, "the connection was reset"};

  std::atomic<bool> cancel{false};
  auto stoppable = request("https://releases.test/pkg");
  stoppable.cancel = &cancel;
  // The first read raises the stop flag, so the transfer must stop after at least one read instead
  // of finishing all three pieces.
  opener.on_read = [&] { cancel = true; };
  auto stopped = fetch(opener, stoppable, kReleaseBuild, &file);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "The transfer from https://releases.test/pkg was stopped");

  auto slow = request("https://releases.test/pkg");
  // With a 50 ms deadline and 30 ms per read, the limit is passed by the second read of "a", "b",
  // "c". The message shows the deadline in whole seconds, so 50 ms reads as 0.
  slow.deadline = milliseconds(50);
  opener.on_read = [] { std::this_thread::sleep_for(milliseconds(30)); };
  auto late = fetch(opener, slow, kReleaseBuild, &file);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "The transfer from https://releases.test/pkg did not finish within 0 seconds");

  // The hook is cleared so the sleeps do not slow the last two cases.
  opener.on_read = nullptr;
  auto broken = fetch(opener, request("https://releases.test/broken"), kReleaseBuild, &file);
  ASSERT_FALSE(broken);
  // "a" is delivered first, then the scripted error, which `fetch` wraps with the address.
  EXPECT_EQ(broken.error(), "The transfer from https://releases.test/broken failed: the connection was reset");
  // No script exists for this host, so `open` itself fails.
  auto unreachable = fetch(opener, request("https://nowhere.test/pkg"), kReleaseBuild, &file);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "Couldn't reach https://nowhere.test/pkg: the connection was refused");
}

TEST(WinHttpClient, AnExtraAuthorityIsRefusedNotIgnored) {
  // The WinHTTP client must reject an extra authority outright; fetching with only the system
  // store would ignore it.
  auto got = http_get(request("https://releases.test/pkg"), TransportPolicy{false, "C:\\ca.pem"});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("extra certificate authority"), std::string::npos) << got.error();
}

// Reads until a zero-byte read. With the 7-byte buffer, "hello world" arrives as 7 + 4 bytes, then
// 0. The first read error is returned as it stands.
Result<std::string> read_all(Exchange& exchange) {
  std::string body;
  char piece[7];  // small, so a body comes in several reads
  for (;;) {
    auto got = exchange.read(piece, sizeof piece, milliseconds(5000));
    if (!got) return fail(got.error());
    if (got.value() == 0) return body;
    body.append(piece, got.value());
  }
}

TEST(WinHttpOpener, ReadsTheHeadAndTheBodyAndFollowsNoRedirect) {
  const std::string body(70'000, 'b');
  // Each path maps to a raw reply. /big is 70,000 bytes and so needs many reads; /until-close has
  // no length and ends with the connection. /moved is a 302 whose body must still be readable.
  RawServer server({
      {"/pkg", "HTTP/1.1 200 Fine\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello world"},
      {"/big", "HTTP/1.1 200 OK\r\nContent-Length: 70000\r\nConnection: close\r\n\r\n" + body},
      {"/until-close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length"},
      {"/moved", "HTTP/1.1 302 Found\r\nLocation: /pkg\r\nContent-Length: 4\r\nConnection: close\r\n\r\nskip"},
  });
  auto opener = make_winhttp_opener();
  const struct {
    const char* path;
    long status;
    const char* reason;
    std::optional<std::size_t> length;
    const char* location;
    std::string body;
  } cases[] = {
      {"/pkg", 200, "Fine", 11, "", "hello world"},
      {"/big", 200, "OK", 70'000, "", body},
      {"/until-close", 200, "OK", std::nullopt, "", "no length"},
      {"/moved", 302, "Found", 4, "/pkg", "skip"},
      {"/missing", 404, "Not Found", 0, "", ""},
  };
  for (const auto& c : cases) {
    // The opener must not follow the 302: /moved is expected to report status 302 with Location
    // /pkg, and its "skip" body.
    auto opened = opener->open(server.url(c.path), "application/minisign", milliseconds(5000), milliseconds(5000));
    ASSERT_TRUE(opened) << c.path << ": " << opened.error();
    Exchange& exchange = *opened.value();
    EXPECT_EQ(exchange.status, c.status) << c.path;
    EXPECT_EQ(exchange.reason, c.reason) << c.path;
    // No Content-Length header must read as no value, which is not the same as 0. /missing is
    // expected to report 0.
    EXPECT_EQ(exchange.content_length, c.length) << c.path;
    EXPECT_EQ(exchange.location, c.location) << c.path;
    auto got = read_all(exchange);
    ASSERT_TRUE(got) << c.path << ": " << got.error();
    EXPECT_EQ(got.value(), c.body) << c.path;
  }
  // The accepted type given to `open` must reach the wire as an Accept header on the last request
  // served.
  EXPECT_NE(server.last_request().find("\r\nAccept: application/minisign\r\n"), std::string::npos)
      << server.last_request();
}

TEST(WinHttpOpener, AClosedPortIsAFailure) {
  unsigned short port;
  {
    RawServer gone({});
    port = static_cast<unsigned short>(std::stoi(gone.url("").substr(17)));
  }
  auto opener = make_winhttp_opener();
  auto opened = opener->open("http://127.0.0.1:" + std::to_string(port) + "/pkg", "*/*", milliseconds(3000),
                             milliseconds(3000));
  ASSERT_FALSE(opened);
  // Only a non-empty message is required, since the connection error's wording is left to WinHTTP.
  EXPECT_FALSE(opened.error().empty());
}

}  // namespace
}  // namespace lark::update::winhttp
