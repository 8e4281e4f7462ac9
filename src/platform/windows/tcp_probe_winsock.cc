// The loopback port probe with Winsock: a non-blocking connect and one select
// for the time-out. Real Windows retries a refused loopback connect for about
// two seconds, so a closed port there ends as a time-out; either way the
// answer is false.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/tcp_probe.h"

namespace lark::platform {
namespace {

bool winsock_ready() {
  static std::once_flag once;
  static bool ready = false;
  // Started once for the life of the process; nothing else here ends it.
  std::call_once(once, [] {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

}  // namespace

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout) {
  if (!winsock_ready()) return false;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  bool connected = false;
  if (ioctlsocket(s, FIONBIO, &non_blocking) == 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      connected = true;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      const long long ms = timeout.count() < 0 ? 0 : timeout.count();
      timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
      // Winsock reports a failed connect in the exception set, not as writable.
      if (::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable)) {
        int err = 0;
        int len = sizeof err;
        connected = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
      }
    }
  }
  closesocket(s);
  return connected;
}

}  // namespace lark::platform
