#pragma once
// An https release host on 127.0.0.1 for the update tests: a throw-away
// certificate authority (written to a PEM file the client is told to trust)
// signs the server's certificate for 127.0.0.1, and every request gets the
// same answer (a redirect or a body).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <span>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace lark::update::testing {

class TlsServer {
 public:
  /// Answers every request with `status`, a Location header when `location`
  /// is set, and `body`. The authority's certificate is written to `ca_file`.
  TlsServer(std::filesystem::path ca_file, int status, std::string location, std::string body)
      : ca_file_(std::move(ca_file)), status_(status), location_(std::move(location)), body_(std::move(body)) {
    ca_key_ = EVP_EC_gen("P-256");
    server_key_ = EVP_EC_gen("P-256");
    // With a null issuer and its own key as signer, certificate() gives the authority its own
    // subject as issuer name and self-signs it.
    ca_ = certificate(ca_key_, nullptr, ca_key_, "Lark test authority", true);
    X509* leaf = certificate(server_key_, ca_, ca_key_, "127.0.0.1", false);
    if (FILE* out = std::fopen(ca_file_.c_str(), "w")) {
      PEM_write_X509(out, ca_);
      std::fclose(out);
    }
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, leaf) != 1 || SSL_CTX_use_PrivateKey(ctx_, server_key_) != 1) {
      throw std::runtime_error("the test server's TLS set-up failed");
    }
    // SSL_CTX_use_certificate keeps its own reference, so this local one can be released.
    X509_free(leaf);

    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so the kernel chooses a free port; getsockname reads it back
    // for url().
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts last because serve() reads fd_ and ctx_, which must already be set.
    thread_ = std::thread([this] { serve(); });
  }

  ~TlsServer() {
    stopping_ = true;
    // Shutting the listening socket makes a blocked accept4 fail, so serve() loops, sees stopping_
    // and returns; the join must precede freeing ctx_.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    SSL_CTX_free(ctx_);
    X509_free(ca_);
    EVP_PKEY_free(ca_key_);
    EVP_PKEY_free(server_key_);
    std::filesystem::remove(ca_file_);
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }

 private:
  static X509* certificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* name, bool authority) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), authority ? 1 : 2);
    // Valid from an hour ago to a day ahead, so a certificate made now is already accepted.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(issuer != nullptr ? issuer : cert));
    X509V3_CTX ctx;
    // Naming the issuer here lets authorityKeyIdentifier "keyid" copy the authority's
    // subjectKeyIdentifier.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    const char* const authority_ext[][2] = {{"basicConstraints", "critical,CA:TRUE"},
                                            {"keyUsage", "critical,keyCertSign,cRLSign"},
                                            {"subjectKeyIdentifier", "hash"}};
    const char* const leaf_ext[][2] = {{"basicConstraints", "CA:FALSE"},
                                       {"subjectAltName", "IP:127.0.0.1"},
                                       {"extendedKeyUsage", "serverAuth"},
                                       {"authorityKeyIdentifier", "keyid"}};
    for (const auto& [ext_name, value] : authority ? std::span<const char* const[2]>(authority_ext) : std::span<const char* const[2]>(leaf_ext)) {
      X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, ext_name, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, issuer_key, EVP_sha256());
    return cert;
  }

  void serve() {
    while (!stopping_) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Failed accepts, including the one caused by shutdown, go back to the stopping_ check.
      if (client < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) {
        // This counts completed TLS handshakes; a client that rejects the authority is never
        // counted.
        ++requests_;
        std::string request;
        char buffer[4096];
        // Reads until the blank line ending the headers or until the peer stops sending; the
        // request itself is never parsed.
        while (request.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, static_cast<size_t>(n));
        }
        // Content-Length is taken from body_, e.g. a body of "abc" gives "Content-Length: 3".
        std::string response = "HTTP/1.1 " + std::to_string(status_) + " Answer\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\n";
        if (!location_.empty()) response += "Location: " + location_ + "\r\n";
        response += "Connection: close\r\n\r\n" + body_;
        SSL_write(ssl, response.data(), static_cast<int>(response.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      close(client);
    }
  }

  std::filesystem::path ca_file_;
  int status_;
  std::string location_, body_;
  EVP_PKEY* ca_key_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* ca_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  unsigned short port_ = 0;
  // Atomic because the test thread sets stopping_ and reads requests_ while serve() runs.
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace lark::update::testing
