// The real clock and port probe, the same on every system; the disk is in
// real_seams_linux.cc and real_seams_win32.cc.

#include "localhost/real_seams.h"

#include <thread>

#include "localhost/port_hygiene.h"
#include "platform/socket_owner.h"

namespace lark::localhost {

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

class TcpProbe final : public PortProbe {
 public:
  bool port_in_use(std::uint16_t port) override { return tcp_port_in_use(port); }
  bool held_by_other_user(std::uint16_t port) override {
    return platform::tcp_listener_owner(port) == platform::SocketOwner::other_user;
  }
};

}  // namespace

std::unique_ptr<Clock> make_steady_clock() { return std::make_unique<SteadyClock>(); }
std::unique_ptr<PortProbe> make_tcp_probe() { return std::make_unique<TcpProbe>(); }

}  // namespace lark::localhost
