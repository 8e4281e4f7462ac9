#include "localhost/start_steps.h"

#include <array>

#include "localhost/host_files.h"
#include "platform/base64.h"
#include "platform/key_store.h"

namespace lark::localhost {

namespace fs = std::filesystem;

std::string start_failure_message(const std::string& system_error) {
  return "Couldn't start Lark on this computer (" + system_error +
         "). Try reinstalling Lark, or connect to an existing host below.";
}

std::string host_base_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

std::string find_node(const Seams& seams) {
  if (seams.resource_dir) {
    fs::path bundled = *seams.resource_dir / kBundledNode;
    if (seams.fs->exists(bundled)) return path_utf8(bundled);
  }
  return "node";
}

fs::path find_host_script(const Seams& seams) {
  std::vector<fs::path> candidates;
  if (seams.resource_dir) {
    candidates.push_back(*seams.resource_dir / "host" / "src" / "index.js");
    candidates.push_back((*seams.resource_dir / ".." / ".." / ".." / "host" / "src" / "index.js").lexically_normal());
  }
  candidates.push_back((seams.current_dir / ".." / ".." / "host" / "src" / "index.js").lexically_normal());
  candidates.push_back((seams.current_dir / ".." / "host" / "src" / "index.js").lexically_normal());
  for (const auto& c : candidates) {
    if (seams.fs->exists(c)) return c;
  }
  // A missing script shows up as a host that never opens its port.
  return seams.current_dir / "host" / "src" / "index.js";
}

std::optional<std::string> host_secret_key(platform::KeyStore* store, platform::RandomSource& random) {
  if (!store) return std::nullopt;
  const platform::KeyStoreEntry entry = platform::key_store_entry(kSecretKeyUser);
  auto existing = store->read(entry);
  if (!existing) return std::nullopt;
  if (existing.value()) return existing.value()->str();

  std::array<unsigned char, 32> bytes{};
  if (!random.fill(bytes.data(), bytes.size())) {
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
    candidate = candidate >= kLast || candidate < kFirst ? kFirst : candidate + 1;
    const auto port = static_cast<std::uint16_t>(candidate);
    if (port != from && !probe.port_in_use(port)) return port;
  }
  return std::nullopt;
}

}  // namespace lark::localhost
