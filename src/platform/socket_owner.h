#pragma once
// Who is at the other end of a connection to this computer. Any program of any
// user may listen on a loopback port; before the shell sends a credential to
// one, it checks that the listening program runs as the same user (who could
// read the person's key store anyway). The Linux backend reads the socket's
// user from /proc/net/tcp{,6}; the Windows backend reads the owning process
// from the system's TCP table and compares that process's user with ours.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lark::platform {

/// One end of a TCP connection: a textual IPv4 or IPv6 address and a port.
struct TcpEnd {
  std::string address;  // "127.0.0.1", "::1"
  unsigned short port = 0;
};

/// Whose a socket is. A socket whose owner was found but cannot be read (a
/// process that cannot be opened) is `other_user`: a credential never goes
/// out on a guess.
enum class SocketOwner {
  this_user,
  other_user,
  unknown,  // no such socket is listed, or the tables cannot be read
};

/// The owner of the socket that serves a connection made from `from` to `to`
/// on this computer.
SocketOwner tcp_peer_owner(const TcpEnd& from, const TcpEnd& to);

/// The owner of the socket listening on `port` where it accepts connections
/// to 127.0.0.1 (bound to 127.0.0.1, 0.0.0.0, ::ffff:127.0.0.1 or ::).
SocketOwner tcp_listener_owner(unsigned short port);

// ---- The Linux tables, for tests ---------------------------------------------

/// The owner column (a user id) of the line in `table` (the text of
/// /proc/net/tcp or /proc/net/tcp6) whose local end is `local` and remote end
/// `remote`; nothing when there is none.
std::optional<unsigned> owner_in_tcp_table(std::string_view table, const TcpEnd& local, const TcpEnd& remote);

/// The owner column of the first listening line in `table` whose local end is
/// one of `locals`; nothing when there is none.
std::optional<unsigned> listener_owner_in_tcp_table(std::string_view table, const std::vector<TcpEnd>& locals);

}  // namespace lark::platform
