/*
 * Carries out the document's http:fetch against loopback hosts only. fetch_request_from turns the
 * bridge arguments into a FetchRequest, and http_fetch checks its URL and headers and runs
 * exchange once per hop, following redirects only within the same origin. fetch_response_json then
 * shapes the final answer for the reply. Each exchange opens a fresh Boost.Beast connection, and
 * one deadline plus the page's stop token bound all hops together.
 */
#include "shell/facilities/http_fetch.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/bridge_args.h"
#include "platform/utf8.h"
#include "shell/facilities/loopback_url.h"
#include "shell/facilities/peer_check.h"

namespace lark::facilities {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// With the hop + 1 check in http_fetch, an answer that redirects on hop 19 fails, so at most 19
// redirects are followed.
constexpr int kMaxRedirects = 20;
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// A host's answer is read whole into the reply; past this it is refused
// rather than taking the shell's memory with it.
constexpr std::uint64_t kMaxBody = 256ull << 20;
// kMaxBody is 256 << 20 = 268435456 bytes; this text is the failure for a claimed or actual body
// past that size.
constexpr std::string_view kTooLarge = "The host's answer is too large to read.";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Headers the connection itself decides, as a browser's fetch does: the
// document's values for these are not sent.
bool managed_header(const std::string& lowered) {
  // Names are compared after lowering, so "Content-Length" and "CONTENT-LENGTH" are both dropped.
  static const char* const names[] = {"host", "content-length", "transfer-encoding", "connection", "expect",
                                      "accept-encoding", "keep-alive", "te", "upgrade", "trailer"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return lowered == n; });
}

// Ports compared as numbers: "80", "080" and none at all are one origin.
bool same_origin(const LoopbackUrl& a, const LoopbackUrl& b) {
  const auto number = [](const LoopbackUrl& u) {
    const std::string digits = u.port_or_default();
    const auto first = digits.find_first_not_of('0');
    // An empty or all-zero port becomes "0"; otherwise leading zeros are stripped, so "0080" and
    // "80" both give "80".
    return first == std::string::npos ? std::string("0") : digits.substr(first);
  };
  return a.scheme == b.scheme && a.host == b.host && number(a) == number(b);
}

struct Answer {
  long status = 0;
  std::string status_text;
  HeaderList headers;
  std::string body;
};

std::string reach_failure(const LoopbackUrl& url, const std::string& why) {
  return "Couldn't reach " + url.origin() + ": " + why + ".";
}

// One request and its answer over a fresh connection.
Result<Answer> exchange(const LoopbackUrl& url, const std::string& method, const HeaderList& headers, bool send_body,
                        const std::string& body, std::chrono::steady_clock::time_point deadline,
                        const std::stop_token& stop) {
  // A request picked up after page_gone ends here, without resolving or connecting.
  if (stop.stop_requested()) return fail(std::string(kPageGone));
  net::io_context ioc;
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  auto endpoints = resolver.resolve(url.host, url.port_or_default(), ec);
  if (ec) return fail(reach_failure(url, ec.message()));

  // If stop was already requested, the stop callback below runs at once. Posting the cancel into
  // ioc means the stream is only touched by the thread running ioc.
  beast::tcp_stream stream(ioc);
  // A stop from another thread cancels whatever step is under way; the
  // checks after each step catch one that came between two steps.
  std::stop_callback on_stop(stop, [&ioc, &stream] { net::post(ioc, [&stream] { stream.cancel(); }); });
  stream.expires_at(std::min(deadline, std::chrono::steady_clock::now() + kConnectTimeout));
  stream.async_connect(endpoints, [&ec](beast::error_code e, const tcp::endpoint&) { ec = e; });
  // run blocks until the connect handler has stored its error in ec, whether the connect finished,
  // expired or was cancelled.
  ioc.run();
  if (stop.stop_requested()) return fail(std::string(kPageGone));
  if (ec == beast::error::timeout) return fail(reach_failure(url, "the connection timed out"));
  if (ec) return fail(reach_failure(url, ec.message()));
  if (auto refusal = foreign_listener(stream.socket())) return fail(*refusal);
  // From here the request's own deadline bounds writing and reading.
  stream.expires_at(deadline);
  // run returns once it is out of work and leaves ioc stopped. restart is needed before each later
  // run, or run would return at once without doing the write or read.
  const auto run = [&ioc] {
    ioc.restart();
    ioc.run();
  };

  http::request<http::string_body> req;
  req.method_string(method);
  req.target(url.target);
  req.version(11);
  // Host comes from the URL. Managed headers, Host among them, are skipped below, so the
  // document's values cannot replace it.
  req.set(http::field::host, url.authority());
  bool has_content_type = false;
  for (const auto& [name, value] : headers) {
    const std::string lowered = lower(name);
    if (managed_header(lowered)) continue;
    if (lowered == "content-type") has_content_type = true;
    req.insert(name, value);
  }
  // Without a document Content-Type, a body goes out as text/plain;charset=UTF-8, and
  // prepare_payload sets Content-Length from the body.
  if (send_body) {
    if (!has_content_type) req.set(http::field::content_type, "text/plain;charset=UTF-8");
    req.body() = body;
    req.prepare_payload();
  }
  http::async_write(stream, req, [&ec](beast::error_code e, std::size_t) { ec = e; });
  run();
  if (stop.stop_requested()) return fail(std::string(kPageGone));
  if (ec == beast::error::timeout) return fail(reach_failure(url, "the host did not answer in time"));
  if (ec) return fail(reach_failure(url, ec.message()));

  beast::flat_buffer buffer;
  for (;;) {
    // Each answer gets a new parser, so the answer after an interim one is parsed fresh, while
    // buffer keeps any bytes already read past the previous one.
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    // For HEAD the parser expects no body, even when Content-Length is present.
    parser.skip(method == "HEAD");
    // The header first, and its length checked here: read whole, the parser
    // goes on from a header over the limit into the body and sets aside the
    // length the host claims.
    http::async_read_header(stream, buffer, parser, [&ec](beast::error_code e, std::size_t) { ec = e; });
    run();
    // After the header the parser is done when no body follows, as with HEAD or Content-Length: 0.
    // Otherwise a claimed Content-Length of 300000000 exceeds 268435456 and is refused before any
    // body is read.
    if (!ec && !parser.is_done()) {
      if (const auto claimed = parser.content_length(); claimed && *claimed > kMaxBody) {
        return fail(std::string(kTooLarge));
      }
      http::async_read(stream, buffer, parser, [&ec](beast::error_code e, std::size_t) { ec = e; });
      run();
    }
    if (stop.stop_requested()) return fail(std::string(kPageGone));
    if (ec == beast::error::timeout) return fail(reach_failure(url, "the host did not answer in time"));
    // body_limit catches a body that passes the limit while being read, such as a chunked one with
    // no claimed length.
    if (ec == http::error::body_limit) return fail(std::string(kTooLarge));
    if (ec) return fail(reach_failure(url, ec.message()));
    auto& res = parser.get();
    const unsigned status = res.result_int();
    // An interim answer (100 Continue, 103 Early Hints): the real one follows.
    if (status >= 100 && status < 200 && status != 101) continue;
    Answer a;
    a.status = static_cast<long>(status);
    a.status_text = std::string(res.reason());
    // Header names are lowered, so the location lookup in http_fetch finds "Location" in any case;
    // repeated headers stay as separate entries, in order.
    for (const auto& field : res) a.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
    a.body = std::move(res.body());
    return a;
  }
}

}  // namespace

bool valid_header(const std::string& name, const std::string& value) {
  if (!is_token(name)) return false;
  // The set is built with an explicit length of 3 so that it holds NUL; a plain literal would end
  // after "\r\n".
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// On success the result carries the URL as parse_loopback_url normalises it; any URL it rejects
// gives kOutOfScope.
Result<std::string> check_fetch_scope(const std::string& url) {
  auto u = parse_loopback_url(url, "http");
  if (!u) return fail(kOutOfScope);
  return u->str();
}

Result<FetchRequest> fetch_request_from(const Json& args) {
  constexpr const char* op = "http:fetch";
  FetchRequest r;
  auto url = text_arg(args, op, "url");
  if (!url) return fail(url.error());
  r.url = url.value();
  auto method = optional_text_arg(args, op, "method");
  if (!method) return fail(method.error());
  if (method.value()) {
    r.method = *method.value();
    // The method is upper-cased before the token check, so "post" is sent as "POST".
    for (char& c : r.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!is_token(r.method)) return fail(argument_failure(op, "method", "not an HTTP method"));
  }
  auto headers = pair_list_arg(args, op, "headers");
  if (!headers) return fail(headers.error());
  r.headers = std::move(headers).value();
  auto body = optional_text_arg(args, op, "body");
  if (!body) return fail(body.error());
  // An empty body string still counts as a body, so has_body tells "" apart from no body at all.
  if (body.value()) {
    r.has_body = true;
    r.body = std::move(*body.value());
  }
  return r;
}

Result<FetchResponse> http_fetch(const FetchRequest& request) {
  // The URL and every header are checked again here, before any connection is opened.
  auto url = parse_loopback_url(request.url, "http");
  if (!url) return fail(kOutOfScope);
  for (const auto& [name, value] : request.headers) {
    if (!valid_header(name, value)) return fail("This request can't be sent: a header name or value is not allowed.");
  }

  std::string method = request.method;
  bool send_body = request.has_body && method != "HEAD";
  const auto deadline = std::chrono::steady_clock::now() + request.deadline;
  for (int hop = 0;; ++hop) {
    auto got = exchange(*url, method, request.headers, send_body, request.body, deadline, request.stop);
    if (!got) return fail(got.error());
    Answer& answer = got.value();

    const long s = answer.status;
    // A redirect status without a Location header is returned as the answer itself.
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    auto location = std::find_if(answer.headers.begin(), answer.headers.end(), [](const auto& h) { return h.first == "location"; });
    if (redirect && location != answer.headers.end()) {
      if (hop + 1 >= kMaxRedirects) return fail("The host redirected this request too many times.");
      auto next = resolve_loopback_url(*url, location->second);
      if (!next) return fail(kOutOfScope);
      // The request carries the document's credentials for this host: another
      // loopback service of the same person must not receive them, nor the
      // body replayed on a 307/308. Same-origin hops keep everything.
      if (!same_origin(*next, *url)) {
        // For example, localhost:3000 redirecting to localhost:3001 fails here, while a redirect
        // to another path on localhost:3000 is followed with headers and body intact.
        return fail("The host redirected this request to " + next->origin() +
                    ", another address; Lark doesn't follow it there.");
      }
      url = std::move(next);
      // As browsers do: 303 always, and 301/302 after a POST, continue as GET.
      if ((s == 303 && method != "HEAD") || ((s == 301 || s == 302) && method == "POST")) {
        // A PUT answered with 303 continues as GET without its body; 307 and 308 keep method and
        // body, and a HEAD stays HEAD.
        method = "GET";
        send_body = false;
      }
      continue;
    }

    FetchResponse r;
    r.status = answer.status;
    r.status_text = std::move(answer.status_text);
    r.url = url->str();
    r.headers = std::move(answer.headers);
    r.body = std::move(answer.body);
    return r;
  }
}

// Every string, body included, passes through platform::repair_utf8 before it goes into the Json
// reply. Headers become [name, value] arrays in the order received.
Json fetch_response_json(const FetchResponse& r) {
  Json headers = Json::array();
  for (const auto& [name, value] : r.headers) {
    headers.push_back(Json::array({platform::repair_utf8(name), platform::repair_utf8(value)}));
  }
  return Json{{"status", r.status},
              {"statusText", platform::repair_utf8(r.status_text)},
              {"url", platform::repair_utf8(r.url)},
              {"headers", std::move(headers)},
              {"body", platform::repair_utf8(r.body)}};
}

}  // namespace lark::facilities
