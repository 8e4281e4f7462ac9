/*
 * Finds the Node.js program and the host script the local host is started from. Either one is
 * refused when platform::path_trust_problem, reading owners through the Seams file system, reports
 * a problem for the running user. Reads the host's secret key from the key store, or creates and
 * stores a new one. Lists the environment names that start with WEBKIT_INSPECTOR or WEBDRIVER,
 * searches for a free port, and builds the texts shown when starting fails or a port is taken.
 * Each function works only through its arguments and keeps no state between calls.
 */
#include "localhost/start_steps.h"

#include <array>

#include "localhost/host_files.h"
#include "platform/base64.h"
#include "platform/key_store.h"
#include "platform/path_trust.h"

namespace lark::localhost {

namespace fs = std::filesystem;

std::string start_failure_message(const std::string& system_error) {
  return "Couldn't start Lark on this computer (" + system_error +
         "). Try reinstalling Lark, or connect to an existing host below.";
}

std::string host_base_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

namespace {

// A program another user could have planted runs as the person, with the
// host's secret key in its environment: it is refused, and said so.
std::optional<std::string> untrusted(const Seams& seams, const fs::path& path) {
  // Owners are read through seams.fs, so a fake file system decides trust in the same way the disk
  // does.
  auto problem = platform::path_trust_problem(
      path, [&seams](const fs::path& p) { return seams.fs->owner(p); }, seams.user);
  if (!problem) return std::nullopt;
  return *problem + " Keep Lark in a folder only you can change, or connect to an existing host below.";
}

}  // namespace

// A Node program beside the executable is taken first. If it exists but is untrusted, this fails
// instead of falling back to PATH. After that, PATH entries are tried in order: the first absolute
// one holding the program wins, and an untrusted one ends the search with a failure.
Result<std::string> find_node(const Seams& seams) {
  if (seams.resource_dir) {
    const fs::path bundled = *seams.resource_dir / kBundledNode;
    if (seams.fs->exists(bundled)) {
      if (auto problem = untrusted(seams, bundled)) return fail(*problem);
      return path_utf8(bundled);
    }
  }
  const std::string path = seams.env->get("PATH").value_or("");
  // Using <= lets a trailing empty entry be visited: "/usr/bin:" yields "/usr/bin", then "", which
  // is skipped. An empty PATH yields one empty entry and reaches the failure below.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find(kPathListSeparator, at);
    if (end == std::string::npos) end = path.size();
    // Relative entries ("", ".", "bin") name the current directory's files.
    const fs::path dir = fs::path(path.substr(at, end - at));
    at = end + 1;
    if (!dir.is_absolute()) continue;
    const fs::path node = (dir / kBundledNode).lexically_normal();
    if (!seams.fs->exists(node)) continue;
    if (auto problem = untrusted(seams, node)) return fail(*problem);
    return path_utf8(node);
  }
  return fail(start_failure_message("Node.js was not found: it is neither beside Lark nor on the system"));
}

Result<fs::path> find_host_script(const Seams& seams) {
  if (!seams.resource_dir) return fail(start_failure_message("the folder of the Lark program is unknown"));
  const fs::path relative = fs::path("host") / "src" / "index.js";
  fs::path script = *seams.resource_dir / relative;
  const auto& tree = seams.build_tree;
  // The build tree's source folder is used only when the script is missing beside the executable
  // and the executable's folder is that build's shell folder.
  if (!seams.fs->exists(script) && tree &&
      seams.resource_dir->lexically_normal() == tree->shell_dir.lexically_normal()) {
    script = tree->source_dir / relative;
  }
  script = script.lexically_normal();
  if (!seams.fs->exists(script)) return fail(start_failure_message("its host program " + path_utf8(script) + " is missing"));
  if (auto problem = untrusted(seams, script)) return fail(*problem);
  return script;
}

std::optional<std::string> host_secret_key(platform::KeyStore* store, platform::RandomSource& random) {
  if (!store) return std::nullopt;
  const platform::KeyStoreEntry entry = platform::key_store_entry(kSecretKeyUser);
  auto existing = store->read(entry);
  // A failed read of the store gives no key and does not create one.
  if (!existing) return std::nullopt;
  // A stored key is returned as it is. Only an empty entry leads to generating one.
  if (existing.value()) return existing.value()->str();

  std::array<unsigned char, 32> bytes{};
  if (!random.fill(bytes.data(), bytes.size())) {
    // The random bytes are zeroed on every path, and the encoded key is wiped if storing it fails.
    platform::secure_zero(bytes.data(), bytes.size());
    return std::nullopt;
  }
  std::string key = platform::base64_encode(bytes);
  platform::secure_zero(bytes.data(), bytes.size());
  if (!store->write(entry, platform::SecretText(key))) {
    platform::secure_wipe(key);
    return std::nullopt;
  }
  return key;
}

std::vector<std::string> automation_variables(const platform::Environment& env) {
  std::vector<std::string> out;
  for (const auto& name : env.names()) {
    if (name.starts_with("WEBKIT_INSPECTOR") || name.starts_with("WEBDRIVER")) out.push_back(name);
  }
  return out;
}

std::string port_taken_message(std::uint16_t port) {
  return "Another program is using port " + std::to_string(port) +
         " on this computer, so Lark can't start its own host there.";
}

std::optional<std::uint16_t> find_free_port(std::uint16_t from, PortProbe& probe) {
  constexpr int kFirst = 1024, kLast = 65535;
  int candidate = from;
  for (int i = 0; i < kFreePortSearch; ++i) {
    // Steps upward and wraps above 65535 or below 1024 back to 1024. From 8080 it tries 8081, 8082
    // and on; from 65535 or 80 it starts at 1024. At most kFreePortSearch candidates are tried,
    // and `from` itself is passed over if the search wraps round to it.
    candidate = candidate >= kLast || candidate < kFirst ? kFirst : candidate + 1;
    const auto port = static_cast<std::uint16_t>(candidate);
    if (port != from && !probe.port_in_use(port)) return port;
  }
  return std::nullopt;
}

}  // namespace lark::localhost
