// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu,
// both exported on the session bus with GDBus. The panel's host calls
// Activate on a left click (ItemIsMenu is false) and shows the exported
// menu on a right click. Written directly on GDBus instead of an indicator
// library because those report no left click.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/linux/pixbuf.h"
#include "platform/threads.h"
#include "platform/tray.h"

namespace lark::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Well-known name of the panel-side watcher that items register with.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Interface order matters: start registers interfaces[0] at the item path and interfaces[1] at the
// menu path.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ia{sv})" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>
)XML";

// Numbers the trays of this process so that each one gets its own bus name.
std::atomic<int> g_item_counter{0};

class SniTray final : public Tray {
 public:
  // opts_ is declared before tooltip_, so it is already initialised when tooltip_ copies its
  // tooltip.
  explicit SniTray(TrayOptions o) : opts_(std::move(o)), tooltip_(opts_.tooltip) {}

  void set_attention(bool needs_attention, const std::string& tooltip) override {
    LARK_ASSERT_MAIN_THREAD();
    // Signals go out only on a change, so repeating the same state sends nothing on the bus.
    if (needs_attention != attention_) {
      attention_ = needs_attention;
      emit_item_signal("NewStatus", g_variant_new("(s)", status()));
    }
    if (tooltip != tooltip_) {
      // Title also returns tooltip_, so both NewToolTip and NewTitle tell the host to read it
      // again.
      tooltip_ = tooltip;
      emit_item_signal("NewToolTip", nullptr);
      emit_item_signal("NewTitle", nullptr);
    }
  }

  void set_menu(std::vector<TrayMenuItem> menu) override {
    LARK_ASSERT_MAIN_THREAD();
    opts_.menu = std::move(menu);
    // The revision rises even without a connection, so GetLayout always reports the current menu's
    // revision. LayoutUpdated names parent 0, the root, as changed.
    ++revision_;
    if (conn_ == nullptr) return;
    g_dbus_connection_emit_signal(conn_, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
  }

  ~SniTray() override {
    // Watching and name ownership stop before the objects are unregistered and the connection
    // reference is dropped; node_ and pixmap_ are released after the registrations that use them.
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (own_id_ != 0) g_bus_unown_name(own_id_);
    if (conn_ != nullptr) {
      if (item_reg_ != 0) g_dbus_connection_unregister_object(conn_, item_reg_);
      if (menu_reg_ != 0) g_dbus_connection_unregister_object(conn_, menu_reg_);
      g_object_unref(conn_);
    }
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (pixmap_ != nullptr) g_variant_unref(pixmap_);
  }

  Result<void> start() {
    GError* err = nullptr;
    // Each early return leaves whatever was acquired in the fields, and the destructor releases it
    // when make_tray drops the tray.
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &err);
    if (node_ == nullptr) return failed("The tray's interface description is invalid", err);
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (conn_ == nullptr) return failed("Couldn't reach the session bus for the tray icon", err);
    // The icon is loaded before registration, so IconPixmap has a value from the first query.
    load_icon();

    // The vtables are static because GDBus keeps a pointer to a vtable for as long as the object
    // stays registered.
    static const GDBusInterfaceVTable item_vtable = {&SniTray::item_call, &SniTray::item_get, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {&SniTray::menu_call, &SniTray::menu_get, nullptr, {}};
    item_reg_ = g_dbus_connection_register_object(conn_, kItemPath, node_->interfaces[0], &item_vtable, this,
                                                  nullptr, &err);
    if (item_reg_ == 0) return failed("Couldn't publish the tray icon", err);
    menu_reg_ = g_dbus_connection_register_object(conn_, kMenuPath, node_->interfaces[1], &menu_vtable, this,
                                                  nullptr, &err);
    if (menu_reg_ == 0) return failed("Couldn't publish the tray menu", err);

    // A process 4100 making its second tray gets a name ending in "-4100-2".
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_item_counter);
    // The name is requested without callbacks, so failing to get it or losing it goes unnoticed
    // here.
    own_id_ = g_bus_own_name_on_connection(conn_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                           nullptr, nullptr);
    // Register with the panel whenever one is (or comes) around.
    watch_id_ = g_bus_watch_name_on_connection(
        conn_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection* c, const gchar*, const gchar*, gpointer self) {
          // Registration runs each time the watcher appears, so a restarted watcher learns of the
          // item again. The call does not wait for a reply.
          auto* t = static_cast<SniTray*>(self);
          g_dbus_connection_call(c, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                                 "RegisterStatusNotifierItem", g_variant_new("(s)", t->bus_name_.c_str()), nullptr,
                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        },
        nullptr, this, nullptr);
    return {};
  }

 private:
  // attention_ chooses between the only two status strings the item reports.
  const char* status() const { return attention_ ? "NeedsAttention" : "Active"; }

  void emit_item_signal(const char* name, GVariant* params) {
    // With no connection the signal is dropped, and a floating params value is sunk and released
    // so it does not leak.
    if (conn_ == nullptr) {
      if (params != nullptr) g_variant_unref(g_variant_ref_sink(params));
      return;
    }
    // GDBus consumes a floating params value here, so callers pass freshly built values.
    g_dbus_connection_emit_signal(conn_, nullptr, kItemPath, "org.kde.StatusNotifierItem", name, params, nullptr);
  }

  static Result<void> failed(const std::string& what, GError* err) {
    // Produces, for example, "Couldn't publish the tray icon: " followed by the GError text and a
    // period, or only the sentence and a period when there is no error. The error is freed here.
    std::string msg = what + (err != nullptr ? std::string(": ") + err->message : std::string()) + ".";
    if (err != nullptr) g_error_free(err);
    return fail(msg);
  }

  void load_icon() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    // When the PNG does not decode, the builder ends as an empty array, which still has the
    // IconPixmap type.
    GdkPixbuf* pb = pixbuf_from_png(opts_.icon_png);
    if (pb != nullptr) {
      // An alpha channel is added when missing, so every pixel is four bytes. The extra reference
      // on the other branch lets both paths release rgba the same way.
      GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? GDK_PIXBUF(g_object_ref(pb)) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
      int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba), stride = gdk_pixbuf_get_rowstride(rgba);
      const guchar* px = gdk_pixbuf_read_pixels(rgba);
      // ARGB32 in network byte order.
      std::string argb(static_cast<size_t>(w) * h * 4, '\0');
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // Rows are reached through the rowstride, which may be larger than w * 4 because of row
          // padding.
          const guchar* s = px + y * stride + x * 4;
          char* d = argb.data() + (static_cast<size_t>(y) * w + x) * 4;
          // RGBA becomes ARGB: a pixel (10, 20, 30, 255) is written as 255, 10, 20, 30.
          d[0] = static_cast<char>(s[3]);
          d[1] = static_cast<char>(s[0]);
          d[2] = static_cast<char>(s[1]);
          d[3] = static_cast<char>(s[2]);
        }
      }
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", w, h, bytes);
      g_object_unref(rgba);
      g_object_unref(pb);
    }
    // Sinking gives the tray a real reference that it keeps until the destructor.
    pixmap_ = g_variant_ref_sink(g_variant_builder_end(&b));
  }

  static GVariant* item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                            gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    std::string p = prop;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(t->opts_.id.c_str());
    if (p == "Title") return g_variant_new_string(t->tooltip_.c_str());
    if (p == "Status") return g_variant_new_string(t->status());
    // An empty icon name leaves the host to use IconPixmap.
    if (p == "IconName") return g_variant_new_string("");
    // It is returned with an added reference, since GDBus takes ownership of what a getter returns
    // and the stored pixmap must survive each query.
    if (p == "IconPixmap") return g_variant_ref(t->pixmap_);
    if (p == "ToolTip") {
      // The tooltip is built as (icon name, icon pixmaps, title, description): no icon, the
      // tooltip text as the title, and an empty description.
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           t->tooltip_.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    // Properties outside this list get no value.
    return nullptr;
  }

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* inv, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    // The reply goes out before the handler runs, so the host is answered even if the handler
    // takes long. ContextMenu, SecondaryActivate and Scroll are answered and otherwise ignored.
    g_dbus_method_invocation_return_value(inv, nullptr);
    // Only the primary activation shows anything; the panel opens the menu
    // itself on the secondary button.
    if (std::string(method) == "Activate" && t->opts_.on_left_click) t->opts_.on_left_click();
  }

  static GVariant* menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                            gpointer) {
    std::string p = prop;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // Item ids: 0 is the root, 1..n the menu entries in order.
  GVariant* item_props(int id) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // The root carries only children-display, so its entries form a submenu. Entries carry their
    // label and are always enabled and visible. Callers check valid_id first, because id k reads
    // opts_.menu[k - 1].
    if (id == 0) {
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const auto& item = opts_.menu[static_cast<size_t>(id - 1)];
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(item.text.c_str()));
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
  }

  // With three menu entries, the valid ids are 0 to 3.
  bool valid_id(int id) const { return id >= 0 && id <= static_cast<int>(opts_.menu.size()); }

  GVariant* layout(int id, int depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children. A negative depth such as -1, or a positive one, includes them,
    // while depth 0 returns the root alone; each child is built with depth - 1.
    if (id == 0 && depth != 0) {
      for (int i = 1; i <= static_cast<int>(opts_.menu.size()); ++i) {
        g_variant_builder_add(&children, "v", layout(i, depth - 1));
      }
    }
    return g_variant_new("(i@a{sv}@av)", id, item_props(id), g_variant_builder_end(&children));
  }

  void menu_event(int id, const std::string& event) {
    // Only "clicked" on an entry counts; the root (id 0), out-of-range ids and other event ids are
    // ignored.
    if (event != "clicked" || id < 1 || id > static_cast<int>(opts_.menu.size())) return;
    // The handler receives the entry's own id, not its position in the menu.
    if (opts_.on_menu) opts_.on_menu(opts_.menu[static_cast<size_t>(id - 1)].id);
  }

  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method_c,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    std::string method = method_c;
    if (method == "GetLayout") {
      gint32 parent = 0, depth = -1;
      // Requested property names are skipped, and every property is always returned.
      g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
      // An unknown parent is answered with InvalidArgs instead of an empty layout.
      if (!t->valid_id(parent)) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such menu item");
        return;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", t->revision_, t->layout(parent, depth)));
    } else if (method == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) {
        // Unknown ids are left out of the answer instead of failing the whole group.
        if (t->valid_id(id)) g_variant_builder_add(&b, "(i@a{sv})", id, t->item_props(id));
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    } else if (method == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      // item_props returns a floating value; sinking it gives a reference that can be released
      // after the lookup. An unknown id and an unknown property name both end in InvalidArgs.
      GVariant* props = t->valid_id(id) ? g_variant_ref_sink(t->item_props(id)) : nullptr;
      GVariant* v = props != nullptr ? g_variant_lookup_value(props, name, nullptr) : nullptr;
      if (props != nullptr) g_variant_unref(props);
      if (v == nullptr) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such property");
        return;
      }
      // The value is wrapped in a variant to match the "v" out argument, and v is released
      // afterwards.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@v)", g_variant_new_variant(v)));
      g_variant_unref(v);
    } else if (method == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      std::string ev = event;
      // The host is answered before the click handler runs.
      g_dbus_method_invocation_return_value(inv, nullptr);
      t->menu_event(id, ev);
    } else if (method == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::pair<int, std::string>> todo;
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 ts = 0;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &ts)) {
        // Valid events are queued and unknown ids are reported back. The queued events are handled
        // in order only after the reply is sent.
        if (t->valid_id(id)) todo.emplace_back(id, event);
        else g_variant_builder_add(&errors, "i", id);
        // Each event's data goes unused but comes with a reference, so it is freed on every
        // iteration.
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (const auto& [i, e] : todo) t->menu_event(i, e);
    } else if (method == "AboutToShow") {
      // Answering false says no update is needed, since menu changes are announced through
      // LayoutUpdated.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (method == "AboutToShowGroup") {
      // Both lists are empty: no item needs an update and none was unknown.
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                             g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      // Any other method gets UnknownMethod.
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method");
    }
  }

  TrayOptions opts_;
  GDBusNodeInfo* node_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  // Ids from object registration, name ownership and name watching; 0 means not acquired, which
  // the destructor checks before releasing each.
  guint item_reg_ = 0, menu_reg_ = 0, own_id_ = 0, watch_id_ = 0;
  std::string bus_name_;
  GVariant* pixmap_ = nullptr;
  std::string tooltip_;
  bool attention_ = false;
  // Starts at 1 and is raised by each set_menu; GetLayout reports it.
  guint32 revision_ = 1;
};

}  // namespace

Result<std::unique_ptr<Tray>> make_tray(TrayOptions options) {
  LARK_ASSERT_MAIN_THREAD();
  auto tray = std::make_unique<SniTray>(std::move(options));
  // On failure the tray is destroyed here, which releases whatever start had acquired.
  Result<void> r = tray->start();
  if (!r) return fail(r.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace lark::platform
