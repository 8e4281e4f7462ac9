#pragma once
// Standard base64 (RFC 4648 section 4, with padding), the form secret bytes
// travel in. Pure; any thread.

#include <cstddef>
#include <string>

namespace lark::platform {

/// The base64 text of `size` bytes at `data`.
std::string base64_encode(const unsigned char* data, std::size_t size);

}  // namespace lark::platform
