#pragma once
// The message a later launch sends to the running instance: its arguments and
// working directory in one block. The Windows backend carries it in a
// WM_COPYDATA message, which any program on the desktop can send, so reading
// it back refuses everything this program would not have written. Pure
// functions; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/application.h"
#include "platform/result.h"

namespace lark::platform {

inline constexpr std::size_t kHandoverMaxArgs = 64;
inline constexpr std::size_t kHandoverMaxBytes = 64 * 1024;

/// The block for `request`, or why it cannot be handed over (too many or too
/// long arguments, text that is not UTF-8).
Result<std::string> encode_launch_request(const LaunchRequest& request);

/// The request in `block`, or nothing when the block is not one that
/// encode_launch_request could have made.
std::optional<LaunchRequest> decode_launch_request(std::string_view block);

}  // namespace lark::platform
