/*
 * Runs the document's WebSocket connections on one I/O thread owned by WebSocketHub::Impl. connect
 * checks the address and headers on the caller's thread, then posts resolve, connect, owner check
 * and handshake to the I/O thread, where the session gets an id and enters the map. send and close
 * also post their work there, so the map, the ids and each outbox are touched by that thread only.
 * Each session has a read loop that turns text frames into events and a write chain that sends its
 * outbox one message at a time, then closes once the queue is empty if a close was asked for.
 */
#include "shell/facilities/websocket.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <map>
#include <thread>

#include "shell/facilities/loopback_url.h"
#include "shell/facilities/peer_check.h"

namespace lark::facilities {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

}  // namespace

Result<WsTarget> parse_ws_url(const std::string& url) {
  auto u = parse_loopback_url(url, "ws");
  if (!u) return fail(kWsOutOfScope);
  WsTarget t;
  t.host = u->host;
  t.port = u->port_or_default();
  t.target = u->target;
  return t;
}

struct WebSocketHub::Impl {
  // Each pending handler holds a shared_ptr to the session, which keeps it alive before it enters
  // the map and after it leaves; id stays 0 until the handshake succeeds.
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(net::io_context& ioc) : ws(ioc) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::deque<std::pair<std::string, std::function<void(Result<void>)>>> outbox;
    // writing allows one async_write at a time; close_pending holds the close back until the
    // outbox is empty; closed_by_client silences the events the read loop would send afterwards.
    bool writing = false;
    bool close_pending = false;
    bool closed_by_client = false;
    long long id = 0;
  };

  // thread is declared last, so it starts only once ioc, guard and the map exist; the work guard
  // keeps run() from returning while no connection is open.
  explicit Impl(EmitFn e) : emit(std::move(e)), guard(net::make_work_guard(ioc)), thread([this] { ioc.run(); }) {}
  ~Impl() {
    guard.reset();
    ioc.stop();
    thread.join();
    // The map is cleared only after the I/O thread has joined, so no handler is still running when
    // it is cleared.
    sessions.clear();
  }

  void emit_event(Json payload) {
    try {
      emit("ws:message", payload);
    } catch (...) {
      // The document may be gone; the connection's own state stays sound.
    }
  }

  void read(std::shared_ptr<Session> s) {
    s->ws.async_read(s->buffer, [this, s](beast::error_code ec, std::size_t) {
      if (ec) {
        // Any read error ends the session; if the document closed the connection itself, no event
        // is emitted.
        sessions.erase(s->id);
        if (s->closed_by_client) return;
        if (ec == websocket::error::closed) {
          const auto& reason = s->ws.reason();
          emit_event(Json{{"id", s->id}, {"kind", "close"}, {"code", reason.code}, {"reason", std::string(reason.reason.c_str())}});
        } else {
          emit_event(Json{{"id", s->id}, {"kind", "error"}, {"message", "The connection to the host was lost: " + ec.message() + "."}});
        }
        return;
      }
      // Binary messages are read and discarded; only text reaches the document.
      if (s->ws.got_text()) {
        emit_event(Json{{"id", s->id}, {"kind", "text"}, {"data", beast::buffers_to_string(s->buffer.data())}});
      }
      s->buffer.consume(s->buffer.size());
      read(s);
    });
  }

  void write_next(std::shared_ptr<Session> s) {
    if (s->writing) return;
    if (s->outbox.empty()) {
      if (s->close_pending) start_close(s);
      return;
    }
    s->writing = true;
    s->ws.text(true);
    s->ws.async_write(net::buffer(s->outbox.front().first), [this, s](beast::error_code ec, std::size_t) {
      s->writing = false;
      // Each queued message gets its own done, even after a failed write, and the chain goes on
      // with the next one.
      auto done = std::move(s->outbox.front().second);
      s->outbox.pop_front();
      if (done) {
        if (ec) done(fail("Couldn't send to the host: " + ec.message() + "."));
        else done({});
      }
      write_next(s);
    });
  }

  void start_close(std::shared_ptr<Session> s) {
    // Cleared first, so the close is started only once.
    s->close_pending = false;
    s->ws.async_close(websocket::close_reason(websocket::close_code::normal, "Disconnected by client"),
                      [s](beast::error_code) {});
  }

  EmitFn emit;
  net::io_context ioc;
  net::executor_work_guard<net::io_context::executor_type> guard;
  std::map<long long, std::shared_ptr<Session>> sessions;  // I/O thread only
  long long next_id = 1;
  std::thread thread;
};

WebSocketHub::WebSocketHub(EmitFn emit) : impl_(std::make_unique<Impl>(std::move(emit))) {}
WebSocketHub::~WebSocketHub() = default;

void WebSocketHub::connect(const std::string& url, HeaderList headers, std::function<void(Result<long long>)> done) {
  auto target = parse_ws_url(url);
  // This refusal, like the header refusal below, calls done at once on the calling thread rather
  // than on the I/O thread.
  if (!target) {
    done(fail(target.error()));
    return;
  }
  for (const auto& [name, value] : headers) {
    if (!valid_header(name, value)) {
      done(fail("This connection can't be opened: a header name or value is not allowed."));
      return;
    }
  }
  Impl* impl = impl_.get();
  net::post(impl->ioc, [impl, t = std::move(target).value(), headers = std::move(headers), done = std::move(done)]() mutable {
    auto s = std::make_shared<Impl::Session>(impl->ioc);
    auto resolver = std::make_shared<tcp::resolver>(impl->ioc);
    // Failures before the handshake are reported through done only; no event is emitted.
    auto failed = [done](const std::string& what, beast::error_code ec) {
      done(fail("Couldn't connect to the host: " + what + ": " + ec.message() + "."));
    };
    resolver->async_resolve(t.host, t.port, [impl, s, resolver, t, headers, done, failed](beast::error_code ec, tcp::resolver::results_type results) {
      if (ec) return failed("the address could not be resolved", ec);
      auto& layer = beast::get_lowest_layer(s->ws);
      // The 10-second limit covers both connect and handshake; it is lifted once the handshake
      // succeeds.
      layer.expires_after(std::chrono::seconds(10));
      layer.async_connect(results, [impl, s, t, headers, done, failed](beast::error_code ec, tcp::endpoint ep) {
        if (ec) return failed("the connection was refused", ec);
        // The socket closes with the session when this returns.
        if (auto refusal = foreign_listener(beast::get_lowest_layer(s->ws).socket())) return done(fail(*refusal));
        // The document's headers are added only after the owner check, so they never reach another
        // user's listener.
        s->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
          for (const auto& [name, value] : headers) req.set(name, value);
        }));
        // The Host value carries the port actually connected, so an address without a port still
        // sends "host:80".
        std::string host = t.host + ":" + std::to_string(ep.port());
        s->ws.async_handshake(host, t.target, [impl, s, done, failed](beast::error_code ec) {
          if (ec) return failed("the handshake failed", ec);
          beast::get_lowest_layer(s->ws).expires_never();
          s->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
          s->id = impl->next_id++;
          impl->sessions[s->id] = s;
          // done runs before the first read starts, so the document has the id before any message
          // event for it.
          done(s->id);
          impl->read(s);
        });
      });
    });
  });
}

void WebSocketHub::send(long long id, std::string data, std::function<void(Result<void>)> done) {
  Impl* impl = impl_.get();
  net::post(impl->ioc, [impl, id, data = std::move(data), done = std::move(done)]() mutable {
    // Unknown ids and connections the document already closed fail instead of queuing.
    auto it = impl->sessions.find(id);
    if (it == impl->sessions.end() || it->second->closed_by_client) {
      done(fail("This connection to the host is closed."));
      return;
    }
    it->second->outbox.emplace_back(std::move(data), std::move(done));
    impl->write_next(it->second);
  });
}

void WebSocketHub::close(long long id, std::function<void(Result<void>)> done) {
  Impl* impl = impl_.get();
  net::post(impl->ioc, [impl, id]() {
    auto it = impl->sessions.find(id);
    if (it == impl->sessions.end() || it->second->closed_by_client) return;
    auto s = it->second;
    s->closed_by_client = true;
    s->close_pending = true;
    // With no write in flight the close starts now; otherwise write_next starts it once the outbox
    // drains.
    impl->write_next(s);
  });
  // done runs at once on the calling thread, before the posted close has run, and even for an
  // unknown id, which is then ignored.
  done({});
}

void WebSocketHub::close_all() {
  Impl* impl = impl_.get();
  net::post(impl->ioc, [impl]() {
    for (auto& [id, s] : impl->sessions) {
      if (s->closed_by_client) continue;
      s->closed_by_client = true;
      s->close_pending = true;
      impl->write_next(s);
    }
  });
}

}  // namespace lark::facilities
