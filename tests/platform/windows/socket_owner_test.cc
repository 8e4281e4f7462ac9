// The owner of loopback sockets on Windows: the TCP table's owning process and
// that process's user, against wine's real tables and processes.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/socket_owner.h"
#include "platform/windows/socket_owner_win32.h"

namespace lark::platform {
namespace {

struct Winsock {
  Winsock() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
  ~Winsock() { WSACleanup(); }
};

struct Socket {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ~Socket() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  unsigned short port() const {
    sockaddr_in a{};
    int len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
};

sockaddr_in loopback(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Wine fills no owning process into the TCP table.
bool names_socket_owners() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr; }

TEST(ProcessOwner, ThisProcessIsOursAndOneThatCannotBeOpenedIsNot) {
  EXPECT_EQ(process_owner(GetCurrentProcessId()), SocketOwner::this_user);
  // No such process: never taken as ours.
  EXPECT_EQ(process_owner(0xFFFFFFF0ul), SocketOwner::other_user);
  // The idle process cannot be opened by anyone.
  EXPECT_EQ(process_owner(0), SocketOwner::other_user);
}

TEST(SocketOwner, EveryNamedProcessMustBeOurs) {
  const unsigned long ours = GetCurrentProcessId(), absent = 0xFFFFFFF0ul;
  const struct {
    std::vector<unsigned long> pids;
    SocketOwner owner;
  } cases[] = {
      {{}, SocketOwner::unknown},
      {{0}, SocketOwner::unknown},  // listed, no process named
      {{ours}, SocketOwner::this_user},
      {{0, ours}, SocketOwner::this_user},
      {{ours, absent}, SocketOwner::other_user},  // the port held twice: ours on 127.0.0.1, another on 0.0.0.0
      {{absent, ours}, SocketOwner::other_user},
  };
  for (const auto& c : cases) EXPECT_EQ(owner_of_sockets(c.pids), c.owner) << ::testing::PrintToString(c.pids);
}

TEST(SocketOwner, OwnListenerAndConnectionAreThisUsers) {
  Winsock winsock;
  Socket server;
  auto at = loopback(0);
  ASSERT_EQ(::bind(server.s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(server.s, 4), 0);
  const unsigned short port = server.port();
  Socket client;
  auto to = loopback(port);
  ASSERT_EQ(::connect(client.s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

  // Wine lists the sockets without their processes: there the owner stays
  // unknown, as for a table that cannot be read.
  const DWORD named = names_socket_owners() ? GetCurrentProcessId() : 0;
  const SocketOwner owner = names_socket_owners() ? SocketOwner::this_user : SocketOwner::unknown;
  EXPECT_EQ(tcp_listener_pids(port), std::vector<unsigned long>{named});
  EXPECT_EQ(tcp_listener_owner(port), owner);
  const TcpEnd from{"127.0.0.1", client.port()};
  EXPECT_EQ(tcp_peer_pid(from, {"127.0.0.1", port}), named);
  EXPECT_EQ(tcp_peer_owner(from, {"127.0.0.1", port}), owner);
  // A connection that does not exist, an address that is not one.
  EXPECT_EQ(tcp_peer_owner({"127.0.0.1", static_cast<unsigned short>(client.port() + 1)}, {"127.0.0.1", port}),
            SocketOwner::unknown);
  EXPECT_EQ(tcp_peer_owner({"not an address", 1}, {"127.0.0.1", port}), SocketOwner::unknown);

  closesocket(client.s);
  client.s = INVALID_SOCKET;
  closesocket(server.s);
  server.s = INVALID_SOCKET;
  EXPECT_TRUE(tcp_listener_pids(port).empty());
  EXPECT_EQ(tcp_listener_owner(port), SocketOwner::unknown);
}

}  // namespace
}  // namespace lark::platform
