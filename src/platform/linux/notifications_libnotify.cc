// Desktop notifications on Linux through libnotify (the freedesktop
// Notifications service on the session bus).

#include <libnotify/notify.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/notifications.h"

namespace lark::platform {
namespace {

// libnotify keeps process-wide state; every call goes through this lock.
std::mutex& notify_mutex() {
  static std::mutex m;
  return m;
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  NotificationPermission permission() override {
    std::lock_guard lock(notify_mutex());
    return server_available() ? NotificationPermission::granted : NotificationPermission::denied;
  }

  NotificationPermission request_permission() override { return permission(); }

  ~LibnotifyNotifier() override {
    std::lock_guard lock(notify_mutex());
    for (auto& [tag, n] : shown_) forget(n, true);
  }

  Result<void> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(notify_mutex());
    if (!init()) return fail("Couldn't show the notification: the notification service could not start.");
    NotifyNotification* n = make(title, body);
    Result<void> r = send(n);
    g_object_unref(n);
    return r;
  }

  Result<void> show_tagged(const std::string& tag, const std::string& title, const std::string& body,
                           const std::vector<NotificationAction>& actions, NotificationActionFn on_action) override {
    std::lock_guard lock(notify_mutex());
    if (!init()) return fail("Couldn't show the notification: the notification service could not start.");
    close_locked(tag);
    NotifyNotification* n = make(title, body);
    // The buttons' callbacks run where libnotify's bus proxy delivers its
    // signals: the default main context, that is the main thread.
    auto* shared = new Listener{this, tag, std::move(on_action)};
    g_object_set_data_full(G_OBJECT(n), "lark-listener", shared, [](gpointer p) { delete static_cast<Listener*>(p); });
    const bool buttons = has_cap("actions");
    if (buttons) {
      for (const auto& a : actions) {
        notify_notification_add_action(n, a.id.c_str(), a.label.c_str(), &LibnotifyNotifier::on_action, shared, nullptr);
      }
      notify_notification_add_action(n, "default", "Open", &LibnotifyNotifier::on_action, shared, nullptr);
    }
    g_signal_connect(n, "closed", G_CALLBACK(&LibnotifyNotifier::on_closed), shared);
    Result<void> r = send(n);
    if (!r) {
      g_object_unref(n);
      return r;
    }
    shown_[tag] = n;
    return {};
  }

  void withdraw(const std::string& tag) override {
    std::lock_guard lock(notify_mutex());
    close_locked(tag);
  }

 private:
  bool init() {
    if (notify_is_initted()) return true;
    return notify_init(app_name_.c_str());
  }

  bool server_available() {
    if (!init()) return false;
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec_version = nullptr;
    gboolean ok = notify_get_server_info(&name, &vendor, &version, &spec_version);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec_version);
    return ok;
  }

  bool has_cap(const char* cap) {
    GList* caps = notify_get_server_caps();
    bool found = false;
    for (GList* c = caps; c; c = c->next) {
      if (g_strcmp0(static_cast<const char*>(c->data), cap) == 0) found = true;
    }
    g_list_free_full(caps, g_free);
    return found;
  }

  NotifyNotification* make(const std::string& title, const std::string& body) {
    // Servers that read the body as markup get it escaped, so text from a host
    // never turns into markup or links.
    std::string shown = body;
    if (has_cap("body-markup")) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      shown = escaped;
      g_free(escaped);
    }
    return notify_notification_new(title.c_str(), shown.c_str(), nullptr);
  }

  static Result<void> send(NotifyNotification* n) {
    GError* error = nullptr;
    if (notify_notification_show(n, &error)) return {};
    std::string m = "Couldn't show the notification: ";
    m += error ? error->message : "the notification service refused it";
    if (error) g_error_free(error);
    return fail(std::move(m));
  }

  // What a tagged notification's callbacks need; owned by the notification.
  struct Listener {
    LibnotifyNotifier* owner;
    std::string tag;
    NotificationActionFn on_action;
    bool active = true;
  };

  // Lets go of a notification without touching the service: its callbacks
  // stop at once, and the last reference goes once libnotify's own signal
  // handling has returned (or now, when no signal can be under way).
  static void forget(NotifyNotification* n, bool now = false) {
    if (auto* l = static_cast<Listener*>(g_object_get_data(G_OBJECT(n), "lark-listener"))) l->active = false;
    if (now) {
      g_object_unref(n);
      return;
    }
    g_idle_add(
        +[](gpointer p) {
          g_object_unref(p);
          return G_SOURCE_REMOVE;
        },
        n);
  }

  void close_locked(const std::string& tag) {
    auto it = shown_.find(tag);
    if (it == shown_.end()) return;
    NotifyNotification* n = it->second;
    shown_.erase(it);
    notify_notification_close(n, nullptr);
    forget(n);
  }

  // Drops `n` from the shown list if it is still there under its tag.
  void release(const std::string& tag, NotifyNotification* n) {
    std::lock_guard lock(notify_mutex());
    auto it = shown_.find(tag);
    if (it == shown_.end() || it->second != n) return;
    shown_.erase(it);
    forget(n);
  }

  static void on_action(NotifyNotification* n, char* action, gpointer p) {
    auto* l = static_cast<Listener*>(p);
    if (!l->active) return;
    NotificationActionFn fn = l->on_action;
    std::string chosen = action != nullptr ? action : "";
    l->owner->release(l->tag, n);
    if (fn) fn(chosen);
  }

  static void on_closed(NotifyNotification* n, gpointer p) {
    auto* l = static_cast<Listener*>(p);
    if (l->active) l->owner->release(l->tag, n);
  }

  std::string app_name_;
  std::map<std::string, NotifyNotification*> shown_;  // tagged notifications still shown
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}

}  // namespace lark::platform
