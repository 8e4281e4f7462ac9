#pragma once
// The main window on Win32 with a WebView2 web view, on the runtime that
// webview2_loader.h found: a top-level window of the configured size, minimum
// size and position, whose close is handed to the close handler (and never
// destroys it); the view fills it and follows its size, position and focus.
// The document is served from memory at the start address's origin through
// the runtime's resource filter, with each response's type and headers.
// Navigation, in the page and in its frames, is held to `origin_allowed`;
// new windows go to `on_new_window`; every permission is denied; a page
// process that ends is answered with a reload marked `recovered=crash` (the
// fourth within a minute shows `stopped_page_html`), a lost browser process
// with a new environment and view; developer tools only with `automation`.
//
// The bridge: `init_script` runs at the start of every document (it must
// return at once in frames), and a web message counts only when both its
// source and the view's current document pass `origin_allowed`. A request is
// the JSON text {"lark-bridge":"request","id":<n>,"name":<text>,"args":<any>};
// its one reply, posted as JSON, is {"lark-bridge":"reply","id":<n>,"ok":true,
// "value":<any>} or {..."ok":false,"error":<text>}. Events go to the page as
// one `__LARK__.dispatch([[event, payload], ...])` per main-loop turn.
//
// Threads: main thread only; the runtime calls back through its message queue.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/web_window.h"
#include "platform/windows/webview2_loader.h"

namespace lark::platform::wv2 {

/// What becomes of the view while it starts; main thread.
struct StartReport {
  /// The view is up and loading the start address.
  std::function<void()> ready;
  /// The runtime refused: a sentence for the person.
  std::function<void(const std::string& why)> failed;
};

/// The WebWindow of web_window.h, with its Win32 window at hand.
class WebView2Window : public WebWindow {
 public:
  /// The top-level window.
  virtual HWND handle() const = 0;
};

/// Makes the window at once and starts the view on `runtime`; `report` says
/// how the start ended. The profile lives in `profile_folder`.
Result<std::unique_ptr<WebView2Window>> make_webview2_window(const RuntimeLocation& runtime,
                                                             const std::wstring& profile_folder,
                                                             const WindowOptions& window, WebViewOptions web,
                                                             StartReport report);

/// The path part of `uri` when it lies at `origin` ("https://host"), without
/// its query and fragment ("/" for the bare origin); nothing otherwise.
std::optional<std::string> path_at_origin(std::string_view uri, std::string_view origin);

/// The origin ("scheme://host[:port]") of an absolute address; empty when it has none.
std::string origin_of(std::string_view url);

/// The header block CreateWebResourceResponse takes: "Name: value" lines
/// joined by CRLF, the content type first. A line break inside a name or value
/// is dropped, so no header can add another.
std::wstring response_header_block(const SchemeResponse& response);

}  // namespace lark::platform::wv2
