// The main window on GTK3 with a WebKitGTK 4.1 web view: the document is
// served over a custom scheme, requests come in through a script message
// handler with reply, and events go out through evaluate_javascript.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/bridge_text.h"
#include "platform/key_store.h"
#include "platform/linux/pixbuf.h"
#include "platform/page_recovery.h"
#include "platform/threads.h"
#include "platform/web_window.h"

namespace lark::platform {
namespace {

/// The script world that holds the bridge's message handler.
constexpr const char* kBridgeWorld = "lark-bridge";

/// One request's way back to the page. Sent at most once; if the handler
/// drops it unanswered, the page still gets a failure instead of a promise
/// that never settles. A reply given on the main thread goes back at once;
/// one from a worker is posted to the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~PendingReply() {
    if (!sent_.exchange(true)) deliver(BridgeReply::failure("The shell could not answer this request."));
    release(reply_, ctx_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(BridgeReply r) {
    if (sent_.exchange(true)) return;
    deliver(std::move(r));
  }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* ctx) {
    if (on_main_thread()) {
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
      return;
    }
    post_main([reply, ctx] { release(reply, ctx); });
  }

  // The page's promise resolves with the value, parsed from the body where it
  // lies, or is rejected with the message. The body is zeroed afterwards: it
  // may carry a secret.
  static void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, BridgeReply& r) {
    if (!r.ok) {
      webkit_script_message_reply_return_error_message(reply, r.body.c_str());
    } else {
      JSCValue* v = r.body.empty() ? jsc_value_new_null(ctx) : jsc_value_new_from_json(ctx, r.body.c_str());
      if (v == nullptr) {
        // Only a handler's bad JSON gets here; the page still gets an answer.
        webkit_script_message_reply_return_error_message(reply, "The shell sent a reply it could not encode.");
      } else {
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      }
    }
    secure_wipe(r.body);
  }

  void deliver(BridgeReply&& r) {
    if (on_main_thread()) {
      answer(reply_, ctx_, r);
      return;
    }
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* ctx = JSC_CONTEXT(g_object_ref(ctx_));
    post_main([reply, ctx, r = std::move(r)]() mutable {
      answer(reply, ctx, r);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  std::atomic<bool> sent_{false};
};

class GtkWebWindow final : public WebWindow {
 public:
  GtkWebWindow(const WindowOptions& wo, WebViewOptions web) : web_(std::move(web)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, wo.title.c_str());
    gtk_window_set_default_size(window_, wo.width, wo.height);
    GdkGeometry hints{};
    hints.min_width = wo.min_width;
    hints.min_height = wo.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (wo.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    GList* icons = nullptr;
    for (const auto& png : wo.icon_pngs) {
      GdkPixbuf* pb = pixbuf_from_png(png);
      if (pb != nullptr) icons = g_list_append(icons, pb);
    }
    if (icons != nullptr) {
      gtk_window_set_default_icon_list(icons);
      gtk_window_set_icon_list(window_, icons);
      g_list_free_full(icons, g_object_unref);
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* w = static_cast<GtkWebWindow*>(self);
                       if (w->on_close_) w->on_close_();
                       return TRUE;  // the close is always cancelled
                     }),
                     this);

    build_view();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, web_.start_url.c_str());
    if (wo.visible) gtk_window_present(window_);
  }

  ~GtkWebWindow() override {
    *alive_ = false;
    if (window_ != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(window_));
      g_object_unref(window_);
    }
    if (context_ != nullptr) g_object_unref(context_);
    if (ucm_ != nullptr) g_object_unref(ucm_);
  }

  Result<void> show() override {
    LARK_ASSERT_MAIN_THREAD();
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  Result<void> hide() override {
    LARK_ASSERT_MAIN_THREAD();
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  Result<void> unminimize() override {
    LARK_ASSERT_MAIN_THREAD();
    gtk_window_deiconify(window_);
    return {};
  }
  Result<void> focus() override {
    LARK_ASSERT_MAIN_THREAD();
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gw == nullptr) return fail("The window cannot take the focus.");
    gdk_window_focus(gw, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  }
  bool visible() const override {
    LARK_ASSERT_MAIN_THREAD();
    return gtk_widget_get_visible(GTK_WIDGET(window_));
  }
  void on_close_requested(std::function<void()> handler) override {
    LARK_ASSERT_MAIN_THREAD();
    on_close_ = std::move(handler);
  }

  void emit(const std::string& event, const Json& payload) override {
    // ensure_ascii keeps U+2028/2029 and other non-ASCII out of the script text.
    std::string item = "[" + Json(event).dump(-1, ' ', true) + "," + payload.dump(-1, ' ', true) + "]";
    bool wake = false;
    {
      std::lock_guard lock(events_->mutex);
      if (!events_->batch.empty()) events_->batch += ',';
      events_->batch += item;
      wake = !events_->scheduled;
      events_->scheduled = true;
    }
    // One main-loop wakeup per batch, not per event: while a flush is due,
    // later events only join the batch.
    if (wake) {
      auto alive = alive_;
      post_main([this, alive] {
        if (*alive) flush_events();
      });
    }
  }

 private:
  /// Events queued by emit() until the next main-loop turn delivers them.
  struct EventQueue {
    std::mutex mutex;
    std::string batch;  // "[event,payload],[event,payload]..."
    bool scheduled = false;
  };

  // Main thread. Every queued event goes to the page in one script, which
  // hands them to the listeners in the order they were emitted.
  void flush_events() {
    std::string batch;
    {
      std::lock_guard lock(events_->mutex);
      batch.swap(events_->batch);
      events_->scheduled = false;
    }
    if (batch.empty()) return;
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !web_.origin_allowed || !web_.origin_allowed(uri)) return;
    std::string script;
    script.reserve(batch.size() + 64);
    script.append("__LARK__.dispatch([").append(batch).append("]);");
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void build_view() {
    WebKitWebsiteDataManager* data = nullptr;
    {
      // Local storage (the paired hosts, preferences) lives under the user's
      // data directory, named after the identifier.
      std::string name = web_.data_dir_name.empty() ? "lark" : web_.data_dir_name;
      gchar* base_data = g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr);
      gchar* base_cache = g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr);
      data = webkit_website_data_manager_new("base-data-directory", base_data, "base-cache-directory", base_cache,
                                             nullptr);
      g_free(base_data);
      g_free(base_cache);
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The page's process runs in a bubblewrap sandbox: no view of the
    // person's files beyond what WebKit itself needs. It must be switched on
    // before the context's first web view exists.
    if (web_.sandbox) webkit_web_context_set_sandbox_enabled(context_, TRUE);

    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sec, web_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, web_.scheme.c_str());
    webkit_web_context_register_uri_scheme(
        context_, web_.scheme.c_str(),
        +[](WebKitURISchemeRequest* req, gpointer self) { static_cast<GtkWebWindow*>(self)->serve(req); }, this,
        nullptr);

    ucm_ = webkit_user_content_manager_new();
    // The message handler lives in a script world of the shell's own, which
    // only the init script's copy in the top frame enters: no frame's page
    // scripts can reach it, whatever the frame's address. The copy in the
    // page's world talks to it through the window (see the init script).
    if (!web_.init_script.empty()) {
      WebKitUserScript* page = webkit_user_script_new(web_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm_, page);
      webkit_user_script_unref(page);
      WebKitUserScript* relay = webkit_user_script_new_for_world(
          web_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
          kBridgeWorld, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm_, relay);
      webkit_user_script_unref(relay);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, web_.handler_name.c_str(),
                                                                           kBridgeWorld);
    std::string detailed = "script-message-with-reply-received::" + web_.handler_name;
    g_signal_connect(ucm_, detailed.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<GtkWebWindow*>(self)->on_message(value, reply);
                       return TRUE;
                     }),
                     this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, web_.automation);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The document is plain 2D. Without a GPU (virtual displays, remote
    // sessions) composited mode runs on software GL, and there it measured
    // slower than painting in software: frames start late and each event costs
    // two to three times as much. Software painting also takes less memory.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    if (web_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkWebWindow::on_automation_started), this);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm_,
                                         "settings", settings, "is-controlled-by-automation",
                                         web_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean {
                       return static_cast<GtkWebWindow*>(self)->decide(d, type);
                     }),
                     this);
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                       auto* w = static_cast<GtkWebWindow*>(self);
                       WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                       const char* uri = req != nullptr ? webkit_uri_request_get_uri(req) : nullptr;
                       if (uri != nullptr && w->web_.on_new_window) w->web_.on_new_window(uri);
                       return nullptr;  // never a second web view
                     }),
                     this);
    // The document asks the shell for what it needs (notifications go through
    // the shell's own commands): every permission the web view could grant is
    // refused, and a query for one reads as refused too.
    g_signal_connect(view_, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                       webkit_permission_request_deny(request);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view_, "query-permission-state",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) -> gboolean {
                       webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       auto* w = static_cast<GtkWebWindow*>(self);
                       if (event == WEBKIT_LOAD_STARTED && w->web_.on_page_gone) w->web_.on_page_gone();
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                       static_cast<GtkWebWindow*>(self)->on_page_process_ended(reason);
                     }),
                     this);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* w = static_cast<GtkWebWindow*>(self);
                       if (w->web_.on_view_closed) w->web_.on_view_closed();
                     }),
                     this);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkWebWindow*>(self)->view_;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, w->web_.app_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(w->web_.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkWebWindow::on_create_web_view), self);
  }

  gboolean decide(WebKitPolicyDecision* d, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Goes on to "create", which hands the address to the system browser.
      webkit_policy_decision_use(d);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req != nullptr ? webkit_uri_request_get_uri(req) : nullptr;
    std::string u = uri != nullptr ? uri : "";
    if (u == "about:blank" || (web_.origin_allowed && web_.origin_allowed(u))) {
      webkit_policy_decision_use(d);
    } else {
      webkit_policy_decision_ignore(d);
    }
    return TRUE;
  }

  // Without its process the view stays blank: load the document again and
  // let it tell the person why, unless it keeps ending.
  void on_page_process_ended(WebKitWebProcessTerminationReason reason) {
    LARK_ASSERT_MAIN_THREAD();
    if (web_.on_page_gone) web_.on_page_gone();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // only the shell asks for that, and it never does
    const PageLoss loss =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageLoss::memory_limit : PageLoss::crashed;
    if (reloads_.take(std::chrono::steady_clock::now())) {
      webkit_web_view_load_uri(view_, with_query_param(web_.start_url, "recovered", page_loss_name(loss)).c_str());
    } else {
      webkit_web_view_load_alternate_html(view_, web_.stopped_page_html.c_str(), "about:blank", nullptr);
    }
  }

  void serve(WebKitURISchemeRequest* req) {
    const char* path = webkit_uri_scheme_request_get_path(req);
    SchemeResponse r;
    if (web_.serve) {
      r = web_.serve(path != nullptr ? path : "");
    } else {
      r.status = 404;
    }
    gsize size = r.body.size();
    auto* bytes = new std::string(std::move(r.body));
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(size),
                                                               nullptr);
    g_object_set_data_full(G_OBJECT(stream), "lark-body", bytes, +[](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
  }

  void on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !web_.origin_allowed || !web_.origin_allowed(uri) || !web_.on_request) {
      pending->send(BridgeReply::failure("This page may not use the shell."));
      return;
    }
    std::optional<std::string> name;
    Json args = Json::object();
    if (jsc_value_is_object(value)) {
      JSCValue* n = jsc_value_object_get_property(value, "name");
      if (jsc_value_is_string(n)) name = text_of(n);
      g_object_unref(n);
      JSCValue* a = jsc_value_object_get_property(value, "args");
      auto decoded = request_args(a);
      g_object_unref(a);
      if (!decoded) {
        pending->send(BridgeReply::failure("The request's arguments are not plain data."));
        return;
      }
      args = std::move(*decoded);
    }
    if (!name) {
      pending->send(BridgeReply::failure("The request has no command name."));
      return;
    }
    web_.on_request(*name, args, [pending](BridgeReply r) { pending->send(std::move(r)); });
    // Handlers copy what they keep; the request may have carried a secret.
    wipe_strings(args);
  }

  // A page text as UTF-8, copied once into a buffer of its size; the
  // intermediate copy is zeroed.
  static std::string text_of(JSCValue* v) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    if (bytes == nullptr) return {};
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data != nullptr ? data : "", data != nullptr ? size : 0);
    if (data != nullptr && size > 0) secure_zero(const_cast<char*>(data), size);
    g_bytes_unref(bytes);
    return text;
  }

  // JSON of a value as JSON.stringify gives it; nothing for a value it
  // refuses (a cycle). Used below the top level of the arguments.
  static std::optional<Json> via_json_text(JSCValue* v) {
    gchar* text = jsc_value_to_json(v, 0);
    if (text == nullptr) return std::nullopt;
    Json j = Json::parse(text, nullptr, false);
    secure_zero(text, std::strlen(text));
    g_free(text);
    if (j.is_discarded()) return std::nullopt;
    return j;
  }

  // A top-level argument value. Texts, numbers and booleans are read straight
  // from the page's value (no JSON text of a large payload to write and parse
  // again); nested lists and objects go through JSON. Each check is a call
  // into the script engine, so the common kinds are asked about first; a
  // function never arrives (the page's postMessage refuses to copy one).
  static std::optional<Json> arg_value(JSCValue* v) {
    if (jsc_value_is_string(v)) return Json(text_of(v));
    if (jsc_value_is_number(v)) {
      double d = jsc_value_to_double(v);
      if (!std::isfinite(d)) return Json(nullptr);
      // Integers stay integers, as the JSON text would have them.
      if (d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0) return Json(static_cast<std::int64_t>(d));
      return Json(d);
    }
    if (jsc_value_is_boolean(v)) return Json(jsc_value_to_boolean(v) != FALSE);
    if (jsc_value_is_null(v) || jsc_value_is_undefined(v)) return Json(nullptr);
    return via_json_text(v);
  }

  // The argument object: a missing or null one is an empty object; anything
  // but an object is passed on as it is, for the handler to refuse.
  static std::optional<Json> request_args(JSCValue* a) {
    if (!jsc_value_is_object(a)) {
      if (jsc_value_is_undefined(a) || jsc_value_is_null(a)) return Json::object();
      return arg_value(a);
    }
    if (jsc_value_is_array(a)) return via_json_text(a);
    Json out = Json::object();
    gchar** keys = jsc_value_object_enumerate_properties(a);
    for (gchar** k = keys; k != nullptr && *k != nullptr; ++k) {
      JSCValue* v = jsc_value_object_get_property(a, *k);
      if (!jsc_value_is_undefined(v)) {  // like JSON.stringify, undefined leaves the key out
        auto j = arg_value(v);
        if (!j) {
          g_object_unref(v);
          g_strfreev(keys);
          wipe_strings(out);
          return std::nullopt;
        }
        out[*k] = std::move(*j);
      }
      g_object_unref(v);
    }
    g_strfreev(keys);
    return out;
  }

  WebViewOptions web_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  std::function<void()> on_close_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ReloadBudget reloads_;
  std::unique_ptr<EventQueue> events_ = std::make_unique<EventQueue>();
};

}  // namespace

Result<std::unique_ptr<WebWindow>> make_web_window(const WindowOptions& window, WebViewOptions web) {
  if (gdk_display_get_default() == nullptr) {
    return fail("There is no display to open the window on (DISPLAY is not set or the X server does not answer).");
  }
  return std::unique_ptr<WebWindow>(std::make_unique<GtkWebWindow>(window, std::move(web)));
}

}  // namespace lark::platform
