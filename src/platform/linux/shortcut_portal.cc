// The system-wide shortcut through the desktop portal's GlobalShortcuts
// interface (org.freedesktop.portal.GlobalShortcuts), for sessions where no
// X11 grab is possible. Each portal call answers with a request object whose
// Response signal carries the result, so every step subscribes to its
// request's path before calling.

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/shortcut.h"
#include "platform/threads.h"

namespace lark::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "quick-ask";

// Process-wide counter that makes each request token unique, even across several shortcut objects.
std::atomic<int> g_token{0};

class PortalShortcut final : public GlobalShortcut {
 public:
  PortalShortcut(const Chord& chord, std::string description, std::function<void()> on_pressed,
                 std::function<void(bool)> on_bound)
      : trigger_(portal_trigger(chord)),
        description_(std::move(description)),
        on_pressed_(std::move(on_pressed)),
        on_bound_(std::move(on_bound)),
        cancel_(g_cancellable_new()) {}

  ~PortalShortcut() override {
    // Cancelling first makes each pending call's callback see a cancelled error and leave this
    // object untouched.
    g_cancellable_cancel(cancel_);
    if (conn_ != nullptr) {
      if (response_sub_ != 0) g_dbus_connection_signal_unsubscribe(conn_, response_sub_);
      if (activated_sub_ != 0) g_dbus_connection_signal_unsubscribe(conn_, activated_sub_);
      if (!session_.empty()) {
        // Close is sent without waiting for a reply, since the object is going away.
        g_dbus_connection_call(conn_, kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      }
      g_object_unref(conn_);
    }
    g_object_unref(cancel_);
  }

  void start() {
    GError* err = nullptr;
    // A missing session bus is still reported through on_bound, as unbound.
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (conn_ == nullptr) {
      g_clear_error(&err);
      return finish(false);
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // The CreateSession response is subscribed before the call goes out, so an early Response
    // cannot be missed. The same token names both the request and the session.
    const std::string token = expect_response(&PortalShortcut::on_session);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
    call("CreateSession", g_variant_new("(a{sv})", &options));
  }

 private:
  using Step = void (PortalShortcut::*)(guint32 code, GVariant* results);

  /// A fresh request token, with the Response of its request path routed to `step`.
  std::string expect_response(Step step) {
    const std::string token = "lark" + std::to_string(++g_token);
    // For a unique name ":1.42" and the third token, the path becomes
    // /org/freedesktop/portal/desktop/request/1_42/lark3.
    std::string sender = g_dbus_connection_get_unique_name(conn_) + 1;  // without the leading ':'
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    // Only one Response subscription exists at a time: the previous step's subscription is dropped
    // when the next is armed, and next_ tells the shared callback which step runs.
    if (response_sub_ != 0) g_dbus_connection_signal_unsubscribe(conn_, response_sub_);
    next_ = step;
    response_sub_ = g_dbus_connection_signal_subscribe(
        conn_, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
            gpointer self) {
          auto* s = static_cast<PortalShortcut*>(self);
          // Signals of another shape are ignored. A well-formed one passes its code and results to
          // the step stored in next_, and the results are released afterwards.
          if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
          guint32 code = 2;
          GVariant* results = nullptr;
          g_variant_get(params, "(u@a{sv})", &code, &results);
          Step step = s->next_;
          (s->*step)(code, results);
          g_variant_unref(results);
        },
        this, nullptr);
    return token;
  }

  /// Calls a GlobalShortcuts method; a call the portal refuses (or no portal) ends it unbound.
  void call(const char* method, GVariant* params) {
    // The reply's request path is discarded because expect_response already derived it; only a
    // failed call matters here.
    g_dbus_connection_call(
        conn_, kPortalName, kPortalPath, kShortcutsInterface, method, params, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
        +[](GObject* source, GAsyncResult* res, gpointer self) {
          GError* err = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
          if (reply != nullptr) {
            g_variant_unref(reply);
            return;
          }
          // A cancelled call belongs to a shortcut that is gone.
          const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_error_free(err);
          if (!cancelled) static_cast<PortalShortcut*>(self)->finish(false);
        },
        this);
  }

  void on_session(guint32 code, GVariant* results) {
    const gchar* handle = nullptr;
    // A non-zero response code, or a missing or malformed session handle, ends the attempt
    // unbound.
    if (code != 0 || !g_variant_lookup(results, "session_handle", "&s", &handle) ||
        !g_variant_is_object_path(handle)) {
      return finish(false);
    }
    session_ = handle;
    // Activated is subscribed for every session on the portal path and filtered in the callback.
    // It stays subscribed after binding, so presses keep arriving until destruction.
    activated_sub_ = g_dbus_connection_signal_subscribe(
        conn_, kPortalName, kShortcutsInterface, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
            gpointer self) {
          auto* s = static_cast<PortalShortcut*>(self);
          // The session is an object path, which a match rule's arg0 does
          // not compare, so it is checked here.
          if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
          const gchar* session = nullptr;
          const gchar* id = nullptr;
          g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
          // The press handler fires only for this session and this shortcut id, and only when a
          // handler was given.
          if (s->session_ == session && g_strcmp0(id, kShortcutId) == 0 && s->on_pressed_) s->on_pressed_();
        },
        this, nullptr);

    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(description_.c_str()));
    // preferred_trigger is offered only when a trigger was derived from the chord; the empty
    // string in the BindShortcuts call below fills its parent-window argument.
    if (!trigger_.empty()) {
      g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger_.c_str()));
    }
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &props);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Arming the BindShortcuts response drops the CreateSession subscription, so on_session cannot
    // run twice.
    const std::string token = expect_response(&PortalShortcut::on_bound);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    call("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options));
  }

  void on_bound(guint32 code, GVariant* results) {
    bool bound = false;
    // Success needs a zero code and the shortcut id among the returned shortcuts. A code of 1, for
    // example, skips the lookup and reports unbound.
    GVariant* list = code == 0 ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
    if (list != nullptr) {
      GVariantIter it;
      g_variant_iter_init(&it, list);
      const gchar* id = nullptr;
      GVariant* props = nullptr;
      while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
        if (g_strcmp0(id, kShortcutId) == 0) bound = true;
        g_variant_unref(props);
      }
      g_variant_unref(list);
    }
    finish(bound);
  }

  /// Reports the outcome once.
  void finish(bool bound) {
    // Every call drops the pending Response subscription, but on_bound_ runs only on the first
    // call, so a later failure after a success is not reported.
    if (conn_ != nullptr && response_sub_ != 0) {
      g_dbus_connection_signal_unsubscribe(conn_, response_sub_);
      response_sub_ = 0;
    }
    if (reported_) return;
    reported_ = true;
    if (on_bound_) on_bound_(bound);
  }

  // Preferred trigger text for the portal; an empty value means none is offered.
  std::string trigger_;
  std::string description_;
  std::function<void()> on_pressed_;
  std::function<void(bool)> on_bound_;
  GCancellable* cancel_;
  GDBusConnection* conn_ = nullptr;
  guint response_sub_ = 0, activated_sub_ = 0;
  // The step the shared Response callback runs; each expect_response replaces it.
  Step next_ = nullptr;
  std::string session_;
  // Set once on_bound_ has run, so the outcome is reported a single time.
  bool reported_ = false;
};

}  // namespace

std::unique_ptr<GlobalShortcut> request_portal_shortcut(const Chord& chord, const std::string& description,
                                                        std::function<void()> on_pressed,
                                                        std::function<void(bool bound)> on_bound) {
  LARK_ASSERT_MAIN_THREAD();
  // start returns after the synchronous bus lookup, and the outcome arrives later through
  // on_bound. Destroying the returned object cancels pending calls and drops its subscriptions.
  auto s = std::make_unique<PortalShortcut>(chord, description, std::move(on_pressed), std::move(on_bound));
  s->start();
  return s;
}

}  // namespace lark::platform
