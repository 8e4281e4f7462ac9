// The document's HTTP and WebSocket facilities against a real server on
// 127.0.0.1, called through the bridge router as the document calls them.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "local_server.h"
#include "shell/facilities/facility_set.h"
#include "shell/facilities/http_fetch.h"
#include "shell/facilities/peer_check.h"

namespace lark::facilities {
namespace {

using testing::LocalServer;
using namespace std::chrono_literals;

// [[name, value]...] as the document sends it (a braced list of pairs would
// become a JSON object).
Json header_pairs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  // Pairs are pushed in order as two-element arrays, so repeated header names and their order
  // survive.
  Json list = Json::array();
  for (const auto& [k, v] : pairs) list.push_back(Json::array({k, v}));
  return list;
}


// NoNotifier denies permission and fails every show. Its failure text is what
// NotificationFailuresAreReplies expects as the reply body.
class NoNotifier : public platform::Notifier {
 public:
  platform::NotificationPermission permission() override { return platform::NotificationPermission::denied; }
  platform::NotificationPermission request_permission() override { return permission(); }
  Result<void> show(const std::string&, const std::string&) override { return fail("no notifications here"); }
};

// Collects "ws:message" events in arrival order.
struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Json> list;

  // ASSERT_EQ in a void function only returns from add. An unexpected event name fails the test
  // and is not recorded.
  void add(const std::string& name, const Json& payload) {
    ASSERT_EQ(name, "ws:message");
    std::lock_guard lock(mutex);
    list.push_back(payload);
    cv.notify_all();
  }
  // The predicate is rechecked on each wake. The result is false only when the limit passes with
  // fewer than n events.
  bool wait_for_count(std::size_t n, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return list.size() >= n; });
  }
  // A copy taken under the lock lets the test read events while the socket side keeps adding.
  std::vector<Json> snapshot() {
    std::lock_guard lock(mutex);
    return list;
  }
};

// Members are constructed in declaration order, so server, events and router exist before set, and
// set is destroyed first. Every facility event goes to events.add, and set registers its commands
// on router.
struct Facilities : ::testing::Test {
  Facilities() : set([this](const std::string& n, const Json& p) { events.add(n, p); }, std::make_unique<NoNotifier>()) {
    set.register_into(router);
  }

  // The callback owns the promise through a shared_ptr, so a reply arriving after the 30-second
  // timeout still finds it alive after call has returned a failure.
  BridgeReply call(const std::string& name, const Json& args) {
    auto promise = std::make_shared<std::promise<BridgeReply>>();
    auto future = promise->get_future();
    router.route(name, args, [promise](BridgeReply r) { promise->set_value(std::move(r)); });
    if (future.wait_for(30s) != std::future_status::ready) return BridgeReply::failure("timed out");
    return future.get();
  }

  // On failure this records the failed expectation and returns null Json instead of parsing an
  // error message.
  Json ok_value(const std::string& name, const Json& args) {
    BridgeReply r = call(name, args);
    EXPECT_TRUE(r.ok) << r.body;
    return r.ok ? Json::parse(r.body) : Json();
  }

  // The origin uses the literal address; the defaults test uses localhost instead to show both
  // loopback names are accepted.
  std::string base() { return "http://127.0.0.1:" + std::to_string(server.port()); }

  LocalServer server;
  Events events;
  BridgeRouter router;
  FacilitySet set;
};

TEST_F(Facilities, FetchSendsMethodHeadersAndBodyAndReadsTheAnswer) {
  Json reply = ok_value("http:fetch", {{"method", "POST"},
                                       {"url", base() + "/echo?x=1"},
                                       {"headers", header_pairs({{"Authorization", "Bearer tok"}, {"X-Harp-Device-ID", "dev-1"}, {"content-type", "application/json"}})},
                                       {"body", R"({"id":"1","method":"thread.list"})"}});
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["statusText"], "OK");
  EXPECT_EQ(reply["url"], base() + "/echo?x=1");
  Json echoed = Json::parse(reply["body"].get<std::string>());
  EXPECT_EQ(echoed["method"], "POST");
  EXPECT_EQ(echoed["target"], "/echo?x=1");
  EXPECT_EQ(echoed["headers"]["Authorization"], "Bearer tok");
  EXPECT_EQ(echoed["headers"]["X-Harp-Device-ID"], "dev-1");
  EXPECT_EQ(echoed["headers"]["content-type"], "application/json");  // as given, no default added
  EXPECT_EQ(echoed["body"], R"({"id":"1","method":"thread.list"})");
  bool has_content_type = false;
  // The answer's headers come back as [name, value] pairs. This loop looks for the server's JSON
  // content type among them.
  for (const auto& h : reply["headers"]) has_content_type |= h[0] == "content-type" && h[1] == "application/json";
  EXPECT_TRUE(has_content_type);
}

TEST_F(Facilities, FetchDefaultsAndStatuses) {
  // With only a url, the method defaults to GET.
  Json get = ok_value("http:fetch", {{"url", "http://localhost:" + std::to_string(server.port()) + "/echo"}});
  EXPECT_EQ(Json::parse(get["body"].get<std::string>())["method"], "GET");

  Json missing = ok_value("http:fetch", {{"method", "GET"}, {"url", base() + "/status/404"}, {"headers", Json::array()}, {"body", nullptr}});
  EXPECT_EQ(missing["status"], 404);
  // statusText is the server's own reason phrase, not one derived from the status code.
  EXPECT_EQ(missing["statusText"], "Custom Reason");
  EXPECT_EQ(missing["body"], "status body");

  Json bytes = ok_value("http:fetch", {{"url", base() + "/bytes"}});
  // The expected body shows each undecodable byte from /bytes turned into the UTF-8 replacement
  // character, so the reply stays valid text.
  EXPECT_EQ(bytes["body"], "ok\xEF\xBF\xBD\xEF\xBF\xBD!");

  // The method is uppercased. A string body sent without a Content-Type gets
  // text/plain;charset=UTF-8, while the POST above kept the type it was given.
  Json put = ok_value("http:fetch", {{"method", "put"}, {"url", base() + "/echo"}, {"body", "x"}});
  Json echoed = Json::parse(put["body"].get<std::string>());
  EXPECT_EQ(echoed["method"], "PUT");
  EXPECT_EQ(echoed["headers"]["Content-Type"], "text/plain;charset=UTF-8");
}

// Each URL is refused with kOutOfScope before anything is sent. The cases cover https, ws and
// other schemes, another loopback address, userinfo, and host names that start with or embed a
// loopback name. The connection counts of both servers prove nothing was opened.
TEST_F(Facilities, ScopeRefusesBeforeAnythingIsSent) {
  LocalServer other("127.0.0.2");
  const std::string port = std::to_string(server.port());
  const std::string urls[] = {
      "https://127.0.0.1:" + port + "/echo",
      "https://localhost:" + port + "/echo",
      "http://127.0.0.2:" + std::to_string(other.port()) + "/echo",
      "http://example.org:" + port + "/echo",
      "ws://127.0.0.1:" + port + "/echo",
      "ftp://127.0.0.1:" + port + "/echo",
      "file:///etc/passwd",
      "http://user:pw@127.0.0.1:" + port + "/echo",
      "http://127.0.0.1.example.org:" + port + "/echo",
      "http://localhost@example.org:" + port + "/echo",
      "not an address",
  };
  for (const auto& url : urls) {
    BridgeReply r = call("http:fetch", {{"url", url}});
    EXPECT_FALSE(r.ok) << url;
    EXPECT_EQ(r.body, kOutOfScope) << url;
  }
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(other.connections(), 0);
}

TEST_F(Facilities, RedirectsStayInsideTheScope) {
  LocalServer other("127.0.0.2");
  const std::string outside = "http://127.0.0.2:" + std::to_string(other.port()) + "/echo";
  // The target is outside the scope, so following the redirect fails and other sees no connection.
  BridgeReply r = call("http:fetch", {{"url", base() + "/redirect?to=" + outside}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, kOutOfScope);
  EXPECT_EQ(other.connections(), 0);

  // %3F keeps "?y=2" inside the to parameter rather than making it the outer request's query. The
  // reply's url is the final one after following the redirect.
  Json in = ok_value("http:fetch", {{"url", base() + "/redirect?to=/echo%3Fy=2"}});
  EXPECT_EQ(in["status"], 200);
  EXPECT_EQ(in["url"], base() + "/echo?y=2");

  // The /see-other answer turns the POST into a GET for the followed request.
  Json see_other = ok_value("http:fetch", {{"method", "POST"}, {"url", base() + "/see-other"}, {"body", "x"}});
  EXPECT_EQ(Json::parse(see_other["body"].get<std::string>())["method"], "GET");
}

// A redirect may not carry the document's credentials to another loopback
// service: to another origin it is refused before anything is sent there; on
// the same origin it is followed with every header kept.
TEST_F(Facilities, RedirectsStayOnTheOrigin) {
  LocalServer other;
  const std::string port = std::to_string(server.port());
  const std::string other_origin = "http://127.0.0.1:" + std::to_string(other.port());
  const Json credentials = header_pairs({{"Authorization", "Bearer tok"}, {"X-Harp-Device-ID", "dev-1"}});
  const struct {
    std::string to;
    std::string refused_origin;  // empty: followed
  } cases[] = {
      {other_origin + "/echo", other_origin},
      {"http://localhost:" + std::to_string(other.port()) + "/echo", "http://localhost:" + std::to_string(other.port())},
      {"http://localhost:" + port + "/echo", "http://localhost:" + port},
      {"/echo%3Fz=1", ""},
      {"http://127.0.0.1:" + port + "/echo", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    for (const char* method : {"GET", "POST"}) {
      BridgeReply r = call("http:fetch", {{"method", method},
                                          {"url", base() + "/redirect?to=" + c.to},
                                          {"headers", credentials},
                                          {"body", "secret"}});
      if (!c.refused_origin.empty()) {
        EXPECT_FALSE(r.ok);
        // The refusal names only the refused target's scheme, host and port, not its path.
        EXPECT_EQ(r.body, "The host redirected this request to " + c.refused_origin +
                              ", another address; Lark doesn't follow it there.");
        continue;
      }
      ASSERT_TRUE(r.ok) << r.body;
      Json echoed = Json::parse(Json::parse(r.body)["body"].get<std::string>());
      EXPECT_EQ(echoed["headers"]["Authorization"], "Bearer tok");
      EXPECT_EQ(echoed["headers"]["X-Harp-Device-ID"], "dev-1");
    }
  }
  EXPECT_EQ(other.connections(), 0);
}

// Argument errors share one format naming the key and the command. A header with a space in its
// name, or CR LF in its value, gets a general message that does not echo the header. None of these
// opens a connection.
TEST_F(Facilities, FetchArgumentAndHeaderFailures) {
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {Json::object(), "invalid args `url` for command `http:fetch`: missing required key url"},
      {{{"url", 7}}, "invalid args `url` for command `http:fetch`: expected text, got a number"},
      {{{"url", base()}, {"headers", {{"a"}}}}, "invalid args `headers` for command `http:fetch`: expected a list of [name, value] pairs"},
      {{{"url", base()}, {"method", "GE T"}}, "invalid args `method` for command `http:fetch`: not an HTTP method"},
      {{{"url", base() + "/echo"}, {"headers", header_pairs({{"X-Evil", "a\r\nInjected: 1"}})}}, "This request can't be sent: a header name or value is not allowed."},
      {{{"url", base() + "/echo"}, {"headers", header_pairs({{"Bad Name", "v"}})}}, "This request can't be sent: a header name or value is not allowed."},
  };
  for (const auto& c : cases) {
    BridgeReply r = call("http:fetch", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.message);
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(Facilities, FetchToAClosedPortFailsWithoutEchoingSecrets) {
  // A port that was just free: nothing listens there.
  unsigned short closed;
  {
    // The port is read while gone is alive and used only after it is destroyed, so the fetch meets
    // a closed port.
    LocalServer gone;
    closed = gone.port();
  }
  BridgeReply r = call("http:fetch", {{"url", "http://127.0.0.1:" + std::to_string(closed) + "/v1/rpc?access_token=s3cret"},
                                      {"headers", header_pairs({{"Authorization", "Bearer s3cret"}})}});
  EXPECT_FALSE(r.ok);
  // The error starts with just the origin. The token in the query and the Authorization value must
  // appear nowhere in it.
  EXPECT_EQ(r.body.rfind("Couldn't reach http://127.0.0.1:" + std::to_string(closed) + ": ", 0), 0u) << r.body;
  EXPECT_EQ(r.body.find("s3cret"), std::string::npos);
}

// Returns the id from ws:connect, or -1 when the reply is not an integer, including a failed
// connect where ok_value gives null. Callers therefore check for an id above zero.
long long connect_socket(Facilities& f, const std::string& path, const Json& headers = Json::array()) {
  Json id = f.ok_value("ws:connect", {{"url", "ws://127.0.0.1:" + std::to_string(f.server.port()) + path}, {"headers", headers}});
  return id.is_number_integer() ? id.get<long long>() : -1;
}

TEST_F(Facilities, SocketHeadersReachTheServer) {
  long long id = connect_socket(*this, "/v1/events?thread_id=t1&after=5",
                                header_pairs({{"Authorization", "Bearer tok"}, {"X-Harp-Device-ID", "dev-9"}}));
  ASSERT_GT(id, 0);
  // One recorded connection, marked websocket, shows that the upgrade request carried the target
  // and headers.
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].websocket);
  EXPECT_EQ(seen[0].target, "/v1/events?thread_id=t1&after=5");
  auto header = [&](const std::string& name) {
    for (const auto& [k, v] : seen[0].headers) if (k == name) return v;
    return std::string();
  };
  EXPECT_EQ(header("Authorization"), "Bearer tok");
  EXPECT_EQ(header("X-Harp-Device-ID"), "dev-9");
  // Closing answers with a null body.
  EXPECT_EQ(call("ws:close", {{"id", id}}).body, "null");
}

TEST_F(Facilities, TenThousandMessagesArriveInOrder) {
  long long id = connect_socket(*this, "/v1/events");
  ASSERT_GT(id, 0);
  // The expected messages are 10000 text frames of 200 bytes, each starting with its index and a
  // colon, which the loop compares with arrival order.
  EXPECT_EQ(call("ws:send", {{"id", id}, {"data", "burst 10000 200"}}).body, "null");
  ASSERT_TRUE(events.wait_for_count(10000));
  auto got = events.snapshot();
  ASSERT_EQ(got.size(), 10000u);
  // ASSERT stops at the first mismatch, so one disorder does not produce thousands of failures.
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(got[i]["id"], id);
    ASSERT_EQ(got[i]["kind"], "text");
    const std::string data = got[i]["data"];
    ASSERT_EQ(data.substr(0, data.find(':')), std::to_string(i)) << "message " << i << " out of order";
    ASSERT_EQ(data.size(), 200u);
  }
  call("ws:close", {{"id", id}});
}

TEST_F(Facilities, CloseByTheHostEndsTheConnection) {
  long long id = connect_socket(*this, "/");
  ASSERT_GT(id, 0);
  call("ws:send", {{"id", id}, {"data", "binary"}});  // binary frames are not passed on
  call("ws:send", {{"id", id}, {"data", "hello"}});
  // The server closes with code 4001 and reason "thread gone". These reach the document as a close
  // event after the earlier text message.
  call("ws:send", {{"id", id}, {"data", "close 4001 thread gone"}});
  ASSERT_TRUE(events.wait_for_count(2));
  auto got = events.snapshot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Json({{"id", id}, {"kind", "text"}, {"data", "hello"}}));
  EXPECT_EQ(got[1], Json({{"id", id}, {"kind", "close"}, {"code", 4001}, {"reason", "thread gone"}}));
  // After the host's close, the id can no longer send, and the attempt fails with a fixed message.
  BridgeReply after = call("ws:send", {{"id", id}, {"data", "x"}});
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.body, "This connection to the host is closed.");
}

TEST_F(Facilities, CloseByTheDocumentIsANormalClose) {
  long long id = connect_socket(*this, "/");
  ASSERT_GT(id, 0);
  EXPECT_EQ(call("ws:close", {{"id", id}}).body, "null");
  // This polls for up to about two seconds, because the close reaches the server after ws:close
  // has already answered.
  for (int i = 0; i < 200 && server.closes_received().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto closes = server.closes_received();
  ASSERT_EQ(closes.size(), 1u);
  // A close started by the document is sent as code 1000 with this fixed reason.
  EXPECT_EQ(closes[0], std::make_pair(1000, std::string("Disconnected by client")));
  // The pause gives any stray close event time to arrive before checking that none did.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(events.snapshot().empty());  // the document already knows: no event follows
  EXPECT_EQ(call("ws:close", {{"id", id}}).body, "null");  // closing twice is harmless
}

TEST_F(Facilities, SocketScopeAndFailures) {
  const std::string port = std::to_string(server.port());
  for (const std::string url : {"wss://127.0.0.1:" + port + "/", "ws://example.org:" + port + "/",
                                "http://127.0.0.1:" + port + "/", "ws://127.0.0.2:" + port + "/"}) {
    BridgeReply r = call("ws:connect", {{"url", url}, {"headers", Json::array()}});
    EXPECT_FALSE(r.ok) << url;
    EXPECT_EQ(r.body, kWsOutOfScope) << url;
  }
  EXPECT_EQ(server.connections(), 0);
  BridgeReply bad = call("ws:connect", {{"url", "ws://127.0.0.1:" + port + "/"}, {"headers", header_pairs({{"X", "a\nb"}})}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(call("ws:send", {{"id", 999}, {"data", "x"}}).ok);
  EXPECT_FALSE(call("ws:send", {{"id", "1"}, {"data", "x"}}).ok);
}

// A port on this computer taken by another user's program (here "nobody"
// runs a plain listener that counts what it receives): the document's
// credential never reaches it, over HTTP or WebSocket.
TEST_F(Facilities, AnotherUsersListenerNeverReceivesTheRequest) {
  // The test runs only as root with runuser available; otherwise it is skipped rather than failed.
  if (::geteuid() != 0 || ::access("/usr/sbin/runuser", X_OK) != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  // The listener runs as nobody and prints its port. It accepts connections until three seconds
  // pass without one, counts the bytes received, and prints the total when it stops.
  const char* listener =
      "/usr/sbin/runuser -u nobody -- python3 -c '"
      "import socket\n"
      "s = socket.socket(); s.bind((\"127.0.0.1\", 0)); s.listen(5)\n"
      "print(s.getsockname()[1], flush=True)\n"
      "s.settimeout(3); total = 0\n"
      "try:\n"
      "  while True:\n"
      "    c, _ = s.accept(); c.settimeout(1)\n"
      "    try:\n"
      "      while (d := c.recv(65536)): total += len(d)\n"
      "    except OSError: pass\n"
      "    c.close()\n"
      "except OSError: pass\n"
      "print(total, flush=True)\n"
      "'";
  FILE* out = ::popen(listener, "r");
  ASSERT_NE(out, nullptr);
  unsigned port = 0;
  // The read blocks until the port is printed, so the listener is already listening before any
  // request is sent.
  ASSERT_EQ(std::fscanf(out, "%u", &port), 1);
  const std::string origin = "127.0.0.1:" + std::to_string(port);

  BridgeReply fetched = call("http:fetch", {{"url", "http://" + origin + "/v1/rpc"},
                                            {"headers", header_pairs({{"Authorization", "Bearer s3cret"}})},
                                            {"body", "{}"}});
  EXPECT_FALSE(fetched.ok);
  // Both the fetch and the socket connect are refused with the same message built from the port.
  EXPECT_EQ(fetched.body, foreign_listener_message(static_cast<unsigned short>(port)));
  BridgeReply socket = call("ws:connect", {{"url", "ws://" + origin + "/v1/events"},
                                           {"headers", header_pairs({{"Authorization", "Bearer s3cret"}})}});
  EXPECT_FALSE(socket.ok);
  EXPECT_EQ(socket.body, foreign_listener_message(static_cast<unsigned short>(port)));

  unsigned received = 99;
  // The second read waits for the listener's accept timeout to end it, then gets its byte count,
  // which must be zero.
  EXPECT_EQ(std::fscanf(out, "%u", &received), 1);
  EXPECT_EQ(received, 0u) << "bytes reached the other user's listener";
  ::pclose(out);
}

// A listener that takes connections and never reads them: requests to it wait.
struct SilentHost {
  // Binding to port zero lets the system pick a free loopback port, which getsockname reads back.
  // The socket listens but nothing here accepts, so connections sit in the backlog with no answer.
  SilentHost() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    origin = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }
  ~SilentHost() { ::close(fd); }
  int fd = -1;
  std::string origin;
};

// A host that takes the connection and never answers holds its request (and
// the worker running it) only until the request's deadline.
TEST(FetchDeadline, AHostThatNeverAnswersFailsTheRequestInTime) {
  SilentHost silent;
  FetchRequest request;
  request.url = silent.origin + "/v1/rpc";
  // The short deadline has to end the wait, and its error names only the origin.
  request.deadline = 300ms;
  auto got = http_fetch(request);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Couldn't reach " + silent.origin + ": the host did not answer in time.");
}

// A host that answers the first connection with `answer` as it stands, then closes.
struct CannedHost {
  // The thread accepts once, reads one chunk of the request and sends the canned answer. It then
  // half-closes so the client sees the answer end, and drains until the client closes.
  // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE.
  explicit CannedHost(std::string answer) {
    server = std::thread([this, answer = std::move(answer)] {
      const int conn = ::accept(listener.fd, nullptr, nullptr);
      if (conn < 0) return;
      char request[4096];
      (void)::recv(conn, request, sizeof request, 0);
      (void)::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(conn, SHUT_WR);
      while (::recv(conn, request, sizeof request, 0) > 0) {
      }
      ::close(conn);
    });
  }
  // Shutting down the listening socket wakes a thread still blocked in accept, which then fails,
  // so join can return even when no request came.
  ~CannedHost() {
    ::shutdown(listener.fd, SHUT_RDWR);
    server.join();
  }
  SilentHost listener;
  std::thread server;
};

// What the host says its answer's length is counts before anything is set
// aside for it, also when the body's first bytes come with the header.
TEST(FetchLimit, AnAnswerClaimingMoreThanTheLimitIsRefusedUnread) {
  // 268435457 is one past 268435456, the largest length accepted here. Leading zeros do not hide a
  // length, and a redirect's claimed body is checked too. A 204 answer has no body, so its claimed
  // length is ignored.
  constexpr std::string_view kTooLarge = "The host's answer is too large to read.";
  const struct {
    const char* name;
    std::string answer;
    std::optional<std::string> body;  // nothing: refused as too large
  } cases[] = {
      {"a length far past any memory", "HTTP/1.1 200 OK\r\nContent-Length: 2000000000000000000\r\n\r\nabc", std::nullopt},
      {"leading zeros", "HTTP/1.1 200 OK\r\nContent-Length: 0002000000000000000000\r\n\r\nabc", std::nullopt},
      {"just past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 268435457\r\n\r\nabc", std::nullopt},
      {"a redirect's body", "HTTP/1.1 307 Moved\r\nLocation: /v\r\nContent-Length: 2000000000000000000\r\n\r\nx", std::nullopt},
      {"a fitting answer", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      {"no body however long it says", "HTTP/1.1 204 No Content\r\nContent-Length: 2000000000000000000\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedHost host(c.answer);
    FetchRequest request;
    request.url = host.listener.origin + "/v1/rpc";
    // Ten seconds is far more than any canned answer needs, so only the size rule decides these
    // cases.
    request.deadline = 10s;
    auto got = http_fetch(request);
    if (c.body) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got.value().body, *c.body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), kTooLarge);
    }
  }
}

TEST(FetchStop, AStoppedRequestEndsWhereverItIs) {
  SilentHost silent;
  std::stop_source before, during;
  // A stop requested before the call makes the fetch fail with kPageGone at once.
  before.request_stop();
  FetchRequest request;
  request.url = silent.origin + "/v1/rpc";
  request.deadline = 60s;  // far away: only the stop can end these

  request.stop = before.get_token();  // queued while the page went away
  auto early = http_fetch(request);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), kPageGone);

  request.stop = during.get_token();  // waiting for an answer
  // The stop comes while the fetch waits on the silent host and must end it long before the
  // 60-second deadline.
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    during.request_stop();
  });
  auto late = http_fetch(request);
  stopper.join();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kPageGone);
}

// page_gone fails the fetch in flight with kPageGone and closes the open socket with code 1000.
// Calls made afterwards work as before. The fetch is routed directly so the test does not block
// waiting for its reply.
TEST_F(Facilities, APageGoingAwayEndsItsRequestsAndSocketsButNotTheNextPages) {
  SilentHost silent;
  auto waiting = std::make_shared<std::promise<BridgeReply>>();
  router.route("http:fetch", {{"url", silent.origin + "/v1/rpc"}, {"method", "POST"}},
               [waiting](BridgeReply r) { waiting->set_value(std::move(r)); });
  long long id = connect_socket(*this, "/");
  ASSERT_GT(id, 0);

  // The pause lets the fetch reach its wait for an answer, so page_gone is tested mid-request.
  std::this_thread::sleep_for(100ms);  // the request is under way
  set.page_gone();
  auto future = waiting->get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  const BridgeReply ended = future.get();
  EXPECT_FALSE(ended.ok);
  EXPECT_EQ(ended.body, kPageGone);
  for (int i = 0; i < 200 && server.closes_received().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.closes_received().size(), 1u);
  EXPECT_EQ(server.closes_received()[0].first, 1000);

  // The page that follows is served as before.
  Json next = ok_value("http:fetch", {{"url", base() + "/echo"}});
  EXPECT_EQ(next["status"], 200);
}

// The permission calls answer with the JSON string "denied". The notifier's failure text becomes
// notify's reply body, and a notify without a title fails.
TEST_F(Facilities, NotificationFailuresAreReplies) {
  EXPECT_EQ(call("notification:permission", Json()).body, R"("denied")");
  EXPECT_EQ(call("notification:request_permission", Json()).body, R"("denied")");
  BridgeReply r = call("notification:notify", {{"title", "Approval needed"}, {"body", "b"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "no notifications here");
  EXPECT_FALSE(call("notification:notify", {{"body", "b"}}).ok);
}


// Records what the facilities hand the notifier; keeps a tagged
// notification's callback so the test can click a button as the service would.
class RecordingNotifier : public platform::Notifier {
 public:
  // Grants permission and records each call as a text line under the mutex, which the test reads
  // after the calls return.
  platform::NotificationPermission permission() override { return platform::NotificationPermission::granted; }
  platform::NotificationPermission request_permission() override { return permission(); }
  Result<void> show(const std::string& title, const std::string&) override { return note("show " + title); }
  Result<void> show_tagged(const std::string& tag, const std::string& title, const std::string&,
                           const std::vector<platform::NotificationAction>& actions,
                           platform::NotificationActionFn on_action) override {
    std::string line = "tagged " + tag + " " + title;
    for (const auto& a : actions) line += " [" + a.id + "=" + a.label + "]";
    std::lock_guard lock(mutex);
    // Only the latest tagged notification's callback is kept; a later one replaces it.
    clicked = std::move(on_action);
    log.push_back(line);
    return {};
  }
  void withdraw(const std::string& tag) override { (void)note("withdraw " + tag); }

  Result<void> note(std::string line) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(line));
    return {};
  }

  std::mutex mutex;
  std::vector<std::string> log;
  platform::NotificationActionFn clicked;
};

TEST(TaggedNotifications, ActionsComeBackAsEventsAndTagsAreWithdrawn) {
  auto owned = std::make_unique<RecordingNotifier>();
  RecordingNotifier* notifier = owned.get();
  std::vector<std::string> events;
  FacilitySet set([&events](const std::string& name, const Json& payload) { events.push_back(name + " " + payload.dump()); },
                  std::move(owned));
  BridgeRouter router;
  set.register_into(router);
  // Same timed promise pattern as Facilities::call, so a late reply still finds its promise alive.
  auto call = [&router](const std::string& name, const Json& args) {
    auto promise = std::make_shared<std::promise<BridgeReply>>();
    auto future = promise->get_future();
    router.route(name, args, [promise](BridgeReply r) { promise->set_value(std::move(r)); });
    return future.wait_for(30s) == std::future_status::ready ? future.get() : BridgeReply::failure("timed out");
  };
  Json actions = Json::array({Json::array({"approve", "Approve"}), Json::array({"deny", "Not now"})});

  EXPECT_TRUE(call("notification:notify", {{"title", "plain"}, {"body", "b"}}).ok);
  EXPECT_TRUE(call("notification:notify", {{"title", "t"}, {"body", "b"}, {"tag", "approval:a:r"}, {"actions", actions}}).ok);
  EXPECT_TRUE(call("notification:withdraw", {{"tag", "approval:a:r"}}).ok);
  // Buttons without a tag could never be answered or taken back.
  BridgeReply untagged = call("notification:notify", {{"title", "t"}, {"body", "b"}, {"actions", actions}});
  EXPECT_FALSE(untagged.ok);
  EXPECT_EQ(untagged.body, "invalid args `actions` for command `notification:notify`: needs a tag");
  // Actions given as a string instead of a list fail, and withdraw without a tag fails. Neither
  // reaches the notifier log checked below.
  EXPECT_FALSE(call("notification:notify", {{"title", "t"}, {"tag", "x"}, {"actions", "approve"}}).ok);
  EXPECT_FALSE(call("notification:withdraw", Json::object()).ok);

  std::lock_guard lock(notifier->mutex);
  EXPECT_EQ(notifier->log, (std::vector<std::string>{"show plain", "tagged approval:a:r t [approve=Approve] [deny=Not now]",
                                                     "withdraw approval:a:r"}));
  ASSERT_TRUE(notifier->clicked);
  // Calling the stored callback with a button id, as the notification service would, yields a
  // notification-action event carrying that action and the notification's tag.
  notifier->clicked("approve");
  EXPECT_EQ(events, std::vector<std::string>{R"(notification-action {"action":"approve","tag":"approval:a:r"})"});
}

}  // namespace
}  // namespace lark::facilities
