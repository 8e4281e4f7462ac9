// The listener tables the shell reads before it ends or trusts a process:
// netstat and tasklist output (Windows), /proc/net/tcp (Linux), and the owner
// column of a connection. Input: netstat text, tasklist text, then a
// /proc/net/tcp text (parts cut at "\n---\n"); the port is 7421 throughout.
// A process or socket number taken from a table is a decimal number that
// appears in it; an owner is the decimal user id the table shows.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fuzz.h"
#include "localhost/port_hygiene.h"
#include "platform/socket_owner.h"

namespace {

bool decimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The white-space separated tokens of `text`, as a stream reads them.
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool has_token(std::string_view text, std::string_view token) {
  for (auto t : tokens(text)) {
    if (t == token) return true;
  }
  return false;
}

// True when a white-space separated token of `text` is the decimal number
// `value`, leading zeros allowed.
bool has_number(std::string_view text, unsigned value) {
  const std::string want = std::to_string(value);
  for (auto token : tokens(text)) {
    if (!decimal(token)) continue;
    while (token.size() > 1 && token[0] == '0') token.remove_prefix(1);
    if (token == want) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = lark::fuzz::parts(lark::fuzz::as_text(data, size), 3);
  constexpr std::uint16_t kPort = 7421;

  for (const auto& pid : lark::localhost::parse_netstat_listeners(in[0], kPort)) {
    FUZZ_CHECK(decimal(pid));
    FUZZ_CHECK(in[0].find(pid) != std::string_view::npos);
  }
  const bool node = lark::localhost::tasklist_shows_node(in[1]);
  if (in[1].find("node.exe") != std::string_view::npos) FUZZ_CHECK(node);

  for (const auto& inode : lark::localhost::parse_proc_net_tcp(in[2], kPort)) {
    FUZZ_CHECK(decimal(inode));
    FUZZ_CHECK(has_token(in[2], inode));
  }
  using lark::platform::TcpEnd;
  for (const auto& [local, remote] : {std::pair{TcpEnd{"127.0.0.1", kPort}, TcpEnd{"127.0.0.1", 50000}},
                                      std::pair{TcpEnd{"::1", kPort}, TcpEnd{"::1", 50000}}}) {
    if (const auto owner = lark::platform::owner_in_tcp_table(in[2], local, remote)) {
      FUZZ_CHECK(has_number(in[2], *owner));
    }
  }
  return 0;
}
