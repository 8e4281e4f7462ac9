// The WebView2 window against the stand-in runtime: the settings it starts
// the view with, its resource filter, the document it serves from memory,
// the navigation table, new windows, permissions, process failures, and the
// window's size, minimum size, resizing and close. The stand-in calls
// back through the message queue, so each step runs this thread's messages.
// A top-level window needs a display (scripts/with-desktop.sh).

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/webview2_loader.h"
#include "platform/windows/webview2_test_support.h"
#include "platform/windows/webview2_window.h"

namespace lark::platform::wv2 {
namespace {

using standin::pump_until;
using standin::standin_export;
using standin::standin_folder;

constexpr const char* kStart = "https://lark.localhost/index.html";
// The policy sent as a header with both served files; the serve test expects it verbatim in the
// header block.
constexpr const char* kPolicy = "default-src 'self'";

// Maps a path at the app's origin to a response: two known files with a content type and policy
// header, and for any other path a 404 with a plain-text body. The window strips query and
// fragment before calling this, so "/assets/app.js?v=2#top" still matches.
SchemeResponse serve_table(const std::string& path) {
  SchemeResponse r;
  if (path == "/index.html") {
    r.content_type = "text/html; charset=utf-8";
    r.headers = {{"Content-Security-Policy", kPolicy}};
    r.body = "<!doctype html><title>Lark</title>";
  } else if (path == "/assets/app.js") {
    r.content_type = "text/javascript";
    r.headers = {{"Content-Security-Policy", kPolicy}};
    r.body = "export {};";
  } else {
    r.status = 404;
    r.content_type = "text/plain";
    r.body = "not found";
  }
  return r;
}

class WebView2WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a desktop or with a zero-width screen the test is skipped rather than failed, since
    // a top-level window cannot be made.
    if (!GetDesktopWindow() || GetSystemMetrics(SM_CXSCREEN) == 0) GTEST_SKIP() << "no display";
    RuntimeSearch search;
    search.fixed_folder = standin_folder();
    auto found = find_runtime(search);
    ASSERT_TRUE(found);
    runtime_ = *found;
  }

  /// Opens the window and runs messages until the view has started.
  void open(bool automation = false) {
    // Called with no buffer before the window exists, so the check after start reflects calls made
    // while opening this window.
    if (auto take = standin_export<int (*)(int*, int)>("standin_take_unimplemented")) take(nullptr, 0);
    WindowOptions window;
    window.title = "Lark";
    // Sizes are in 96-dpi units; the size test expects them scaled by MulDiv with the screen's
    // dpi.
    window.width = 900;
    window.height = 640;
    window.min_width = 420;
    window.min_height = 360;
    WebViewOptions web;
    web.start_url = kStart;
    web.serve = serve_table;
    web.automation = automation;
    web.origin_allowed = [](const std::string& url) { return url.rfind("https://lark.localhost/", 0) == 0; };
    web.on_new_window = [this](const std::string& url) { new_windows_.push_back(url); };
    web.on_page_gone = [this] { ++pages_gone_; };
    web.on_view_closed = [this] { ++view_closes_; };
    web.stopped_page_html = "<p>Lark stopped</p>";
    web.init_script = "if (window === window.top) window.started = true;";
    // The handler must call reply at most once; "drop" never calls it, and the bridge test expects
    // the window to send an error reply for that case.
    web.on_request = [this](const std::string& name, const Json& args, ReplyFn reply) {
      requests_.push_back(name);
      if (name == "echo") {
        reply(BridgeReply::value(args));
      } else if (name == "fail") {
        reply(BridgeReply::failure("nope"));
      } else if (name == "worker") {
        // The reply is copied into a detached thread, so it runs off this thread; the bridge test
        // expects it still to reach the page once messages are run.
        std::thread([reply] { reply(BridgeReply::value(Json("from a worker"))); }).detach();
      }
      // "drop": the reply is let go unanswered.
    };
    StartReport report;
    report.ready = [this] { ready_ = true; };
    report.failed = [this](const std::string& why) { failure_ = why; };
    auto made = make_webview2_window(runtime_, L"", window, std::move(web), std::move(report));
    ASSERT_TRUE(made) << made.error();
    window_ = std::move(made.value());
    // Waits up to the default ten seconds for either callback; pump_until returns false only on
    // timeout, which fails here.
    ASSERT_TRUE(pump_until([&] { return ready_ || !failure_.empty(); }));
    ASSERT_TRUE(failure_.empty()) << failure_;
    expect_no_placeholder_called();
  }

  void TearDown() override {
    // The window is destroyed before the check so that slots called while closing the view are
    // counted too.
    window_.reset();
    expect_no_placeholder_called();
  }

  /// Every slot the window called is one the stand-in implements.
  static void expect_no_placeholder_called() {
    auto take = standin_export<int (*)(int*, int)>("standin_take_unimplemented");
    if (!take) return;
    int slots[16];
    // The hook may report more slots than fit in the buffer, so n is compared to zero while the
    // listing stops at 16.
    const int n = take(slots, 16);
    std::string listed;
    for (int i = 0; i < n && i < 16; ++i) listed += std::to_string(slots[i]) + " ";
    EXPECT_EQ(n, 0) << "placeholder slots called: " << listed;
  }

  /// The addresses the view was sent to, in order ("html:" and the markup
  /// for a page given as text).
  static std::vector<std::wstring> navigations() {
    // The hook returns false past the last recorded navigation, which ends the loop.
    auto navigation = standin_export<bool (*)(int, wchar_t*, int)>("standin_navigation");
    std::vector<std::wstring> out;
    wchar_t text[1024];
    for (int i = 0; navigation(i, text, 1024); ++i) out.emplace_back(text);
    return out;
  }

  /// The `kind`th list of texts the window handed over (0 document scripts,
  /// 1 scripts run, 2 web messages).
  static std::vector<std::string> texts(int kind) {
    auto text = standin_export<bool (*)(int, int, wchar_t*, int)>("standin_text");
    std::vector<std::string> out;
    wchar_t buffer[4096];
    for (int i = 0; text(kind, i, buffer, 4096); ++i) {
      std::string narrow;
      for (const wchar_t* p = buffer; *p; ++p) narrow += static_cast<char>(*p);
      out.push_back(narrow);
    }
    return out;
  }

  // Set once in SetUp from the located runtime and passed to make_webview2_window on each open.
  RuntimeLocation runtime_;
  std::vector<std::string> requests_;
  std::vector<std::string> new_windows_;
  // Counts on_page_gone calls; the navigation and process-failure tests check running totals.
  int pages_gone_ = 0;
  int view_closes_ = 0;
  std::unique_ptr<WebView2Window> window_;
  bool ready_ = false;
  // Non-empty only when start reported failure; open stops on the first of ready_ or a failure.
  std::string failure_;
};

TEST_F(WebView2WindowTest, StartsTheViewWithItsSettingsFilterAndAddress) {
  open();
  struct SettingCase {
    const char* name;
    int slot;
    int value;
  };
  const SettingCase settings[] = {
      {"scripts", 4, 1},           {"web messages", 6, 1},      {"script dialogs", 8, 0},
      {"status bar", 10, 0},       {"developer tools", 12, 0},  {"context menus", 14, 0},
      {"host objects", 16, 0},     {"zoom control", 18, 0},     {"built-in error page", 20, 0},
  };
  auto setting = standin_export<int (*)(int)>("standin_setting");
  for (const auto& s : settings) EXPECT_EQ(setting(s.slot), s.value) << s.name;

  auto filter = standin_export<bool (*)(int, wchar_t*, int)>("standin_filter");
  wchar_t text[512];
  ASSERT_TRUE(filter(0, text, 512));
  // Exactly one resource filter is expected, covering everything under the app's origin; asking
  // for index 1 must return false.
  EXPECT_STREQ(text, L"https://lark.localhost/* 0");
  EXPECT_FALSE(filter(1, text, 512));

  auto navigation = standin_export<bool (*)(int, wchar_t*, int)>("standin_navigation");
  ASSERT_TRUE(navigation(0, text, 512));
  EXPECT_STREQ(text, L"https://lark.localhost/index.html");

  auto controller = standin_export<int (*)(RECT*, int*, int*)>("standin_controller");
  RECT bounds{};
  int focus_moves = 0, closed = 0;
  // The hook's result says whether the view is shown, and its bounds must match the window's
  // client area in width and height.
  EXPECT_EQ(controller(&bounds, &focus_moves, &closed), 1) << "the view is shown";
  RECT client{};
  GetClientRect(window_->handle(), &client);
  EXPECT_EQ(bounds.right - bounds.left, client.right - client.left);
  EXPECT_EQ(bounds.bottom - bounds.top, client.bottom - client.top);
  EXPECT_EQ(closed, 0);

  window_.reset();
  controller(&bounds, &focus_moves, &closed);
  EXPECT_EQ(closed, 1) << "the view is closed with its window";
}

TEST_F(WebView2WindowTest, DeveloperToolsOnlyWithTheAutomationSwitch) {
  open(true);
  // With automation on, the developer tools setting (slot 12) is expected to be on, unlike the
  // default case.
  EXPECT_EQ(standin_export<int (*)(int)>("standin_setting")(12), 1);
}

TEST_F(WebView2WindowTest, ServesTheDocumentFromMemoryAtItsOriginOnly) {
  open();
  struct ServeCase {
    const char* uri;
    int status;  // 0: left to the runtime
    const wchar_t* headers;
    const char* body;
  };
  // Query and fragment do not change which file is served; a host that merely begins with the
  // app's host, or another site, gets status 0 and empty headers and body, meaning the window
  // leaves it to the runtime.
  const ServeCase cases[] = {
      {"https://lark.localhost/index.html", 200,
       L"Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: default-src 'self'",
       "<!doctype html><title>Lark</title>"},
      {"https://lark.localhost/assets/app.js?v=2#top", 200,
       L"Content-Type: text/javascript\r\nContent-Security-Policy: default-src 'self'", "export {};"},
      {"https://lark.localhost/missing.png", 404, L"Content-Type: text/plain", "not found"},
      {"https://lark.localhost.example/index.html", 0, L"", ""},
      {"https://example.com/index.html", 0, L"", ""},
  };
  // The hook takes the URI, buffers for headers and body with their sizes, and the body length
  // out-parameter, and returns the status.
  auto request = standin_export<int (*)(LPCWSTR, wchar_t*, int, char*, int, int*)>("standin_request_resource");
  ASSERT_NE(request, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    wchar_t headers[1024] = {};
    char body[1024] = {};
    int size = 0;
    const std::wstring uri(c.uri, c.uri + std::strlen(c.uri));
    EXPECT_EQ(request(uri.c_str(), headers, 1024, body, 1024, &size), c.status);
    EXPECT_STREQ(headers, c.headers);
    // The body is built from the reported size, not read as a C string, so a body shorter than the
    // buffer compares exactly.
    EXPECT_EQ(std::string(body, static_cast<std::size_t>(size)), c.body);
  }
}

TEST_F(WebView2WindowTest, SizeMinimumResizeAndClose) {
  open();
  HWND hwnd = window_->handle();
  EXPECT_TRUE(window_->visible());

  MINMAXINFO limits{};
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  // The minimum track size is the 96-dpi minimum scaled to the screen, e.g. 420 at 144 dpi gives
  // MulDiv(420, 144, 96) = 630.
  EXPECT_EQ(limits.ptMinTrackSize.x, MulDiv(420, dpi, 96));
  EXPECT_EQ(limits.ptMinTrackSize.y, MulDiv(360, dpi, 96));

  RECT outer{};
  GetWindowRect(hwnd, &outer);
  // Only the outer width is checked against the scaled 900; the height includes frame and caption,
  // which vary.
  EXPECT_EQ(outer.right - outer.left, MulDiv(900, dpi, 96));

  // The view follows a resize.
  SetWindowPos(hwnd, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
  RECT client{};
  GetClientRect(hwnd, &client);
  auto controller = standin_export<int (*)(RECT*, int*, int*)>("standin_controller");
  RECT bounds{};
  int focus_moves = 0, closed = 0;
  controller(&bounds, &focus_moves, &closed);
  // Right and bottom edges must match the new client area, so the view's bounds are updated during
  // the resize.
  EXPECT_EQ(bounds.right, client.right);
  EXPECT_EQ(bounds.bottom, client.bottom);

  // And a move.
  const int moves = standin_export<int (*)()>("standin_moves")();
  SetWindowPos(hwnd, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_GT(standin_export<int (*)()>("standin_moves")(), moves);

  // Closing asks the shell and leaves the window to it.
  int close_requests = 0;
  // With a close handler set, WM_CLOSE calls it once and does not destroy the window; the window
  // stays until it is reset.
  window_->on_close_requested([&] { ++close_requests; });
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(close_requests, 1);
  EXPECT_TRUE(IsWindow(hwnd));
  ASSERT_TRUE(window_->hide());
  EXPECT_FALSE(window_->visible());
  ASSERT_TRUE(window_->show());
  EXPECT_TRUE(window_->visible());
  ShowWindow(hwnd, SW_MINIMIZE);
  // unminimize must restore a window minimized directly through the system, not only one hidden
  // through the window.
  ASSERT_TRUE(window_->unminimize());
  EXPECT_FALSE(IsIconic(hwnd));
}

TEST_F(WebView2WindowTest, NavigationStaysAtTheAppsOrigin) {
  open();
  struct NavigationCase {
    const wchar_t* uri;
    bool frame;
    int cancelled;
    int pages_gone;  // counted so far
  };
  // Cases run in order and pages_gone is a running total: the app's recovery address raises it to
  // 1 and about:blank to 2, while cancelled navigations and the same-origin frame leave it at 2.
  const NavigationCase cases[] = {
      {L"https://lark.localhost/index.html?recovered=crash", false, 0, 1},
      {L"about:blank", false, 0, 2},
      {L"https://example.com/", false, 1, 2},
      {L"https://lark.localhost.example/", false, 1, 2},
      {L"file:///C:/windows/win.ini", false, 1, 2},
      {L"https://lark.localhost/frame.html", true, 0, 2},
      {L"https://ads.example/frame.html", true, 1, 2},
  };
  auto starting = standin_export<int (*)(LPCWSTR, bool)>("standin_navigation_starting");
  for (const auto& c : cases) {
    // The hook returns 1 when the window cancelled the navigation: any top-level or frame address
    // outside the app's origin, including file: and a look-alike host.
    EXPECT_EQ(starting(c.uri, c.frame), c.cancelled) << std::string(c.uri, c.uri + wcslen(c.uri));
    EXPECT_EQ(pages_gone_, c.pages_gone) << std::string(c.uri, c.uri + wcslen(c.uri));
  }
}

TEST_F(WebView2WindowTest, NewWindowsOpenOutsidePermissionsAreDeniedAndCloseIsPassedOn) {
  open();
  EXPECT_EQ(standin_export<int (*)(LPCWSTR)>("standin_new_window")(L"https://example.com/docs"), 1);
  EXPECT_EQ(new_windows_, std::vector<std::string>{"https://example.com/docs"});
  EXPECT_EQ(standin_export<int (*)()>("standin_permission_requested")(), 2);
  EXPECT_EQ(standin_export<int (*)()>("standin_window_close_requested")(), 0);
  // The view's close request reaches on_view_closed exactly once.
  EXPECT_EQ(view_closes_, 1);
}

TEST_F(WebView2WindowTest, APageProcessLostIsReloadedThreeTimesAMinuteThenThePlainPage) {
  open();
  auto failed = standin_export<int (*)(int)>("standin_process_failed");
  // Three reloads use the recovery address; the fourth failure within the minute shows the stopped
  // page as text, recorded with the "html:" prefix.
  const int kinds[] = {1, 2, 1, 1};  // page exited, unresponsive, exited, exited
  for (int kind : kinds) ASSERT_EQ(failed(kind), 0);
  const std::wstring recovered = L"https://lark.localhost/index.html?recovered=crash";
  EXPECT_EQ(navigations(),
            (std::vector<std::wstring>{L"https://lark.localhost/index.html", recovered, recovered, recovered,
                                       L"html:<p>Lark stopped</p>"}));
  // Every failure counts as a lost page, so four failures give four, even though the last one is
  // not reloaded.
  EXPECT_EQ(pages_gone_, 4);
  // A helper process's failure is the runtime's own to recover from.
  ASSERT_EQ(failed(3), 0);
  // A helper-process failure adds no navigation, so the list stays at five.
  EXPECT_EQ(navigations().size(), 5U);
}

TEST_F(WebView2WindowTest, ALostBrowserProcessIsMadeAgain) {
  open();
  auto made = standin_export<int (*)(int*)>("standin_made");
  int controllers_before = 0;
  const int environments_before = made(&controllers_before);
  // Cleared so the wait below sees the second start, not the first.
  ready_ = false;
  ASSERT_EQ(standin_export<int (*)(int)>("standin_process_failed")(0), 0);
  ASSERT_TRUE(pump_until([&] { return ready_; }));
  int controllers = 0;
  // One more environment and one more controller are made, and the navigation record holds only
  // the start address again.
  EXPECT_EQ(made(&controllers), environments_before + 1);
  EXPECT_EQ(controllers, controllers_before + 1);
  EXPECT_EQ(navigations(), std::vector<std::wstring>{L"https://lark.localhost/index.html"});
  EXPECT_EQ(pages_gone_, 1);
}

TEST_F(WebView2WindowTest, TheBridgeAnswersTheAppsDocumentOnlyWithEachRequestsId) {
  open();
  EXPECT_EQ(texts(0), std::vector<std::string>{"if (window === window.top) window.started = true;"});
  auto set_source = standin_export<void (*)(LPCWSTR)>("standin_set_source");
  auto post = standin_export<int (*)(LPCWSTR, LPCWSTR)>("standin_post_message");
  const wchar_t* app = L"https://lark.localhost/index.html";
  const wchar_t* foreign = L"https://example.com/";
  struct BridgeCase {
    const char* name;
    const wchar_t* current;  // the view's document
    const wchar_t* source;   // the message's
    const wchar_t* text;     // nullptr: not a string
    const char* request;     // the command that reached the shell, or ""
    const char* reply;       // the reply posted, or "" for none
  };
  // Each case sets the view's current document and the message's source; a request reaches the
  // shell only when both are the app's origin and the message is a string of JSON with the request
  // tag and an id, and an id without a name gets an error reply.
  const BridgeCase cases[] = {
      {"a request", app, app, LR"({"lark-bridge":"request","id":1,"name":"echo","args":{"a":[1,"b"]}})", "echo",
       R"({"id":1,"lark-bridge":"reply","ok":true,"value":{"a":[1,"b"]}})"},
      {"arguments left out", app, app, LR"({"lark-bridge":"request","id":2,"name":"echo"})", "echo",
       R"({"id":2,"lark-bridge":"reply","ok":true,"value":{}})"},
      {"a failure", app, app, LR"({"lark-bridge":"request","id":3,"name":"fail","args":{}})", "fail",
       R"({"error":"nope","id":3,"lark-bridge":"reply","ok":false})"},
      {"a reply let go", app, app, LR"({"lark-bridge":"request","id":4,"name":"drop"})", "drop",
       R"({"error":"The shell could not answer this request.","id":4,"lark-bridge":"reply","ok":false})"},
      {"a reply from a worker", app, app, LR"({"lark-bridge":"request","id":5,"name":"worker"})", "worker",
       R"({"id":5,"lark-bridge":"reply","ok":true,"value":"from a worker"})"},
      {"no command name", app, app, LR"({"lark-bridge":"request","id":6,"args":{}})", "",
       R"({"error":"The request has no command name.","id":6,"lark-bridge":"reply","ok":false})"},
      {"a foreign source", app, foreign, LR"({"lark-bridge":"request","id":7,"name":"echo"})", "", ""},
      {"a foreign current page", foreign, app, LR"({"lark-bridge":"request","id":8,"name":"echo"})", "", ""},
      {"not a string", app, app, nullptr, "", ""},
      {"not JSON", app, app, L"{id:9", "", ""},
      {"no id", app, app, LR"({"lark-bridge":"request","name":"echo"})", "", ""},
      {"another tag", app, app, LR"({"lark-bridge":"reply","id":10,"name":"echo"})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_source(c.current);
    requests_.clear();
    // Replies are counted before posting so only a new entry is checked.
    const std::size_t before = texts(2).size();
    ASSERT_EQ(post(c.source, c.text), 0);
    if (*c.reply) {
      ASSERT_TRUE(pump_until([&] { return texts(2).size() > before; }));
      // Both sides are parsed before comparing, so key order in the posted reply does not matter.
      EXPECT_EQ(Json::parse(texts(2).back()), Json::parse(c.reply));
    } else {
      // Messages are run for 300 ms to give a reply that should not come the time to appear.
      pump_until([] { return false; }, 300);
      EXPECT_EQ(texts(2).size(), before);
    }
    // Cleared before each case, so it holds only the command this message delivered, if any.
    EXPECT_EQ(requests_, *c.request ? std::vector<std::string>{c.request} : std::vector<std::string>{});
  }
}

TEST_F(WebView2WindowTest, EventsReachTheAppsDocumentInOneBatchInOrder) {
  open();
  auto set_source = standin_export<void (*)(LPCWSTR)>("standin_set_source");
  set_source(L"https://lark.localhost/index.html");
  window_->emit("host:status", Json{{"online", true}});
  // The second emit comes from another thread and is joined before messages run, so both events
  // are queued and go out as one dispatch call in emit order.
  std::thread([this] { window_->emit("toast", Json("\u2028 done")); }).join();
  ASSERT_TRUE(pump_until([] { return !texts(1).empty(); }));
  EXPECT_EQ(texts(1), std::vector<std::string>{
                          R"(__LARK__.dispatch([["host:status",{"online":true}],["toast","\u2028 done"]]);)"});

  // A foreign page hears nothing.
  set_source(L"https://example.com/");
  // With a foreign document current, the event is not delivered, so the script count stays at one.
  window_->emit("toast", Json("private"));
  pump_until([] { return false; }, 300);
  EXPECT_EQ(texts(1).size(), 1U);
}

TEST(WebView2Forms, OriginsPathsAndHeaderBlocks) {
  struct PathCase {
    const char* uri;
    const char* path;  // nullptr: not at the origin
  };
  // A bare origin, a query or a fragment gives "/"; a look-alike host, another port or http
  // instead of https gives no path.
  const PathCase paths[] = {
      {"https://lark.localhost", "/"},
      {"https://lark.localhost/", "/"},
      {"https://lark.localhost/a/b.css?x=1", "/a/b.css"},
      {"https://lark.localhost?x", "/"},
      {"https://lark.localhost/#frag", "/"},
      {"https://lark.localhost.evil/", nullptr},
      {"https://lark.localhost:8080/", nullptr},
      {"http://lark.localhost/", nullptr},
  };
  for (const auto& c : paths) {
    const auto got = path_at_origin(c.uri, "https://lark.localhost");
    if (c.path) {
      EXPECT_EQ(got, std::optional<std::string>(c.path)) << c.uri;
    } else {
      EXPECT_FALSE(got) << c.uri;
    }
  }
  EXPECT_EQ(origin_of("https://lark.localhost/index.html?x"), "https://lark.localhost");
  EXPECT_EQ(origin_of("https://lark.localhost:8443#a"), "https://lark.localhost:8443");
  EXPECT_EQ(origin_of("index.html"), "");
  // A string with no scheme, or with an empty host, has no origin and yields an empty string.
  EXPECT_EQ(origin_of("https:///x"), "");

  SchemeResponse r;
  r.content_type = "text/html";
  r.headers = {{"X-Test", "a\r\nSet-Cookie: b"}};
  // CR and LF are removed from header values, so "a\r\nSet-Cookie: b" stays one X-Test line
  // instead of adding a second header.
  EXPECT_EQ(response_header_block(r), L"Content-Type: text/html\r\nX-Test: aSet-Cookie: b");
}

}  // namespace
}  // namespace lark::platform::wv2
