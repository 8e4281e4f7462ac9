#pragma once
// Desktop notifications raised for the document. The Linux backend is
// libnotify over the session bus (org.freedesktop.Notifications); the Windows
// backend a balloon from the notification area (Shell_NotifyIconW), on the
// tray's icon when there is one.
//
// Threads: any one thread at a time; calls block for one round trip to the
// notification service, so callers keep them off the UI thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lark::platform {

enum class NotificationPermission { granted, denied, undecided };

/// A button on a notification: its id comes back when it is chosen.
struct NotificationAction {
  std::string id;
  std::string label;
};

/// The id of the chosen action, or "default" for a click on the body. Runs
/// on the main thread.
using NotificationActionFn = std::function<void(const std::string& action)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  /// Whether notifications can be shown. Neither system has a per-application
  /// permission here: granted when a notification server answers (Linux) or
  /// the notification area exists (Windows), denied otherwise.
  virtual NotificationPermission permission() = 0;
  /// Asks for permission: the same answer as permission().
  virtual NotificationPermission request_permission() = 0;
  virtual Result<void> show(const std::string& title, const std::string& body) = 0;
  /// Shows a notification the caller can withdraw by `tag`, with `actions` as
  /// buttons where the notification service has them; a later one with the
  /// same tag replaces it. A backend without buttons or withdrawal shows the
  /// plain notification.
  virtual Result<void> show_tagged(const std::string& tag, const std::string& title, const std::string& body,
                                   const std::vector<NotificationAction>& actions, NotificationActionFn on_action) {
    (void)tag;
    (void)actions;
    (void)on_action;
    return show(title, body);
  }
  /// Takes back the notification shown with `tag`, if it is still shown.
  virtual void withdraw(const std::string& tag) { (void)tag; }
};

/// The real notifier of this platform. `app_name` is the sending application.
std::unique_ptr<Notifier> make_notifier(const std::string& app_name);

}  // namespace lark::platform
