#pragma once
// The steps of the Windows socket-owner check, for tests.

#include <optional>
#include <vector>

#include "platform/socket_owner.h"

namespace lark::platform {

/// Whether process `pid` runs as this process's user. A process that cannot
/// be opened, or whose user cannot be read, is `other_user`.
SocketOwner process_owner(unsigned long pid);

/// The owner of sockets held by `pids`: this user's when every named process
/// is; another user's when any is not (or cannot be read); unknown when none
/// is named (no socket, or only 0, the system naming no process).
SocketOwner owner_of_sockets(const std::vector<unsigned long>& pids);

/// The owning processes of the sockets listening on `port` where they accept
/// connections to 127.0.0.1, in table order (0 where the system names none);
/// empty when none is listed.
std::vector<unsigned long> tcp_listener_pids(unsigned short port);

/// The owning process of the socket serving a connection from `from` to `to`
/// (0 where the system names none); nothing when none is listed.
std::optional<unsigned long> tcp_peer_pid(const TcpEnd& from, const TcpEnd& to);

}  // namespace lark::platform
