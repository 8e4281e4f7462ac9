/*
 * Checks that the program serving a loopback TCP connection runs as this user, and gives a refusal
 * naming the port otherwise.
 */
#include "shell/facilities/peer_check.h"

#include <chrono>
#include <thread>

#include "platform/socket_owner.h"

namespace lark::facilities {

std::string foreign_listener_message(unsigned short port) {
  return "Lark didn't send this to port " + std::to_string(port) +
         " on this computer: a program of another user is listening there, not your Lark host.";
}

std::optional<std::string> foreign_listener(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  const auto local = socket.local_endpoint(ec);
  // Without both endpoints no lookup is possible, so the refusal names port 0.
  if (ec) return foreign_listener_message(0);
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return foreign_listener_message(0);
  const platform::TcpEnd from{local.address().to_string(), local.port()};
  const platform::TcpEnd to{remote.address().to_string(), remote.port()};
  // The serving socket is listed once the connection is made; a moment's
  // grace covers a table read that races with it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto owner = platform::tcp_peer_owner(from, to);
    if (owner == platform::SocketOwner::this_user) return std::nullopt;
    if (owner == platform::SocketOwner::other_user) break;
    // Up to three lookups, each followed by 5 ms of waiting if it decided nothing; an owner still
    // unknown after the last one is refused like another user's.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return foreign_listener_message(remote.port());
}

}  // namespace lark::facilities
