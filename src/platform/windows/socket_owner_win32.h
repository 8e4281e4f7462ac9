#pragma once
// The steps of the Windows socket-owner check, for tests.

#include <optional>

#include "platform/socket_owner.h"

namespace lark::platform {

/// Whether process `pid` runs as this process's user. A process that cannot
/// be opened, or whose user cannot be read, is `other_user`.
SocketOwner process_owner(unsigned long pid);

/// The owning process of the socket listening on `port` where it accepts
/// connections to 127.0.0.1 (0 where the system names none); nothing when
/// none is listed.
std::optional<unsigned long> tcp_listener_pid(unsigned short port);

/// The owning process of the socket serving a connection from `from` to `to`
/// (0 where the system names none); nothing when none is listed.
std::optional<unsigned long> tcp_peer_pid(const TcpEnd& from, const TcpEnd& to);

}  // namespace lark::platform
