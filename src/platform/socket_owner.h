#pragma once
// Who is at the other end of a connection to this computer. Any program of any
// user may listen on a loopback port; before the shell sends a credential to
// one, it checks that the listening program runs as the same user (who could
// read the person's key store anyway). A Windows backend would read the owning
// process of the connection from the TCP table and compare its user.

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

/// The user id of the socket that serves a connection made from `from` to
/// `to` on this computer, or nothing when it cannot be found.
std::optional<unsigned> tcp_peer_owner(const TcpEnd& from, const TcpEnd& to);

/// The user id of the socket listening on `port` where it accepts connections
/// to 127.0.0.1 (bound to 127.0.0.1, 0.0.0.0, ::ffff:127.0.0.1 or ::), or
/// nothing when there is none or the tables cannot be read.
std::optional<unsigned> tcp_listener_owner(unsigned short port);

/// The user id of this process.
unsigned current_user_id();

/// For tests: the owner column of the line in `table` (the text of
/// /proc/net/tcp or /proc/net/tcp6) whose local end is `local` and remote end
/// `remote`; nothing when there is none.
std::optional<unsigned> owner_in_tcp_table(std::string_view table, const TcpEnd& local, const TcpEnd& remote);

/// For tests: the owner column of the first listening line in `table` whose
/// local end is one of `locals`; nothing when there is none.
std::optional<unsigned> listener_owner_in_tcp_table(std::string_view table, const std::vector<TcpEnd>& locals);

}  // namespace lark::platform
