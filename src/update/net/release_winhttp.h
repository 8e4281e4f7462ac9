#pragma once
// The release client on Windows: the same rules as the libcurl client
// (release_http.h declares both), carried by WinHTTP. The transfer is split in
// two so each half can be tested on its own under wine:
//   - fetch() holds the rules: the address check before every hop, redirects
//     followed one at a time (their bodies never read), the size cap on the
//     announced length and on the bytes that arrive, the deadline of the whole
//     transfer, the stall limit, stopping, and the body streamed to a file;
//   - an Opener makes one request and hands back its head and its body in
//     pieces: make_winhttp_opener() is WinHTTP's, tests use a scripted one.
//
// Threads: any thread; one transfer per call.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/seams.h"
#include "update/transport.h"

namespace lark::update::winhttp {

using platform::HttpAnswer;
using platform::HttpGet;

/// How long a connection may take to open, and a body may pause.
inline constexpr std::chrono::seconds kConnectLimit{30};
inline constexpr std::chrono::seconds kStallLimit{60};
inline constexpr int kMaxRedirects = 5;

/// One request under way: its answer's head, then its body.
class Exchange {
 public:
  virtual ~Exchange() = default;
  long status = 0;
  std::string reason;  // as the server sent it ("" when none)
  std::optional<std::size_t> content_length;
  std::string location;  // the Location header as sent ("" when none)
  /// Up to `size` bytes of the body into `out`: how many (0 at its end), or
  /// why none came within `wait`.
  virtual Result<std::size_t> read(char* out, std::size_t size, std::chrono::milliseconds wait) = 0;
};

/// Makes one GET request and waits for its answer's head.
class Opener {
 public:
  virtual ~Opener() = default;
  /// `connect` bounds opening the connection, `wait` the whole head.
  virtual Result<std::unique_ptr<Exchange>> open(const std::string& url, const std::string& accept,
                                                 std::chrono::milliseconds connect, std::chrono::milliseconds wait) = 0;
};

/// WinHTTP's opener: the system's proxy settings and certificate store; no
/// redirect followed on its own. It makes any request it is given: the rules
/// are fetch()'s.
std::unique_ptr<Opener> make_winhttp_opener();

/// The absolute address `location` names, read against `base` (an absolute
/// address); "" when it names none.
std::string resolve_location(std::string_view base, std::string_view location);

/// One GET by the release rules through `opener`: the body into memory, or
/// into `file` (made by the caller; overwritten from its start).
Result<HttpAnswer> fetch(Opener& opener, const HttpGet& request, const TransportPolicy& policy,
                         const std::filesystem::path* file);

}  // namespace lark::update::winhttp
