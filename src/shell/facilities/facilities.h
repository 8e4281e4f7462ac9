#pragma once
// The document's facilities: HTTP fetch (loopback only), WebSocket client and
// desktop notifications. Requests run off the UI thread; replies and socket
// messages go back through ReplyFn and EmitFn. FacilitySet holds them.

#include "shell/facilities/facility_set.h"
