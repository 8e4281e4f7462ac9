#pragma once
// Texts that cross the bridge and may carry a secret (the reply of
// credential_get, the secret of credential_set, a device's private key). So
// that none is left behind in a freed buffer, each is written into a buffer of
// its final size, never grown, and every buffer that held it is zeroed once
// it has been handed on. The web view backend zeroes a reply's body after
// handing it to the page, and a request's texts after its handler returned.
// Pure functions; any thread.

#include <string>
#include <string_view>

#include "platform/bridge.h"

namespace lark::platform {

/// `text` as a JSON string, quoted and escaped as nlohmann::json writes it,
/// in a buffer of exactly its length. Bytes from 0x80 up pass as they are.
std::string json_string_exact(std::string_view text);

/// Zeroes every string value in `value`, at any depth (object keys are
/// names, never secrets, and stay). For a request once it has been handled.
void wipe_strings(Json& value);

}  // namespace lark::platform
