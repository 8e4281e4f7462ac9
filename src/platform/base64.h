#pragma once
// Standard base64 (RFC 4648 section 4, with padding), the form secret bytes
// travel in. Pure; any thread.

#include <span>
#include <string>

namespace lark::platform {

/// The base64 text of `bytes`.
std::string base64_encode(std::span<const unsigned char> bytes);

}  // namespace lark::platform
