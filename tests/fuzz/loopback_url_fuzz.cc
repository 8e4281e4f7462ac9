// Addresses the page asks the shell to fetch or open a socket to, and the
// Location of a redirect. Input: the address, then a redirect reference
// (parts cut at "\n---\n"). Whatever passes is inside the scope and in normal
// form: a loopback host, a port from 1 to 65535, a target with no dot
// segments, printable ASCII only, and it reads back as itself.
#include <string>

#include "fuzz.h"
#include "shell/facilities/http_fetch.h"
#include "shell/facilities/loopback_url.h"
#include "shell/facilities/websocket.h"

namespace {

using lark::facilities::LoopbackUrl;

void check_in_scope(const LoopbackUrl& u, std::string_view scheme) {
  FUZZ_CHECK(u.scheme == scheme);
  FUZZ_CHECK(u.host == "127.0.0.1" || u.host == "localhost");
  if (!u.port.empty()) {
    FUZZ_CHECK(u.port.size() <= 5 && u.port[0] != '0');
    const long port = std::stol(u.port);
    FUZZ_CHECK(port >= 1 && port <= 65535);
  }
  FUZZ_CHECK(!u.target.empty() && u.target[0] == '/');
  FUZZ_CHECK(u.target.find('#') == std::string::npos);
  for (unsigned char c : u.target) FUZZ_CHECK(c > 0x20 && c < 0x7F);
  const std::string_view path = std::string_view(u.target).substr(0, u.target.find('?'));
  FUZZ_CHECK(path.find("/../") == std::string_view::npos && !path.ends_with("/.."));
  FUZZ_CHECK(path.find("/./") == std::string_view::npos && !path.ends_with("/."));
  const auto again = lark::facilities::parse_loopback_url(u.str(), scheme);
  FUZZ_CHECK(again && again->str() == u.str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = lark::fuzz::parts(lark::fuzz::as_text(data, size), 2);
  const std::string text(in[0]);

  for (std::string_view scheme : {"http", "ws"}) {
    if (const auto u = lark::facilities::parse_loopback_url(text, scheme)) {
      check_in_scope(*u, scheme);
      if (const auto next = lark::facilities::resolve_loopback_url(*u, in[1])) check_in_scope(*next, scheme);
    }
  }
  const auto scoped = lark::facilities::check_fetch_scope(text);
  FUZZ_CHECK(scoped.ok() == lark::facilities::parse_loopback_url(text, "http").has_value());
  if (const auto ws = lark::facilities::parse_ws_url(text)) {
    FUZZ_CHECK(ws.value().host == "127.0.0.1" || ws.value().host == "localhost");
    FUZZ_CHECK(!ws.value().port.empty());
  }

  // Redirects from a fixed base reach only the same scope.
  static const LoopbackUrl base = *lark::facilities::parse_loopback_url("http://127.0.0.1:7421/v1/rpc?x=1", "http");
  if (const auto next = lark::facilities::resolve_loopback_url(base, text)) check_in_scope(*next, "http");
  return 0;
}
