/*
 * Makes the program's main Win32 window and hosts a WebView2 view in it. Startup is a chain of
 * runtime callbacks: start asks for an environment, and its handler calls create_controller. That
 * handler calls set_up_view, which applies settings, registers the page's events and opens the
 * start address; a failed step is reported through StartReport and ends the chain. Bridge replies
 * and emitted events may come from any thread. They gather in a shared Outbox that the window
 * procedure drains on the main thread when kDeliver arrives. A shared alive flag, cleared by the
 * destructor, makes callbacks the runtime still holds do nothing once the window is gone.
 */
#include "platform/windows/webview2_window.h"

#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/bridge_text.h"
#include "platform/key_store.h"
#include "platform/page_recovery.h"
#include "platform/threads.h"
#include "platform/win32_forms.h"
#include "platform/windows/webview2_callback.h"

namespace lark::platform::wv2 {
namespace {

constexpr const wchar_t* kWindowClass = L"LarkMainWindow";
/// Posted to the window to make the view again after its browser process ended.
constexpr UINT kRestartView = WM_APP + 20;
/// Posted to the window when replies or events wait to go to the page.
constexpr UINT kDeliver = WM_APP + 21;

/// What waits to go to the page, filled from any thread and emptied on the
/// main thread when the window gets kDeliver.
struct Outbox {
  std::mutex mutex;
  HWND window = nullptr;         // nullptr once the window is gone
  std::vector<std::string> replies;  // JSON texts
  std::string events;            // "[event,payload],[event,payload]..."

  /// Adds under the lock with `add`, and wakes the window once.
  template <typename F>
  void put(F add) {
    std::lock_guard hold(mutex);
    // After the window is gone the item is dropped and add never runs.
    if (!window) return;
    // Only the put that finds both queues empty posts kDeliver, so a burst of puts from several
    // threads wakes the window once. Because deliver swaps both queues out, the next put after it
    // posts again.
    const bool idle = replies.empty() && events.empty();
    add();
    if (idle) PostMessageW(window, kDeliver, 0, 0);
  }
};

/// One request's way back: sent once; a request dropped unanswered still
/// gets a failure, so the page's promise always settles.
class PendingReply {
 public:
  // Holds the outbox by shared pointer, so a reply that outlives the window still has somewhere to
  // go; put then drops it.
  PendingReply(std::shared_ptr<Outbox> outbox, std::int64_t id) : outbox_(std::move(outbox)), id_(id) {}
  ~PendingReply() {
    // sent_ lets only the first of send and this destructor deliver. A handler that never answers
    // still gives the page a failure once the last holder of this PendingReply lets go.
    if (!sent_.exchange(true)) deliver(BridgeReply::failure("The shell could not answer this request."));
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  void send(BridgeReply r) {
    if (!sent_.exchange(true)) deliver(std::move(r));
  }

 private:
  void deliver(BridgeReply r) {
    // For id 7 and body {"a":1} the text is
    // {"lark-bridge":"reply","id":7,"ok":true,"value":{"a":1}}; an empty body becomes the value
    // null.
    std::string text = "{\"lark-bridge\":\"reply\",\"id\":" + std::to_string(id_);
    if (r.ok && Json::accept(r.body.empty() ? std::string("null") : r.body)) {
      text += ",\"ok\":true,\"value\":" + (r.body.empty() ? std::string("null") : r.body) + "}";
    } else {
      // A successful body that Json::accept refuses is never sent; when ok is false the body is
      // itself the error message.
      const std::string message = r.ok ? "The shell sent a reply it could not encode." : r.body;
      text += ",\"ok\":false,\"error\":" + Json(message).dump(-1, ' ', true) + "}";
    }
    // The body may carry a secret.
    secure_wipe(r.body);
    // The lambda moves the text only if put runs it; when the window is gone the text is still
    // whole here, and the wipe below clears it.
    outbox_->put([&] { outbox_->replies.push_back(std::move(text)); });
    secure_wipe(text);
  }

  std::shared_ptr<Outbox> outbox_;
  std::int64_t id_;
  std::atomic<bool> sent_{false};
};

std::wstring wide(std::string_view utf8) {
  const std::u16string u = win32::to_utf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(const wchar_t* text) {
  if (!text) return {};
  return win32::to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), wcslen(text)));
}

/// Takes a string the runtime handed out and frees it.
std::string take_string(LPWSTR text) {
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

// Drops CR and LF so a header name or value can't begin a line of its own in the CRLF-joined
// block.
std::string without_line_breaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

class Window final : public WebView2Window {
 public:
  Window(const WindowOptions& options, WebViewOptions web, StartReport report)
      : web_(std::move(web)), report_(std::move(report)), origin_(origin_of(web_.start_url)) {
    min_width_ = options.min_width;
    min_height_ = options.min_height;
  }

  // The order matters. The alive flag goes false first, so runtime callbacks still queued do
  // nothing. The outbox forgets the window under its lock, so other threads stop posting to it.
  // The controller closes before its parent window is destroyed. The window's user data is
  // cleared, so messages sent during DestroyWindow reach DefWindowProcW and not this object. The
  // icons go only after the window that shows them.
  ~Window() override {
    *alive_ = false;
    {
      std::lock_guard hold(outbox_->mutex);
      outbox_->window = nullptr;
    }
    if (controller_) controller_->Close();
    if (hwnd_) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    for (HICON icon : icons_) DestroyIcon(icon);
  }

  // Registers the class, sizes the window at the current scale, and creates it with this as its
  // creation parameter; only then may the outbox post to it.
  Result<void> create(const WindowOptions& options) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Window::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);  // a second window of the class finds it registered

    // The options are in the document's pixels; the window is made at the
    // system's scale (a per-monitor change later comes as WM_DPICHANGED).
    HDC screen = GetDC(nullptr);
    // scale_ is pixels per inch, 96 when no screen context is available; at 120 a width of 800
    // becomes MulDiv(800, 120, 96) = 1000.
    scale_ = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    const int width = MulDiv(options.width, scale_, 96);
    const int height = MulDiv(options.height, scale_, 96);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (options.centered) {
      RECT work{};
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      x = work.left + ((work.right - work.left) - width) / 2;
      y = work.top + ((work.bottom - work.top) - height) / 2;
    }
    hwnd_ = CreateWindowExW(0, kWindowClass, wide(options.title).c_str(), WS_OVERLAPPEDWINDOW, x, y, width, height,
                            nullptr, nullptr, wc.hInstance, this);
    if (!hwnd_) return fail("Lark couldn't create its window: Windows error code " + std::to_string(GetLastError()) + ".");
    // From here puts post kDeliver; before it they were dropped, as the outbox's window was null.
    outbox_->window = hwnd_;
    set_icons(options.icon_pngs);
    if (options.visible) {
      ShowWindow(hwnd_, SW_SHOWNORMAL);
      UpdateWindow(hwnd_);
    }
    return {};
  }

  // The smallest image for the title bar, the largest for the task switcher
  // (the system reads PNG icon images as they are).
  void set_icons(const std::vector<std::string>& pngs) {
    HICON small_icon = nullptr, big_icon = nullptr;
    for (const auto& png : pngs) {
      HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())),
                                            static_cast<DWORD>(png.size()), TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
      if (!icon) continue;
      icons_.push_back(icon);
      // The first image that decodes becomes the small icon and the last one the big icon, so the
      // list is expected smallest first. A single image serves as both, and none leaves the icons
      // unset.
      if (!small_icon) small_icon = icon;
      big_icon = icon;
    }
    if (small_icon) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
    if (big_icon) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
  }

  // Stores the runtime and profile so kRestartView can run this again, then starts the chain; it
  // returns before the environment exists.
  void start(const RuntimeLocation& runtime, const std::wstring& profile) {
    runtime_ = runtime;
    profile_ = profile;
    // The handler may run after the window is destroyed, so it holds its own copy of the flag and
    // does not rely on this alone.
    auto alive = alive_;
    auto on_environment = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this, alive](HRESULT error, ICoreWebView2Environment* environment) -> HRESULT {
          if (!*alive) return S_OK;
          // failed returns S_OK, so a failure ends the chain without an error going back to the
          // runtime.
          if (FAILED(error) || !environment) return failed("the runtime could not start", error);
          environment_ = ComRef<ICoreWebView2Environment>::share(environment);
          return create_controller();
        });
    const HRESULT hr = create_environment(runtime, profile, on_environment.get());
    if (FAILED(hr)) failed("the runtime could not be loaded", hr);
  }

  Result<void> show() override {
    LARK_ASSERT_MAIN_THREAD();
    ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
    return {};
  }
  Result<void> hide() override {
    LARK_ASSERT_MAIN_THREAD();
    ShowWindow(hwnd_, SW_HIDE);
    return {};
  }
  Result<void> unminimize() override {
    LARK_ASSERT_MAIN_THREAD();
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    return {};
  }
  Result<void> focus() override {
    LARK_ASSERT_MAIN_THREAD();
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    return {};
  }
  bool visible() const override {
    LARK_ASSERT_MAIN_THREAD();
    return IsWindowVisible(hwnd_) != FALSE;
  }
  void on_close_requested(std::function<void()> handler) override {
    LARK_ASSERT_MAIN_THREAD();
    on_close_ = std::move(handler);
  }
  HWND handle() const override { return hwnd_; }

  // May run on any thread. Each event is one JSON array item, and items are joined with commas:
  // two emits of ("saved", {"n":1}) queue ["saved",{"n":1}],["saved",{"n":1}], which deliver wraps
  // in one dispatch call.
  void emit(const std::string& event, const Json& payload) override {
    // ensure_ascii keeps U+2028/2029 and other non-ASCII out of the script text.
    std::string item = "[" + Json(event).dump(-1, ' ', true) + "," + payload.dump(-1, ' ', true) + "]";
    outbox_->put([&] {
      if (!outbox_->events.empty()) outbox_->events += ',';
      outbox_->events += item;
    });
  }

 private:
  // Formats the code as eight hex digits, so E_FAIL shows as 0x80004005. It reports the text when
  // a failed handler is set and returns S_OK, so each step can end with return failed(...).
  HRESULT failed(const char* what, HRESULT error) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(error));
    if (report_.failed) report_.failed(std::string("Lark couldn't show its document: ") + what + " (" + code + ").");
    return S_OK;
  }

  // Second step: asks for a controller parented to this window; its handler runs the third step,
  // set_up_view.
  HRESULT create_controller() {
    auto alive = alive_;
    auto on_controller = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this, alive](HRESULT error, ICoreWebView2Controller* controller) -> HRESULT {
          if (!*alive) return S_OK;
          if (FAILED(error) || !controller) return failed("the runtime could not make the view", error);
          controller_ = ComRef<ICoreWebView2Controller>::share(controller);
          return set_up_view();
        });
    const HRESULT hr = environment_->CreateCoreWebView2Controller(hwnd_, on_controller.get());
    if (FAILED(hr)) return failed("the runtime could not make the view", hr);
    return S_OK;
  }

  // Everything the page could touch is set before Navigate: the settings, the resource filter, the
  // start script and the event handlers. Then the view is sized and shown. ready is reported only
  // after Navigate was accepted; the first refused step reports and stops.
  HRESULT set_up_view() {
    HRESULT hr = controller_->get_CoreWebView2(view_.put());
    if (FAILED(hr) || !view_) return failed("the view has no web view", hr);

    ComRef<ICoreWebView2Settings> settings;
    hr = view_->get_Settings(settings.put());
    if (FAILED(hr) || !settings) return failed("the view's settings are out of reach", hr);
    // The document is the whole interface: nothing of a browser shows
    // through (menus, zoom, the status bar, the runtime's own error pages and
    // dialogs), and scripts reach the shell only through web messages.
    const std::pair<HRESULT (STDMETHODCALLTYPE ICoreWebView2Settings::*)(BOOL), BOOL> choices[] = {
        {&ICoreWebView2Settings::put_IsScriptEnabled, TRUE},
        {&ICoreWebView2Settings::put_IsWebMessageEnabled, TRUE},
        {&ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled, FALSE},
        {&ICoreWebView2Settings::put_IsStatusBarEnabled, FALSE},
        {&ICoreWebView2Settings::put_AreDevToolsEnabled, web_.automation ? TRUE : FALSE},
        {&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, FALSE},
        {&ICoreWebView2Settings::put_AreHostObjectsAllowed, FALSE},
        {&ICoreWebView2Settings::put_IsZoomControlEnabled, FALSE},
        {&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled, FALSE},
    };
    for (const auto& [put, value] : choices) {
      hr = (settings.get()->*put)(value);
      if (FAILED(hr)) return failed("a setting of the view was refused", hr);
    }

    if (!origin_.empty()) {
      hr = view_->AddWebResourceRequestedFilter(wide(origin_ + "/*").c_str(), kResourceContextAll);
      if (FAILED(hr)) return failed("the document's address was refused", hr);
      auto alive = alive_;
      // The token is not kept, so the handler stays registered for the view's life; the alive
      // check stops it after the window is gone.
      EventToken token{};
      hr = view_->add_WebResourceRequested(
          make_callback<ICoreWebView2WebResourceRequestedEventHandler>(
              [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                return *alive ? serve(args) : S_OK;
              })
              .get(),
          &token);
      if (FAILED(hr)) return failed("the document's address was refused", hr);
    }

    if (!web_.init_script.empty()) {
      hr = view_->AddScriptToExecuteOnDocumentCreated(
          wide(web_.init_script).c_str(),
          make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
              [](HRESULT, LPCWSTR) { return S_OK; })
              .get());
      if (FAILED(hr)) return failed("the bridge's start script was refused", hr);
    }
    hr = listen_to_page();
    if (FAILED(hr)) return failed("the view's events were refused", hr);

    // Sized before it is shown, so the view covers the client area when it appears.
    resize_view();
    controller_->put_IsVisible(TRUE);
    hr = view_->Navigate(wide(web_.start_url).c_str());
    if (FAILED(hr)) return failed("the document could not be opened", hr);
    if (report_.ready) report_.ready();
    return S_OK;
  }

  /// Registers `fn` for the event whose add_ method is `add`; it stops
  /// running once the window is gone.
  template <typename Handler, typename Add, typename F>
  HRESULT listen(Add add, F fn) {
    // The handler copies fn and the flag; a generic lambda takes whatever arguments the handler's
    // Invoke has.
    auto alive = alive_;
    EventToken token{};
    auto handler = make_callback<Handler>([alive, fn](auto... args) -> HRESULT { return *alive ? fn(args...) : S_OK; });
    return (view_.get()->*add)(handler.get(), &token);
  }

  HRESULT listen_to_page() {
    // The view goes only to the app's own origin (and a blank page); any other
    // address in the page or in a frame is cancelled.
    auto hold_to_origin = [this](bool top) {
      return [this, top](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        LPWSTR raw = nullptr;
        const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : std::string();
        const bool allowed = uri == "about:blank" || (web_.origin_allowed && web_.origin_allowed(uri));
        if (!allowed) return args->put_Cancel(TRUE);
        if (top && web_.on_page_gone) web_.on_page_gone();
        return S_OK;
      };
    };
    HRESULT hr = listen<ICoreWebView2NavigationStartingEventHandler>(&ICoreWebView2::add_NavigationStarting,
                                                                     hold_to_origin(true));
    if (SUCCEEDED(hr)) {
      hr = listen<ICoreWebView2NavigationStartingEventHandler>(&ICoreWebView2::add_FrameNavigationStarting,
                                                               hold_to_origin(false));
    }
    // A link that asks for a new window opens outside: never a second view.
    if (SUCCEEDED(hr)) {
      hr = listen<ICoreWebView2NewWindowRequestedEventHandler>(
          &ICoreWebView2::add_NewWindowRequested,
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Marked handled first, so no runtime window opens even when the address can't be read
            // or no handler is set.
            args->put_Handled(TRUE);
            LPWSTR raw = nullptr;
            if (SUCCEEDED(args->get_Uri(&raw)) && web_.on_new_window) web_.on_new_window(take_string(raw));
            return S_OK;
          });
    }
    // The document asks the shell for what it needs: every permission the
    // view could grant is refused.
    if (SUCCEEDED(hr)) {
      hr = listen<ICoreWebView2PermissionRequestedEventHandler>(
          &ICoreWebView2::add_PermissionRequested,
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            return args->put_State(kPermissionDeny);
          });
    }
    if (SUCCEEDED(hr)) {
      hr = listen<ICoreWebView2ProcessFailedEventHandler>(
          &ICoreWebView2::add_ProcessFailed, [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            // If the kind can't be read, the failure is treated as the page process having exited.
            ProcessFailedKind kind = kRenderProcessExited;
            args->get_ProcessFailedKind(&kind);
            on_process_failed(kind);
            return S_OK;
          });
    }
    if (SUCCEEDED(hr)) {
      hr = listen<ICoreWebView2WebMessageReceivedEventHandler>(
          &ICoreWebView2::add_WebMessageReceived,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            on_message(args);
            return S_OK;
          });
    }
    if (SUCCEEDED(hr)) {
      // Raised when the page's script asks to close its window; only on_view_closed decides what
      // follows.
      hr = listen<ICoreWebView2WindowCloseRequestedEventHandler>(&ICoreWebView2::add_WindowCloseRequested,
                                                                 [this](ICoreWebView2*, IUnknown*) {
                                                                   if (web_.on_view_closed) web_.on_view_closed();
                                                                   return S_OK;
                                                                 });
    }
    return hr;
  }

  /// Whether the view's current document may use the bridge and hear events.
  bool current_document_allowed() {
    LPWSTR raw = nullptr;
    if (!view_ || FAILED(view_->get_Source(&raw))) return false;
    const std::string uri = take_string(raw);
    return web_.origin_allowed && web_.origin_allowed(uri);
  }

  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // A message counts only from the app's own document, while the view
    // still shows one: another page (or a frame of one) is not answered.
    LPWSTR raw = nullptr;
    const std::string source = SUCCEEDED(args->get_Source(&raw)) ? take_string(raw) : std::string();
    // Both the message's source and the view's current address must pass origin_allowed; without
    // that callback no message is answered.
    if (!web_.origin_allowed || !web_.origin_allowed(source) || !current_document_allowed()) return;
    LPWSTR text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return;  // not the bridge's form
    std::string message = take_string(text);
    // Parsed without exceptions: text that isn't JSON yields a value that is not an object, and
    // the message is ignored.
    Json request = Json::parse(message, nullptr, false);
    secure_wipe(message);
    if (!request.is_object() || request.value("lark-bridge", "") != "request") return;
    const auto id = request.find("id");
    // Without an integer id there is nothing to answer to, so the message is dropped with no
    // reply.
    if (id == request.end() || !id->is_number_integer()) return;
    // From here each request gets exactly one reply: a handler's answer, or PendingReply's failure
    // when none comes.
    auto pending = std::make_shared<PendingReply>(outbox_, id->get<std::int64_t>());
    const auto name = request.find("name");
    if (name == request.end() || !name->is_string()) {
      pending->send(BridgeReply::failure("The request has no command name."));
      wipe_strings(request);
      return;
    }
    if (!web_.on_request) {
      pending->send(BridgeReply::failure("This page may not use the shell."));
      wipe_strings(request);
      return;
    }
    Json call_args = Json::object();
    if (const auto a = request.find("args"); a != request.end() && !a->is_null()) call_args = *a;
    // The reply function shares the PendingReply and may be called later from any thread; dropping
    // it unanswered sends the failure.
    web_.on_request(name->get<std::string>(), call_args, [pending](BridgeReply r) { pending->send(std::move(r)); });
    // Handlers copy what they keep; the request may have carried a secret.
    wipe_strings(call_args);
    wipe_strings(request);
  }

  // Main thread: the replies and events that wait go to the page, if the
  // view still shows the app's document.
  void deliver() {
    // Takes both queues under the lock and works outside it, so other threads can keep adding
    // while the page is fed. The emptied queues also make the next put post kDeliver again.
    std::vector<std::string> replies;
    std::string events;
    {
      std::lock_guard hold(outbox_->mutex);
      replies.swap(outbox_->replies);
      events.swap(outbox_->events);
    }
    // When the view no longer shows the app's document, replies are wiped and dropped and events
    // are discarded, not kept for a later page.
    const bool allowed = current_document_allowed();
    for (auto& reply : replies) {
      if (allowed) view_->PostWebMessageAsJson(wide(reply).c_str());
      secure_wipe(reply);
    }
    if (allowed && !events.empty()) {
      view_->ExecuteScript(wide("__LARK__.dispatch([" + events + "]);").c_str(), nullptr);
    }
  }

  // Without its page process the view stays blank: load the document again
  // and let it say why, unless that keeps happening. Without the browser
  // process the whole view is gone: make it again.
  void on_process_failed(ProcessFailedKind kind) {
    if (kind != kBrowserProcessExited && kind != kRenderProcessExited && kind != kRenderProcessUnresponsive) {
      return;  // a helper process (GPU, utility, a frame's): the runtime recovers by itself
    }
    if (web_.on_page_gone) web_.on_page_gone();
    if (kind == kBrowserProcessExited) {
      // Not from inside the dying view's own event.
      PostMessageW(hwnd_, kRestartView, 0, 0);
      return;
    }
    // Reloads with a recovered query parameter while reloads_.take allows one at this time;
    // otherwise web_.stopped_page_html is shown instead.
    if (reloads_.take(std::chrono::steady_clock::now())) {
      view_->Navigate(wide(with_query_param(web_.start_url, "recovered", page_loss_name(PageLoss::crashed))).c_str());
    } else {
      view_->NavigateToString(wide(web_.stopped_page_html).c_str());
    }
  }

  // Answers only requests under origin_: path_at_origin gives the path and web_.serve the
  // response, and a missing serve gives an empty 404. Every return is S_OK, so a request that
  // can't be read or answered is left to the runtime.
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    LPWSTR raw = nullptr;
    if (FAILED(request->get_Uri(&raw))) return S_OK;
    const std::string uri = take_string(raw);
    const auto path = path_at_origin(uri, origin_);
    if (!path) return S_OK;  // not ours: the runtime goes on as it would
    SchemeResponse response;
    if (web_.serve) {
      response = web_.serve(*path);
    } else {
      response.status = 404;
    }
    ComRef<IStream> body = ComRef<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(response.body.data()), static_cast<UINT>(response.body.size())));
    ComRef<ICoreWebView2WebResourceResponse> made;
    const HRESULT hr = environment_->CreateWebResourceResponse(body.get(), response.status, L"",
                                                               response_header_block(response).c_str(), made.put());
    if (SUCCEEDED(hr) && made) args->put_Response(made.get());
    return S_OK;
  }

  // Does nothing before the controller exists; set_up_view calls it once the controller is there,
  // and WM_SIZE calls it after that.
  void resize_view() {
    if (!controller_) return;
    RECT area{};
    GetClientRect(hwnd_, &area);
    controller_->put_Bounds(area);
  }

  // Messages before WM_NCCREATE, and all messages after the destructor clears the user data, go to
  // DefWindowProcW; the rest are handled for the stored Window.
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wparam, lparam);
    switch (msg) {
      case kDeliver:
        self->deliver();
        return 0;
      case kRestartView:
        // The view goes first, then the controller is closed, then the environment is released, so
        // start makes a new environment from the same runtime and profile.
        self->view_ = {};
        if (self->controller_) self->controller_->Close();
        self->controller_ = {};
        self->environment_ = {};
        self->start(self->runtime_, self->profile_);
        return 0;
      case WM_CLOSE:
        // Closing hides, as the shell decides: the window is never destroyed here.
        if (self->on_close_) self->on_close_();
        return 0;
      case WM_SIZE:
        self->resize_view();
        return 0;
      case WM_MOVE:
      case WM_MOVING:
        if (self->controller_) self->controller_->NotifyParentWindowPositionChanged();
        break;
      case WM_SETFOCUS:
        if (self->controller_) self->controller_->MoveFocus(kMoveFocusProgrammatic);
        return 0;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        // The minimum size is in document pixels and is scaled like the window: 400 at 144 pixels
        // per inch is 600.
        info->ptMinTrackSize.x = MulDiv(self->min_width_, self->scale_, 96);
        info->ptMinTrackSize.y = MulDiv(self->min_height_, self->scale_, 96);
        return 0;
      }
      case WM_DPICHANGED: {
        // The system suggests the rectangle at the new monitor's scale.
        self->scale_ = HIWORD(wparam);
        const auto* r = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  WebViewOptions web_;
  StartReport report_;
  std::string origin_;
  int min_width_ = 0;
  int min_height_ = 0;
  int scale_ = 96;
  HWND hwnd_ = nullptr;
  std::vector<HICON> icons_;
  std::function<void()> on_close_;
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  RuntimeLocation runtime_;
  std::wstring profile_;
  ReloadBudget reloads_;
  // Shared with every PendingReply, so it outlives the window while replies are pending.
  std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
  // Shared with every runtime callback; false once the destructor has run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const auto host_end = url.find_first_of("/?#", scheme_end + 3);
  const std::string_view origin = url.substr(0, host_end);
  if (origin.size() == scheme_end + 3) return {};
  return std::string(origin);
}

std::optional<std::string> path_at_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || uri.substr(0, origin.size()) != origin) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

// Content type first, then each header, joined by CRLF with none at the end: text/html plus one
// header X: 1 gives Content-Type: text/html, CRLF, then X: 1.
std::wstring response_header_block(const SchemeResponse& response) {
  std::string block;
  if (!response.content_type.empty()) block = "Content-Type: " + without_line_breaks(response.content_type);
  for (const auto& [name, value] : response.headers) {
    if (!block.empty()) block += "\r\n";
    block += without_line_breaks(name) + ": " + without_line_breaks(value);
  }
  return wide(block);
}

// Only a failure to create the window comes back in this result. Failures inside start reach
// report.failed, so success means only that the window exists and the chain has begun.
Result<std::unique_ptr<WebView2Window>> make_webview2_window(const RuntimeLocation& runtime,
                                                             const std::wstring& profile_folder,
                                                             const WindowOptions& window, WebViewOptions web,
                                                             StartReport report) {
  LARK_ASSERT_MAIN_THREAD();
  auto made = std::make_unique<Window>(window, std::move(web), std::move(report));
  if (auto r = made->create(window); !r) return fail(r.error());
  made->start(runtime, profile_folder);
  return std::unique_ptr<WebView2Window>(std::move(made));
}

}  // namespace lark::platform::wv2
