/*
 * Runs a blocking HTTP and WebSocket test server on its own threads. One thread accepts
 * connections and starts a thread per connection; each connection thread reads requests with Beast
 * and records every one in Impl before answering it. It then either serves the fixed HTTP routes
 * or hands the socket to the WebSocket command loop. The getters read the recorded requests, the
 * accepted-connection count and the clients' close frames under the same mutex the connection
 * threads write with. The destructor stops accepting and then waits for every connection thread,
 * so it returns only after the clients have hung up.
 */
#include "local_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>

namespace lark::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct LocalServer::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread accept_thread;
  std::vector<std::thread> connection_threads;
  // Guards seen, closes and connection_threads, which the accept and connection threads write
  // while the test thread reads them.
  mutable std::mutex mutex;
  std::vector<SeenRequest> seen;
  std::vector<std::pair<int, std::string>> closes;
  std::atomic<int> connections{0};
  std::atomic<bool> stopping{false};

  void record(SeenRequest r) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(r));
  }

  static std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Decodes %XX only when two characters follow the percent sign, so "%2Fecho" becomes "/echo"
      // and a trailing "%4" is copied as it stands.
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  void serve_websocket(tcp::socket socket, http::request<http::string_body> req) {
    websocket::stream<tcp::socket> ws(std::move(socket));
    beast::error_code ec;
    ws.accept(req, ec);
    if (ec) return;
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer, ec);
      // A close frame from the client ends the read with closed; its code and reason are kept for
      // closes_received.
      if (ec == websocket::error::closed) {
        std::lock_guard lock(mutex);
        closes.emplace_back(ws.reason().code, std::string(ws.reason().reason.c_str()));
        return;
      }
      if (ec) return;
      std::string text = beast::buffers_to_string(buffer.data());
      std::istringstream in(text);
      std::string verb;
      in >> verb;
      if (verb == "burst") {
        int n = 0, size = 0;
        in >> n >> size;
        ws.text(true);
        for (int i = 0; i < n && !ec; ++i) {
          std::string m = std::to_string(i) + ":";
          // Each message is its index and a colon, padded with 'x' up to size bytes: "burst 2 4"
          // sends "0:xx" then "1:xx", and a size below the prefix length sends the bare prefix.
          if (static_cast<int>(m.size()) < size) m.append(size - m.size(), 'x');
          ws.write(net::buffer(m), ec);
        }
      } else if (verb == "close") {
        int code = 1000;
        in >> code;
        std::string reason;
        std::getline(in, reason);
        // getline keeps the space that followed the code, so one leading space is dropped from the
        // reason.
        if (!reason.empty() && reason[0] == ' ') reason.erase(0, 1);
        ws.close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), ec);
        // Drain until the client answers the close.
        beast::flat_buffer rest;
        while (!ec) ws.read(rest, ec);
        return;
      } else if (verb == "binary") {
        ws.binary(true);
        ws.write(net::buffer(std::string("\x01\x02", 2)), ec);
        // Switches back so that later writes on this stream go out as text frames.
        ws.text(true);
      } else {
        ws.text(true);
        ws.write(net::buffer(text), ec);
      }
      if (ec) return;
    }
  }

  void serve(tcp::socket socket) {
    // The buffer lives across requests because one read may take in bytes of the next request on a
    // keep-alive connection.
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) return;
      SeenRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = req.body();
      r.websocket = websocket::is_upgrade(req);
      // Recorded before any answer or upgrade, so requests that get a 404 or open a WebSocket
      // still show up in seen.
      record(r);
      if (r.websocket) return serve_websocket(std::move(socket), std::move(req));

      http::response<http::string_body> res{http::status::ok, req.version()};
      res.keep_alive(req.keep_alive());
      const std::string target = r.target;
      if (target.rfind("/echo", 0) == 0) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [k, v] : r.headers) headers[k] = v;
        res.set(http::field::content_type, "application/json");
        res.body() = nlohmann::json{{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}}.dump();
      } else if (target.rfind("/status/", 0) == 0) {
        // Eight characters is the length of "/status/", so "/status/418" answers 418.
        res.result(static_cast<unsigned>(std::stoi(target.substr(8))));
        res.reason("Custom Reason");
        res.body() = "status body";
      } else if (target.rfind("/redirect?to=", 0) == 0) {
        res.result(http::status::found);
        // Thirteen characters is the length of "/redirect?to=", so "/redirect?to=%2Fecho" sends
        // Location "/echo".
        res.set(http::field::location, percent_decode(target.substr(13)));
      } else if (target == "/see-other") {
        res.result(http::status::see_other);
        res.set(http::field::location, "/echo");
      } else if (target == "/bytes") {
        res.body() = std::string("ok\xff\xfe!", 5);
      } else {
        res.result(http::status::not_found);
      }
      res.prepare_payload();
      http::write(socket, res, ec);
      // The loop ends when the write fails or the request asked not to keep the connection open.
      if (ec || !res.keep_alive()) return;
    }
  }
};

LocalServer::LocalServer(const std::string& address) : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free port, which port() later reads back from the acceptor.
  tcp::endpoint ep(net::ip::make_address(address), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  Impl* impl = impl_.get();
  impl_->accept_thread = std::thread([impl] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(impl->ioc);
      impl->acceptor.accept(socket, ec);
      // stopping is checked after accept returns, so the destructor's own wake-up connection is
      // neither counted nor served.
      if (ec || impl->stopping) return;
      ++impl->connections;
      std::lock_guard lock(impl->mutex);
      // Each accepted socket is moved into a thread of its own that runs serve on it.
      impl->connection_threads.emplace_back([impl, s = std::move(socket)]() mutable { impl->serve(std::move(s)); });
    }
  });
}

LocalServer::~LocalServer() {
  impl_->stopping = true;
  // Wake the blocking accept with one last connection of our own.
  {
    beast::error_code ec;
    tcp::socket poke(impl_->ioc);
    poke.connect(impl_->acceptor.local_endpoint(), ec);
  }
  impl_->accept_thread.join();
  // Each join waits for its serve call to return, which happens only once that client closes the
  // connection or an I/O error occurs.
  for (auto& t : impl_->connection_threads) t.join();
}

unsigned short LocalServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<SeenRequest> LocalServer::seen() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

int LocalServer::connections() const { return impl_->connections; }

std::vector<std::pair<int, std::string>> LocalServer::closes_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closes;
}

}  // namespace lark::testing
