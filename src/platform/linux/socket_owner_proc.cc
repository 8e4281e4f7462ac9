#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/socket_owner.h"

namespace lark::platform {
namespace {

// The kernel's spelling of an address and port in /proc/net/tcp{,6}: each
// 32-bit word of the address in host byte order as 8 hex digits, a colon and
// the port as 4 hex digits.
std::optional<std::string> proc_spelling(const TcpEnd& end) {
  unsigned char bytes[16];
  int words = 0;
  if (inet_pton(AF_INET, end.address.c_str(), bytes) == 1) {
    words = 1;
  } else if (inet_pton(AF_INET6, end.address.c_str(), bytes) == 1) {
    words = 4;
  } else {
    return std::nullopt;
  }
  std::string out;
  char buf[16];
  for (int w = 0; w < words; ++w) {
    unsigned value = 0;
    std::memcpy(&value, bytes + 4 * w, 4);  // as the kernel prints it: host order
    std::snprintf(buf, sizeof buf, "%08X", value);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, ":%04X", static_cast<unsigned>(end.port));
  return out + buf;
}

}  // namespace

namespace {

std::optional<unsigned> parse_uid(const std::string& uid) {
  // Decimal digits only ("-1" and "+1" are not user ids), within range: a
  // wrapped value could name another user, root among them.
  if (uid.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (char c : uid) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<unsigned>::max()) return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

// Calls `row` with the local end, remote end, state and owner column of each
// line of a /proc/net/tcp{,6} table until it answers true.
template <typename Row>
void each_tcp_row(std::string_view table, Row row) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, l, r, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> l >> r >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (row(l, r, state, uid)) return;
  }
}

std::string read_table(const char* path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<unsigned> owner_in_tcp_table(std::string_view table, const TcpEnd& local, const TcpEnd& remote) {
  const auto want_local = proc_spelling(local);
  const auto want_remote = proc_spelling(remote);
  if (!want_local || !want_remote) return std::nullopt;
  std::optional<unsigned> owner;
  each_tcp_row(table, [&](const std::string& l, const std::string& r, const std::string&, const std::string& uid) {
    if (l != *want_local || r != *want_remote) return false;
    owner = parse_uid(uid);
    return true;
  });
  return owner;
}

std::optional<unsigned> listener_owner_in_tcp_table(std::string_view table, const std::vector<TcpEnd>& locals) {
  std::vector<std::string> wanted;
  for (const auto& end : locals) {
    if (auto spelled = proc_spelling(end)) wanted.push_back(*spelled);
  }
  std::optional<unsigned> owner;
  each_tcp_row(table, [&](const std::string& l, const std::string&, const std::string& state, const std::string& uid) {
    if (state != "0A") return false;  // TCP_LISTEN
    if (std::find(wanted.begin(), wanted.end(), l) == wanted.end()) return false;
    owner = parse_uid(uid);
    return owner.has_value();
  });
  return owner;
}

namespace {

SocketOwner whose(std::optional<unsigned> uid) {
  if (!uid) return SocketOwner::unknown;
  return *uid == static_cast<unsigned>(::geteuid()) ? SocketOwner::this_user : SocketOwner::other_user;
}

}  // namespace

SocketOwner tcp_listener_owner(unsigned short port) {
  if (auto owner = listener_owner_in_tcp_table(read_table("/proc/net/tcp"), {{"127.0.0.1", port}, {"0.0.0.0", port}})) {
    return whose(owner);
  }
  return whose(listener_owner_in_tcp_table(read_table("/proc/net/tcp6"), {{"::ffff:127.0.0.1", port}, {"::", port}}));
}

SocketOwner tcp_peer_owner(const TcpEnd& from, const TcpEnd& to) {
  const bool v6 = to.address.find(':') != std::string::npos;
  const std::string table = read_table(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  // The serving socket's line names the connection from its side.
  return whose(owner_in_tcp_table(table, to, from));
}

}  // namespace lark::platform
