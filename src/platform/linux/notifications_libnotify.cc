// Desktop notifications on Linux through libnotify (the freedesktop
// Notifications service on the session bus).

#include <libnotify/notify.h>

#include <mutex>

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

  Result<void> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(notify_mutex());
    if (!init()) return fail("Couldn't show the notification: the notification service could not start.");
    // Servers that read the body as markup get it escaped, so text from a host
    // never turns into markup or links.
    std::string shown = body;
    if (body_markup()) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      shown = escaped;
      g_free(escaped);
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), shown.c_str(), nullptr);
    GError* error = nullptr;
    gboolean ok = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!ok) {
      std::string m = "Couldn't show the notification: ";
      m += error ? error->message : "the notification service refused it";
      if (error) g_error_free(error);
      return fail(std::move(m));
    }
    return {};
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

  bool body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next) {
      if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    }
    g_list_free_full(caps, g_free);
    return markup;
  }

  std::string app_name_;
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}

}  // namespace lark::platform
