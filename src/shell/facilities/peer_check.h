#pragma once
// Before the document's request (which carries its credential) goes out over
// a connection to this computer, the program at the other end must run as
// this user: any user may listen on a loopback port first.

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>

namespace lark::facilities {

/// The refusal for a port served by another user's program.
std::string foreign_listener_message(unsigned short port);

/// Nothing when the socket serving `socket`'s connection belongs to this
/// user; otherwise the refusal (also when the owner cannot be found).
std::optional<std::string> foreign_listener(const boost::asio::ip::tcp::socket& socket);

}  // namespace lark::facilities
