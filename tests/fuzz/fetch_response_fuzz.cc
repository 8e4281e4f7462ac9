// A host's answer to the page's HTTP request, read as the fetch facility
// reads it (the same parser and body limit), then turned into the reply the
// page gets: always valid JSON, whatever bytes the host sent, and a redirect
// never leads outside the scope.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <string>

#include "fuzz.h"
#include "shell/facilities/http_fetch.h"
#include "shell/facilities/loopback_url.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As the facility reads: the header alone first, a claimed length over the
  // limit refused there, then the rest.
  constexpr std::uint64_t kLimit = 1 << 20;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kLimit);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (!ec && used < size && !parser.is_header_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (n == 0) break;
    used += n;
  }
  if (ec == http::error::need_more) ec = {};
  if (ec || !parser.is_header_done()) return 0;
  if (!parser.is_done()) {
    if (const auto claimed = parser.content_length(); claimed && *claimed > kLimit) return 0;
    parser.eager(true);
    if (used < size) used += parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (!ec && !parser.is_done()) parser.put_eof(ec);
    if (ec) return 0;
  }

  const auto& res = parser.get();
  lark::facilities::FetchResponse r;
  r.status = static_cast<long>(res.result_int());
  r.status_text = std::string(res.reason());
  r.url = "http://127.0.0.1:7421/v1/rpc";
  for (const auto& field : res) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    r.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  r.body = res.body();

  const std::string reply = lark::facilities::fetch_response_json(r).dump();
  const auto back = lark::Json::parse(reply, nullptr, false);
  FUZZ_CHECK(!back.is_discarded());
  if (lark::fuzz::well_formed_utf8(r.body)) FUZZ_CHECK(back["body"] == r.body);

  static const auto base = *lark::facilities::parse_loopback_url(r.url, "http");
  for (const auto& [name, value] : r.headers) {
    if (name != "location") continue;
    if (const auto next = lark::facilities::resolve_loopback_url(base, value)) {
      FUZZ_CHECK(next->host == "127.0.0.1" || next->host == "localhost");
      FUZZ_CHECK(next->scheme == "http");
    }
  }
  return 0;
}
