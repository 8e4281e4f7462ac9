/*
 * Serves fixed raw HTTP responses on a loopback port picked by the system. The constructor binds,
 * listens and starts one accept thread. Each connection is read up to the end of its headers,
 * matched by request path against the answer map, answered and closed. The last request text is
 * kept under a mutex for tests to read. The destructor closes the listening socket, which makes
 * the blocked accept fail so the thread returns before it is joined.
 */
#pragma once
// A plain-http server on 127.0.0.1 for the Windows update tests: one fixed
// raw answer per path (404 for any other), each connection closed after its
// answer, served on a thread of its own.

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace lark::update::testing {

class RawServer {
 public:
  explicit RawServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zero-initialised address has port 0, so the system picks a free port; getsockname then
    // reads that port back.
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket_, 8);
    int length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    closesocket(socket_);
    thread_.join();
    WSACleanup();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return last_request_;
  }

 private:
  void serve() {
    for (;;) {
      SOCKET client = accept(socket_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string text;
      char buffer[4096];
      // Only the head is read. Reading stops at the blank line or when the peer closes, so any
      // request body is ignored.
      while (text.find("\r\n\r\n") == std::string::npos) {
        int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
      }
      // The path is the text between the first and second spaces of the request line; GET
      // /latest.json HTTP/1.1 gives /latest.json.
      const auto start = text.find(' ') + 1;
      const std::string path = text.substr(start, text.find(' ', start) - start);
      {
        std::lock_guard lock(mutex_);
        last_request_ = text;
      }
      auto it = answers_.find(path);
      // Answers are sent byte for byte, so each map value must be a whole response, with status
      // line and headers.
      const std::string answer = it == answers_.end() ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" : it->second;
      send(client, answer.data(), static_cast<int>(answer.size()), 0);
      // Shutting down the send side before closing marks the end of the response for clients that
      // read until close.
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  std::map<std::string, std::string> answers_;
  SOCKET socket_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string last_request_;
};

}  // namespace lark::update::testing
