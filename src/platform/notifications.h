#pragma once
// Desktop notifications raised for the document. The Linux backend is
// libnotify over the session bus (org.freedesktop.Notifications).
//
// Threads: any one thread at a time; calls block for one bus round trip, so
// callers keep them off the UI thread.

#include <memory>
#include <string>

#include "platform/result.h"

namespace lark::platform {

enum class NotificationPermission { granted, denied, undecided };

class Notifier {
 public:
  virtual ~Notifier() = default;
  /// Whether notifications can be shown. Linux has no per-application
  /// permission: granted when a notification server answers, denied otherwise.
  virtual NotificationPermission permission() = 0;
  /// Asks for permission; on Linux the same answer as permission().
  virtual NotificationPermission request_permission() = 0;
  virtual Result<void> show(const std::string& title, const std::string& body) = 0;
};

/// The real notifier of this platform. `app_name` is the sending application.
std::unique_ptr<Notifier> make_notifier(const std::string& app_name);

}  // namespace lark::platform
