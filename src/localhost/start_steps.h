#pragma once
// The steps of the host's start that need no process of their own: where node
// and the host script are, the secret key, the variables kept from the host,
// a free port and the messages a failed start shows. Free functions over the
// seams, so the supervisor's tests run them against fakes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "localhost/seams.h"
#include "platform/result.h"

namespace lark::localhost {

inline constexpr const char* kSecretKeyUser = "host:secret-key";
inline constexpr const char* kSecretKeyVariable = "LARK_SECRET_KEY";

/// "Couldn't start Lark on this computer ({error}). Try reinstalling Lark, or
/// connect to an existing host below."
std::string start_failure_message(const std::string& system_error);

/// "Another program is using port {port} on this computer, so Lark can't start
/// its own host there." The document offers to move the host when it sees it.
std::string port_taken_message(std::uint16_t port);

/// How many ports after the configured one a move tries.
inline constexpr int kFreePortSearch = 200;

/// The first port after `from` (wrapping within 1024..65535) that accepts no
/// connection, or nothing after kFreePortSearch tries.
std::optional<std::uint16_t> find_free_port(std::uint16_t from, PortProbe& probe);

/// "http://127.0.0.1:<port>/".
std::string host_base_url(std::uint16_t port);

/// The node program, only from where Lark's packaging puts it or the system
/// keeps it: resource_dir/kBundledNode when it exists, else the first node in
/// an absolute folder of PATH, as an absolute path. Never the current directory.
/// A node that another user could have put there (platform/path_trust.h) is
/// refused with the sentence that says which and why.
Result<std::string> find_node(const Seams& seams);

/// The host script: resource_dir/host/src/index.js (the bundle and the .deb),
/// or, for a shell run from the build tree it was built in, the source
/// folder's host/src/index.js. Never the current directory; refused like
/// find_node's when another user could have put it there.
Result<std::filesystem::path> find_host_script(const Seams& seams);

/// The host's secret key from the key store, created there once (32 random bytes,
/// standard base64 with padding) and never replaced. Nothing when the store cannot
/// read or keep it. The value is never logged.
std::optional<std::string> host_secret_key(platform::KeyStore* store, platform::RandomSource& random);

/// Variables the shell may have been given for test automation, which must never
/// reach the host (an inspector server address would open a second debug port).
std::vector<std::string> automation_variables(const platform::Environment& env);

}  // namespace lark::localhost
