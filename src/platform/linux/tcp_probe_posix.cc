// The loopback port probe with a non-blocking POSIX socket and poll.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tcp_probe.h"

namespace lark::platform {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

bool loopback_port_accepts(std::uint16_t port, milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = false;
  // On loopback, connect can succeed at once. Otherwise EINPROGRESS means the handshake is
  // pending, and any other error counts as not accepting.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    auto deadline = steady_clock::now() + timeout;
    for (;;) {
      // The remaining time is recomputed on each pass, so a poll interrupted after 150 of 200 ms
      // waits only 50 more. A deadline already past polls once with 0.
      auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      if (left < 0) left = 0;
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      // Writability only says the attempt finished; SO_ERROR tells success from refusal. A timeout
      // (n == 0) or a poll error leaves connected false.
      if (n == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
      break;
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace lark::platform
