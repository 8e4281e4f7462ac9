#pragma once
// The main window with its web view: custom-scheme serving of the document,
// the message bridge (requests with one reply each, events into the page),
// navigation rules, and the automation hook for WebDriver.
//
// Threads: every member on the main thread, except emit(), which any thread
// may call (delivery is posted to the main thread).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bridge.h"
#include "platform/result.h"

namespace lark::platform {

struct WindowOptions {
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool centered = true;
  bool visible = true;
  std::vector<std::string> icon_pngs;  // PNG images of the icon in several sizes; may be empty
};

/// A response of the custom scheme.
struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct WebViewOptions {
  std::string start_url;
  /// Scheme served by `serve` (path only; the host part is fixed by start_url).
  std::string scheme;
  std::function<SchemeResponse(const std::string& path)> serve;
  /// Injected at document start into the top frame twice: into the page's
  /// script world and into a world of its own, the only one where the
  /// `handler_name` message handler exists.
  std::string init_script;
  /// Name of the script message handler the init script posts to.
  std::string handler_name = "lark";
  /// Whether a document at `url` may use the bridge and be navigated to.
  std::function<bool(const std::string& url)> origin_allowed;
  /// A request from the page; `reply` must be called exactly once, from any thread.
  std::function<void(const std::string& name, const Json& args, ReplyFn reply)> on_request;
  /// A link that asks for a new window (target="_blank", window.open).
  std::function<void(const std::string& url)> on_new_window;
  /// The page went away: the view began loading another document (a reload
  /// included), or the page's process ended. Main thread.
  std::function<void()> on_page_gone;
  /// Names the folder of the page's local storage under the user's data directory.
  std::string data_dir_name;
  /// Run the page's process in WebKit's sandbox.
  bool sandbox = true;
  /// Shown instead of the document once the page's process has ended three
  /// times within a minute (after each of the first, the document is loaded
  /// again with `recovered=crash` or `recovered=memory` in its address).
  std::string stopped_page_html;
  /// Let WebKitWebDriver drive this view (only with the automation switch).
  bool automation = false;
  /// The page asked to close the view (WebDriver ends its session this way).
  std::function<void()> on_view_closed;
  std::string app_name;
  std::string app_version;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> focus() = 0;
  virtual bool visible() const = 0;
  /// Called when a close is requested; the close is always cancelled.
  virtual void on_close_requested(std::function<void()> handler) = 0;
  /// Delivers the event to the page's listeners. Any thread. Events are
  /// queued and handed over together at the next main-loop turn, in the
  /// order emit() was called, as one `__LARK__.dispatch([[event, payload],
  /// ...])`.
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

/// Creates the window and starts loading `web.start_url`.
Result<std::unique_ptr<WebWindow>> make_web_window(const WindowOptions& window, WebViewOptions web);

}  // namespace lark::platform
