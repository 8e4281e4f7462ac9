#pragma once
// The document's facilities: HTTP fetch (loopback only), WebSocket client and
// desktop notifications. Requests run off the UI thread; replies and socket
// messages go back through ReplyFn and EmitFn.

#include "platform/bridge.h"

namespace lark::facilities {

/// Adds "http:*", "ws:*" and "notification:*" handlers to `router`. `emit` sends
/// an event to every document view; it must stay valid for the process lifetime.
void register_facilities(BridgeRouter& router, EmitFn emit);

}  // namespace lark::facilities
