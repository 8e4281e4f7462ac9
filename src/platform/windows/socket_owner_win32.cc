// The owner of a loopback socket on Windows: the owning process of its row in
// the system's TCP table (GetExtendedTcpTable), then that process's user
// compared with ours. A process that cannot be opened or whose user cannot be
// read (another user's, a protected one, or one that just ended) counts as
// another user's.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/socket_owner.h"
#include "platform/windows/socket_owner_win32.h"

namespace lark::platform {
namespace {

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h) CloseHandle(h);
  }
};

// The token's user (TokenUser): the SID's bytes, empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process) {
  Handle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token.h)) return {};
  DWORD size = 0;
  GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> info(size);
  if (!GetTokenInformation(token.h, TokenUser, info.data(), size, &size)) return {};
  return info;
}

bool same_user(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  if (a.empty() || b.empty()) return false;
  const auto* ua = reinterpret_cast<const TOKEN_USER*>(a.data());
  const auto* ub = reinterpret_cast<const TOKEN_USER*>(b.data());
  return IsValidSid(ua->User.Sid) && IsValidSid(ub->User.Sid) && EqualSid(ua->User.Sid, ub->User.Sid);
}

// One of the system's TCP tables; empty when it cannot be read. The table may
// grow between asking its size and reading it: a few tries.
std::vector<unsigned char> tcp_table(ULONG family, TCP_TABLE_CLASS kind) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family, kind, 0);
    if (rc == NO_ERROR) return buffer.empty() ? std::vector<unsigned char>(sizeof(DWORD), 0) : buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.assign(size, 0);
  }
  return {};
}

std::optional<in_addr> ipv4(const std::string& text) {
  in_addr a{};
  if (InetPtonA(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return a;
}

std::optional<in6_addr> ipv6(const std::string& text) {
  in6_addr a{};
  if (InetPtonA(AF_INET6, text.c_str(), &a) != 1) return std::nullopt;
  return a;
}

// The table keeps each port in network order in the low 16 bits of a DWORD.
unsigned short row_port(DWORD value) { return ntohs(static_cast<u_short>(value)); }

struct Winsock {
  bool ok = false;
  // Counted: a start here beside the shell's own is harmless.
  Winsock() {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    if (ok) WSACleanup();
  }
};

}  // namespace

SocketOwner process_owner(unsigned long pid) {
  Handle process;
  process.h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process.h) return SocketOwner::other_user;
  const auto theirs = token_user(process.h);
  const auto ours = token_user(GetCurrentProcess());
  return same_user(theirs, ours) ? SocketOwner::this_user : SocketOwner::other_user;
}

std::vector<unsigned long> tcp_listener_pids(unsigned short port) {
  std::vector<unsigned long> pids;
  const auto table4 = tcp_table(AF_INET, TCP_TABLE_OWNER_PID_LISTENER);
  if (table4.size() >= sizeof(DWORD)) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table4.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      const bool takes_loopback = row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY);
      if (takes_loopback && row_port(row.dwLocalPort) == port) pids.push_back(row.dwOwningPid);
    }
  }
  // A dual-stack listener on [::] takes IPv4 connections too.
  const auto table6 = tcp_table(AF_INET6, TCP_TABLE_OWNER_PID_LISTENER);
  if (table6.size() >= sizeof(DWORD)) {
    static constexpr unsigned char kMappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table6.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
      const bool any = std::memcmp(row.ucLocalAddr, &in6addr_any, 16) == 0;
      const bool loopback4 = std::memcmp(row.ucLocalAddr, kMappedLoopback, 16) == 0;
      if ((any || loopback4) && row_port(row.dwLocalPort) == port) pids.push_back(row.dwOwningPid);
    }
  }
  return pids;
}

std::optional<unsigned long> tcp_peer_pid(const TcpEnd& from, const TcpEnd& to) {
  Winsock winsock;  // the address parser is Winsock's
  // The serving socket's row names the connection from its side: local `to`, remote `from`.
  if (const auto local = ipv4(to.address)) {
    const auto remote = ipv4(from.address);
    if (!remote) return std::nullopt;
    const auto table = tcp_table(AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (table.size() < sizeof(DWORD)) return std::nullopt;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      if (row.dwLocalAddr == local->s_addr && row_port(row.dwLocalPort) == to.port &&
          row.dwRemoteAddr == remote->s_addr && row_port(row.dwRemotePort) == from.port) {
        return row.dwOwningPid;
      }
    }
    return std::nullopt;
  }
  const auto local = ipv6(to.address);
  const auto remote = ipv6(from.address);
  if (!local || !remote) return std::nullopt;
  const auto table = tcp_table(AF_INET6, TCP_TABLE_OWNER_PID_CONNECTIONS);
  if (table.size() < sizeof(DWORD)) return std::nullopt;
  const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
    if (std::memcmp(row.ucLocalAddr, &*local, 16) == 0 && row_port(row.dwLocalPort) == to.port &&
        std::memcmp(row.ucRemoteAddr, &*remote, 16) == 0 && row_port(row.dwRemotePort) == from.port) {
      return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

// Windows lists every socket with its process; wine lists the sockets but
// names no process (0, the idle process, which owns no socket). That is as
// good as an unreadable table, not a reason to name an owner.
SocketOwner owner_of_sockets(const std::vector<unsigned long>& pids) {
  bool named = false;
  for (unsigned long pid : pids) {
    if (pid == 0) continue;
    named = true;
    if (process_owner(pid) != SocketOwner::this_user) return SocketOwner::other_user;
  }
  return named ? SocketOwner::this_user : SocketOwner::unknown;
}

// A port may be held twice (127.0.0.1 beside a wildcard): every listener that
// could take the connection must be ours.
SocketOwner tcp_listener_owner(unsigned short port) { return owner_of_sockets(tcp_listener_pids(port)); }

SocketOwner tcp_peer_owner(const TcpEnd& from, const TcpEnd& to) {
  const auto pid = tcp_peer_pid(from, to);
  return owner_of_sockets(pid ? std::vector<unsigned long>{*pid} : std::vector<unsigned long>{});
}

}  // namespace lark::platform
