/*
 * Checks how the user owning a TCP socket is found in kernel connection tables laid out like
 * /proc/net/tcp. One lookup serves a single connection given both its ends; another serves a
 * listener that accepts loopback connections on a port. The table parsers are fed fixed text, so
 * rows, addresses and odd owner columns can be set exactly. A last test opens a real loopback
 * listener and connection to check the live lookups and their SocketOwner results.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lark::platform {
namespace {

// Lines as the kernel writes them: 127.0.0.1:7421 serving 127.0.0.1:51000
// (uid 1000), its client end (uid 0), and ::1:7421 serving ::1:51001 (uid 1001).
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1CFD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1 0 100 0 0 10 0\n"
    "   1: 0100007F:1CFD 0100007F:C738 01 00000000:00000000 00:00000000 00000000  1000        0 12 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:C738 0100007F:1CFD 01 00000000:00000000 00:00000000 00000000     0        0 13 1 0 20 4 30 10 -1\n";
// Owner columns that are not a user id: signed, wrapping past 32 bits.
constexpr std::string_view kOddOwners =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1CFD 0100007F:C738 01 00000000:00000000 00:00000000 00000000    -1        0 12 1 0\n"
    "   1: 0100007F:1CFD 0100007F:C739 01 00000000:00000000 00:00000000 00000000 4294967296  0 12 1 0\n"
    "   2: 0100007F:1CFD 0100007F:C73A 01 00000000:00000000 00:00000000 00000000 +1000      0 12 1 0\n"
    "   3: 0100007F:1CFD 0100007F:C73B 01 00000000:00000000 00:00000000 00000000 4294967295  0 12 1 0\n";
// The IPv6 table has the same columns, with 32-digit address fields.
constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1CFD 00000000000000000000000001000000:C739 01 00000000:00000000 00:00000000 00000000  1001        0 14 1 0\n";

// A row matches only when its local address and port and its remote address and port all equal the
// ends asked for. The uid column of that row is the result.
TEST(SocketOwner, FindsTheServingSocketsOwnerInTheTable) {
  const struct {
    std::string_view table;
    TcpEnd local, remote;
    std::optional<unsigned> owner;
  } cases[] = {
      {kTcp, {"127.0.0.1", 7421}, {"127.0.0.1", 51000}, 1000u},
      {kTcp, {"127.0.0.1", 51000}, {"127.0.0.1", 7421}, 0u},
      {kTcp, {"127.0.0.1", 7421}, {"127.0.0.1", 51001}, std::nullopt},  // no such connection
      {kTcp, {"127.0.0.2", 7421}, {"127.0.0.1", 51000}, std::nullopt},  // another address, same ports
      {kTcp6, {"::1", 7421}, {"::1", 51001}, 1001u},
      {kTcp6, {"::1", 7421}, {"::1", 51000}, std::nullopt},
      {kTcp, {"not an address", 7421}, {"127.0.0.1", 51000}, std::nullopt},
      {"", {"127.0.0.1", 7421}, {"127.0.0.1", 51000}, std::nullopt},
      {kOddOwners, {"127.0.0.1", 7421}, {"127.0.0.1", 51000}, std::nullopt},  // -1
      {kOddOwners, {"127.0.0.1", 7421}, {"127.0.0.1", 51001}, std::nullopt},  // 2^32, would wrap to root
      {kOddOwners, {"127.0.0.1", 7421}, {"127.0.0.1", 51002}, std::nullopt},  // +1000
      {kOddOwners, {"127.0.0.1", 7421}, {"127.0.0.1", 51003}, 4294967295u},
  };
  // Swapping the two ends finds the client's own row, owned by root. An unparseable address or an
  // empty table gives nullopt. An owner column that is negative, carries a plus sign or exceeds 32
  // bits is rejected rather than converted, while 4294967295 is kept.
  for (const auto& c : cases) {
    EXPECT_EQ(owner_in_tcp_table(c.table, c.local, c.remote), c.owner) << c.local.address << ":" << c.local.port;
  }
}

// Listening sockets on 7421: one on 0.0.0.0 (uid 1002) in the IPv4 table, one
// on :: (uid 1003) and one on ::1 only (uid 1004) in the IPv6 table; the
// connected row on 127.0.0.1:7421 (kTcp's second line) is not a listener.
constexpr std::string_view kWildcard =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1CFD 0100007F:C738 01 00000000:00000000 00:00000000 00000000  1000        0 12 1 0 20 4 30 10 -1\n"
    "   1: 00000000:1CFD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 15 1 0 100 0 0 10 0\n";
constexpr std::string_view kListen6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1CFD 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1004        0 16 1 0\n"
    "   1: 00000000000000000000000000000000:1CFD 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 17 1 0\n";

// Only rows in the listen state 0A count. Connected rows in state 01 are skipped, even on the same
// address and port.
TEST(SocketOwner, FindsTheListenersOwnerWhereItAcceptsLoopbackConnections) {
  // The IPv4 ends a loopback client can reach: the loopback address itself and the wildcard.
  const std::vector<TcpEnd> v4{{"127.0.0.1", 7421}, {"0.0.0.0", 7421}};
  // The IPv6 ends a loopback client can reach: the v4-mapped loopback and the wildcard ::.
  const std::vector<TcpEnd> v6{{"::ffff:127.0.0.1", 7421}, {"::", 7421}};
  const struct {
    std::string_view table;
    std::vector<TcpEnd> locals;
    std::optional<unsigned> owner;
  } cases[] = {
      {kTcp, v4, 1000u},                                         // bound to 127.0.0.1
      {kWildcard, v4, 1002u},                                    // a connection row is skipped
      {kListen6, v6, 1003u},                                     // ::1 alone takes no IPv4 connections
      {kTcp, {{"127.0.0.1", 7422}, {"0.0.0.0", 7422}}, std::nullopt},  // another port
      {kTcp6, v6, std::nullopt},                                 // connections only
      {"", v4, std::nullopt},
  };
  // A listener on any one of the given ends gives the owner. A different port, or a table holding
  // only connections, gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(listener_owner_in_tcp_table(c.table, c.locals), c.owner);
}

// Opens a real loopback listener and connects to it without accepting. Both lookups must report
// this user, and the listener lookup must find nothing once both sockets are closed.
TEST(SocketOwner, AConnectionToOwnListenerIsThisUsers) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0 and the kernel picks a free port, which getsockname reads back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel also picks the client's port; it is the local end of the row the peer lookup needs.
  sockaddr_in mine{};
  len = sizeof mine;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);

  // Not accepted yet: the connection waits in the listener's queue and is listed already.
  auto owner = tcp_peer_owner({"127.0.0.1", ntohs(mine.sin_port)}, {"127.0.0.1", ntohs(addr.sin_port)});
  // The client socket is the peer here, so its end is passed first as local and the listener's end
  // second.
  EXPECT_EQ(owner, SocketOwner::this_user);
  EXPECT_EQ(tcp_listener_owner(ntohs(addr.sin_port)), SocketOwner::this_user);
  ::close(client);
  ::close(server);
  // With both sockets closed, no listening row is left on the port, so no owner can be found.
  EXPECT_EQ(tcp_listener_owner(ntohs(addr.sin_port)), SocketOwner::unknown);
}

}  // namespace
}  // namespace lark::platform
