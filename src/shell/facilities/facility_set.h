#pragma once
// The objects behind the document's facilities, owned together: the shell's
// services hold one set for the program's life, a test builds its own (with
// its own notifier). Destruction finishes the queued requests and joins every
// worker, so the set must outlive the router's use.

#include <memory>
#include <mutex>
#include <stop_token>

#include "platform/bridge.h"
#include "platform/notifications.h"
#include "platform/work_queue.h"
#include "shell/facilities/websocket.h"

namespace lark::facilities {

class FacilitySet {
 public:
  FacilitySet(EmitFn emit, std::unique_ptr<platform::Notifier> notifier);
  ~FacilitySet();
  FacilitySet(const FacilitySet&) = delete;
  FacilitySet& operator=(const FacilitySet&) = delete;

  /// Adds "http:fetch", "ws:connect", "ws:send", "ws:close",
  /// "notification:permission", "notification:request_permission",
  /// "notification:notify" (a tagged one may carry actions, whose choice is
  /// sent as "notification-action" {tag, action}) and
  /// "notification:withdraw". The set must outlive `router`'s use.
  void register_into(BridgeRouter& router);

  /// The page went away (reloaded, navigated, its process ended): its
  /// requests still under way end at once and its sockets close, so nothing
  /// it asked for holds a worker or reaches the page that follows. Any thread.
  void page_gone();

 private:
  /// The stop that page_gone() will give the requests sent until then.
  std::stop_token page_stop();

  EmitFn emit_;
  std::mutex page_mutex_;
  std::stop_source page_;
  std::unique_ptr<platform::Notifier> notifier_;
  platform::WorkQueue notify_queue_{1};  // libnotify calls, one at a time
  platform::WorkQueue http_queue_{4};    // requests may wait on a slow host
  WebSocketHub sockets_;
};

}  // namespace lark::facilities
