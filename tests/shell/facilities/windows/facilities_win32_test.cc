// The document's facilities as lark.exe has them, under wine: HTTP and
// WebSocket over Winsock with the same scope and listener-owner check as on
// Linux, and notifications as balloons from the notification area.
//
// Wine's TCP table lists loopback sockets without their owning processes, so
// there the owner of the test's own server is unknown and every request is
// refused before it is sent (the check fails closed); where the table names
// owners (Windows), the same tests expect the answers.

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "../local_server.h"
#include "platform/notifications.h"
#include "shell/facilities/facility_set.h"
#include "shell/facilities/http_fetch.h"
#include "shell/facilities/peer_check.h"

namespace lark::facilities {
namespace {

using testing::LocalServer;
using namespace std::chrono_literals;

/// Windows names a socket's owning process; wine, found by its own export, does not.
bool names_socket_owners() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr; }

class Facilities : public ::testing::Test {
 protected:
  explicit Facilities(std::unique_ptr<platform::Notifier> notifier = nullptr)
      : set_([](const std::string&, const Json&) {},
             notifier ? std::move(notifier) : platform::make_notifier("Lark")) {
    set_.register_into(router_);
  }

  BridgeReply call(const std::string& name, const Json& args) {
    auto promise = std::make_shared<std::promise<BridgeReply>>();
    auto future = promise->get_future();
    router_.route(name, args, [promise](BridgeReply r) { promise->set_value(std::move(r)); });
    if (future.wait_for(30s) != std::future_status::ready) return BridgeReply::failure("timed out");
    return future.get();
  }

  std::string base(const char* scheme) { return std::string(scheme) + "://127.0.0.1:" + std::to_string(server_.port()); }

  LocalServer server_;
  BridgeRouter router_;
  FacilitySet set_;
};

TEST_F(Facilities, ScopeRefusesBeforeAnythingIsSent) {
  const std::string port = std::to_string(server_.port());
  const std::string urls[] = {"https://127.0.0.1:" + port + "/echo", "http://example.org:" + port + "/echo",
                              "http://user:pw@127.0.0.1:" + port + "/echo", "file:///C:/windows/win.ini"};
  for (const auto& url : urls) {
    BridgeReply r = call("http:fetch", {{"url", url}});
    EXPECT_FALSE(r.ok) << url;
    EXPECT_EQ(r.body, kOutOfScope) << url;
  }
  EXPECT_FALSE(call("ws:connect", {{"url", "ws://example.org:" + port + "/events"}}).ok);
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(Facilities, RequestsGoOutOnlyToThisUsersListener) {
  const std::string refusal = foreign_listener_message(server_.port());
  BridgeReply fetched = call("http:fetch", {{"url", base("http") + "/echo"},
                                            {"method", "POST"},
                                            {"headers", Json::array({Json::array({"Authorization", "Bearer tok"})})},
                                            {"body", "hello"}});
  BridgeReply socket = call("ws:connect", {{"url", base("ws") + "/v1/events"}});
  // Windows names every listener's process, so both reach this user's own
  // server. Wine's TCP table names it only some of the time; where it does
  // not, the facility refuses, and the credential never goes out.
  if (names_socket_owners()) {
    ASSERT_TRUE(fetched.ok) << fetched.body;
    ASSERT_TRUE(socket.ok) << socket.body;
  }
  if (fetched.ok) {
    const Json answer = Json::parse(fetched.body);
    EXPECT_EQ(answer["status"], 200);
    EXPECT_EQ(Json::parse(answer["body"].get<std::string>())["body"], "hello");
  } else {
    EXPECT_EQ(fetched.body, refusal);
  }
  if (socket.ok) {
    EXPECT_EQ(call("ws:close", {{"id", Json::parse(socket.body)}}).body, "null");
  } else {
    EXPECT_EQ(socket.body, refusal);
  }
  // Connected to see who listens, but a refused request was never sent.
  if (!fetched.ok && !socket.ok) EXPECT_TRUE(server_.seen().empty());
}

TEST_F(Facilities, NotificationsAreBalloons) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under scripts/with-desktop.sh";
  // Wine starts its notification area with the first use of the desktop
  // window; Windows has it from sign-in.
  GetDesktopWindow();
  for (int i = 0; i < 100 && !FindWindowW(L"Shell_TrayWnd", nullptr); ++i) Sleep(50);
  EXPECT_EQ(call("notification:permission", Json()).body, R"("granted")");
  EXPECT_EQ(call("notification:request_permission", Json()).body, R"("granted")");
  for (const Json& args : {Json{{"title", "Approval needed"}, {"body", "Run the tests?"}},
                           Json{{"title", "Approval needed"}, {"tag", "approval-1"},
                                {"actions", Json::array({Json::array({"approve", "Approve"})})}}}) {
    BridgeReply shown = call("notification:notify", args);
    EXPECT_TRUE(shown.ok) << args.dump() << ": " << shown.body;
  }
  EXPECT_EQ(call("notification:withdraw", {{"tag", "approval-1"}}).body, "null");
  // The document's mistakes are replies, as on Linux.
  EXPECT_FALSE(call("notification:notify", {{"body", "no title"}}).ok);
}

}  // namespace
}  // namespace lark::facilities
