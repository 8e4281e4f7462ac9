#pragma once
// The side effects shared by several subsystems, each behind one interface so
// tests can put a fake in its place (fakes live in tests/fakes/). Every seam
// is a virtual interface; the real implementations are made by the make_*
// functions named beside each.
//
// Threads: the real implementations may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lark::platform {

/// What the shell runs in: its environment variables and the computer's host
/// name. Real one: make_process_environment().
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  /// Every variable name, in no particular order.
  virtual std::vector<std::string> names() const = 0;
  /// The system's host name; nothing when it has none.
  virtual std::optional<std::string> host_name() const = 0;
};

/// The process environment and gethostname. Without HOME, "HOME" reads the
/// password database's home folder, as the host's runtime does. On Windows
/// there is no host-name step: the environment is all there is.
std::unique_ptr<Environment> make_process_environment();

/// Bytes from a cryptographic random generator. Real one: make_system_random().
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  /// Fills all `size` bytes at `out`; false when it could not.
  virtual bool fill(unsigned char* out, std::size_t size) = 0;
};

/// The operating system's random generator (getrandom on Linux,
/// BCryptGenRandom on Windows).
std::unique_ptr<RandomSource> make_system_random();

/// What this platform calls a computer that gives no name of its own
/// ("Linux PC", "Windows PC").
std::string_view fallback_computer_name();

/// One HTTP answer: any status is an answer.
struct HttpAnswer {
  long status = 0;
  std::string reason;  // the status line's reason phrase, or the standard one
  std::string body;    // empty for get_to_file: the body went to the file
  std::optional<std::size_t> content_length;
  std::size_t received = 0;  // bytes of the body that arrived
};

/// One GET: what to ask for and the bounds of the whole transfer.
struct HttpGet {
  std::string url;
  std::string accept;
  /// The body may not pass this; a larger Content-Length fails before the body.
  std::size_t max_bytes = 0;
  /// For the whole transfer, redirects included; a stall ends it earlier.
  std::chrono::milliseconds deadline{60'000};
  /// When set, a transfer under way ends soon after this turns true.
  const std::atomic<bool>* cancel = nullptr;
};

/// HTTP GET for release files. Real one: update::make_release_http_client(),
/// which keeps every address and redirect on https.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// The answer with its body in memory. Fails only when no answer arrived
  /// (the failure says why), or the body would pass `max_bytes`.
  virtual Result<HttpAnswer> get(const HttpGet& request) = 0;
  /// The same, with the body written to `file` as it arrives. `file` exists
  /// already (the caller made it, private) and is overwritten from its start.
  /// A failed transfer may leave part of a body there; the caller removes it.
  virtual Result<HttpAnswer> get_to_file(const HttpGet& request, const std::filesystem::path& file) = 0;
};

}  // namespace lark::platform
