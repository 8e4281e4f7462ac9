#pragma once
// Desktop notifications raised for the document. The Linux backend is
// libnotify over the session bus (org.freedesktop.Notifications); the Windows
// backend a balloon from the notification area (Shell_NotifyIconW), on the
// tray's icon when there is one.
//
// Threads: any one thread at a time; calls block for one round trip to the
// notification service, so callers keep them off the UI thread.

#include <memory>
#include <string>

#include "platform/result.h"

namespace lark::platform {

enum class NotificationPermission { granted, denied, undecided };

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
};

/// The real notifier of this platform. `app_name` is the sending application.
std::unique_ptr<Notifier> make_notifier(const std::string& app_name);

}  // namespace lark::platform
