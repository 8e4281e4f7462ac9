#pragma once
// The objects behind the document's facilities, owned together so a test can
// build its own set (with its own notifier) and drop it afterwards.

#include <memory>

#include "platform/bridge.h"
#include "platform/notifications.h"
#include "shell/facilities/websocket.h"
#include "shell/facilities/work_queue.h"

namespace lark::facilities {

class FacilitySet {
 public:
  FacilitySet(EmitFn emit, std::unique_ptr<platform::Notifier> notifier);
  ~FacilitySet();
  FacilitySet(const FacilitySet&) = delete;
  FacilitySet& operator=(const FacilitySet&) = delete;

  /// Adds "http:fetch", "ws:connect", "ws:send", "ws:close",
  /// "notification:permission", "notification:request_permission" and
  /// "notification:notify". The set must outlive `router`'s use.
  void register_into(BridgeRouter& router);

 private:
  std::unique_ptr<platform::Notifier> notifier_;
  WorkQueue notify_queue_{1};  // libnotify calls, one at a time
  WorkQueue http_queue_{4};    // requests may wait on a slow host
  WebSocketHub sockets_;
};

}  // namespace lark::facilities
