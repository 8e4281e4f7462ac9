// Desktop notifications through libnotify against a notification server of
// our own on the private session bus (scripts/with-desktop.sh), so what
// reaches the server can be read back.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/notifications.h"

namespace lark::platform {
namespace {

// D-Bus introspection data for the standard notification interface. run() registers its single
// interface at the object path libnotify calls.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

// The three strings from a Notify call that the test checks.
struct Shown {
  std::string app, summary, body;
};

// A notification server running its own main loop on its own thread.
class NotificationServer {
 public:
  // Blocks until run() reports through finish_start, so owned() is settled once construction
  // returns. By then the name was acquired, lost, or the bus could not be reached.
  explicit NotificationServer(bool markup) : markup_(markup) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return state_ != 0; });
  }
  // loop_ is null when run() gave up before making its loop. Otherwise, quitting the loop lets
  // run() tear down and the thread end before join.
  ~NotificationServer() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  // A state of 1 means this server holds the name org.freedesktop.Notifications.
  bool owned() const { return state_ == 1; }
  // Returns a copy taken under the lock, since the server thread appends to shown_ from on_call.
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void run() {
    GMainContext* ctx = g_main_context_new();
    // A private context pushed as the thread default makes GDBus dispatch this connection's method
    // calls and name callbacks on this thread's loop, not the test's.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GError* error = nullptr;
    // Opens its own connection to the session bus address instead of the shared one, so run() can
    // close and drop it when the server ends.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* conn = address ? g_dbus_connection_new_for_address_sync(
                                          address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                          nullptr, nullptr, &error)
                                    : nullptr;
    g_free(address);
    // On failure the waiting constructor is released with state 2, and then the loop and context
    // are freed.
    if (!conn) {
      if (error) g_error_free(error);
      finish_start(2);
      g_main_loop_unref(loop_);
      loop_ = nullptr;
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
      return;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Only method calls are handled; the interface has no properties to get or set.
    static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
    guint reg = g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                                  this, nullptr, nullptr);
    // With no flags, a name already owned elsewhere is not taken over; on_lost fires instead and
    // the state becomes 2.
    guint owner = g_bus_own_name_on_connection(conn, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                               &NotificationServer::on_acquired, &NotificationServer::on_lost, this, nullptr);
    // Runs until the destructor quits the loop. The calls after it then undo the name, the
    // registration and the connection.
    g_main_loop_run(loop_);
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(conn, reg);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  // Only the first report counts, so a later loss of the name can't change a state that is already
  // settled.
  void finish_start(int state) {
    std::lock_guard lock(mutex_);
    if (state_ == 0) state_ = state;
    cv_.notify_all();
  }
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) { static_cast<NotificationServer*>(self)->finish_start(1); }
  static void on_lost(GDBusConnection*, const gchar*, gpointer self) { static_cast<NotificationServer*>(self)->finish_start(2); }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<NotificationServer*>(user);
    // Answers with four fixed strings.
    if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "lark-test", "lark", "1", "1.2"));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&b, "s", "body");
      // Advertising body-markup obliges the client to escape any text that would otherwise be read
      // as markup.
      if (self->markup_) g_variant_builder_add(&b, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &b));
    } else if (g_strcmp0(method, "Notify") == 0) {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      // The &s format borrows each string inside params. The pointers are copied into std::string
      // when pushed into shown_, while params is still alive.
      g_variant_get_child(params, 0, "&s", &app);
      // Arguments follow Notify's order: app name, replaced id, icon, summary and body. The
      // actions, hints and timeout after them are not read.
      g_variant_get_child(params, 1, "u", &replaces);
      g_variant_get_child(params, 2, "&s", &icon);
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back({app, summary, body});
      }
      // Replies with a fixed id, whatever id the call asked to replace.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    } else {
      // Any other method, such as CloseNotification, gets an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // Set at construction; decides whether GetCapabilities lists body-markup.
  bool markup_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  int state_ = 0;  // 1 owned, 2 failed
  std::vector<Shown> shown_;
};

TEST(Notifications, ShownThroughTheSessionServerWithTheBodyEscaped) {
  // Without a session bus there is nowhere to register the server.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a private session bus (scripts/with-desktop.sh)";
  NotificationServer server(/*markup=*/true);
  ASSERT_TRUE(server.owned()) << "another notification server owns the name on this bus";
  auto notifier = make_notifier("Lark");
  EXPECT_EQ(notifier->permission(), NotificationPermission::granted);
  EXPECT_EQ(notifier->request_permission(), NotificationPermission::granted);
  // The body mixes <, >, & and double quotes, so each escape is exercised.
  ASSERT_TRUE(notifier->show("Approval needed", "Run <b>rm</b> & \"deploy\"?"));
  auto shown = server.shown();
  // A single show must reach the server as exactly one Notify call.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app, "Lark");
  EXPECT_EQ(shown[0].summary, "Approval needed");
  // Host text never becomes markup on a server that reads markup.
  EXPECT_EQ(shown[0].body, "Run &lt;b&gt;rm&lt;/b&gt; &amp; &quot;deploy&quot;?");
}

}  // namespace
}  // namespace lark::platform
