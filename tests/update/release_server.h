#pragma once
// A release host on 127.0.0.1 for the update tests: serves fixed answers by
// path and counts the requests each path received. An answer may redirect,
// misstate its Content-Length or leave it out, trickle its body or never end
// it. Each connection is served on a thread of its own, so requests overlap as
// they would on a real server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lark::update::testing {

class ReleaseServer {
 public:
  struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    /// The Content-Length header's value: the body's size when unset, no
    /// header when empty (the body then ends with the connection).
    std::optional<std::string> content_length = std::nullopt;
    std::string location = "";  // a Location header when set
    /// A pause before each byte of the body (a trickle).
    std::chrono::milliseconds pause_per_byte{0};
    /// After the body, the same body again and again until the client leaves.
    bool endless = false;
  };

  ReleaseServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~ReleaseServer() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    std::vector<std::thread> clients;
    {
      std::lock_guard lock(mutex_);
      clients.swap(clients_);
    }
    for (auto& t : clients) t.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void set(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }

  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }

  std::string last_accept(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = accepts_.find(path);
    return it == accepts_.end() ? "" : it->second;
  }

 private:
  void serve() {
    while (!stopping_) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      clients_.emplace_back([this, client] { respond(client); });
    }
  }

  void respond(int client) {
    {
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      auto first_space = request.find(' ');
      auto second_space = request.find(' ', first_space + 1);
      std::string path = first_space == std::string::npos ? "" : request.substr(first_space + 1, second_space - first_space - 1);
      std::string accept;
      if (auto at = request.find("\r\nAccept: "); at != std::string::npos) {
        accept = request.substr(at + 10, request.find("\r\n", at + 2) - at - 10);
      }
      Answer answer{404, "Not Found", "missing"};
      {
        std::lock_guard lock(mutex_);
        counts_[path] += 1;
        accepts_[path] = accept;
        if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
      }
      std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
      const std::string length = answer.content_length.value_or(std::to_string(answer.body.size()));
      if (!length.empty()) head += "Content-Length: " + length + "\r\n";
      if (!answer.location.empty()) head += "Location: " + answer.location + "\r\n";
      head += "Connection: close\r\n\r\n";
      if (send_all(client, head)) {
        if (answer.endless) {
          while (!stopping_ && send_all(client, answer.body)) {
          }
        } else if (answer.pause_per_byte.count() == 0) {
          send_all(client, answer.body);
        } else {
          for (char c : answer.body) {
            std::this_thread::sleep_for(answer.pause_per_byte);
            if (stopping_ || !send_all(client, std::string(1, c))) break;
          }
        }
      }
      close(client);
    }
  }

  /// False once the client went away (no SIGPIPE: the test goes on).
  static bool send_all(int client, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
      ssize_t n = send(client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> clients_;  // guarded by mutex_
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::string> accepts_;
};

}  // namespace lark::update::testing
