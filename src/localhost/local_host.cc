#include "localhost/local_host.h"

#include <unistd.h>

#include <exception>

#include "localhost/port_hygiene.h"
#include "localhost/real_seams.h"
#include "localhost/supervisor.h"
#include "platform/key_store.h"

namespace lark::localhost {

namespace fs = std::filesystem;

namespace {

// The host secret key's entry in the platform key store, under this
// application's identifier.
class KeyStoreSecrets final : public SecretStore {
 public:
  explicit KeyStoreSecrets(std::unique_ptr<platform::KeyStore> store) : store_(std::move(store)) {}

  Result<std::optional<std::string>> read(const std::string& user) override {
    auto r = store_->read(platform::key_store_entry(user));
    if (!r) return fail(r.error());
    if (!r.value()) return std::optional<std::string>();
    return std::optional<std::string>(r.value()->str());
  }

  Result<void> write(const std::string& user, const std::string& secret) override {
    return store_->write(platform::key_store_entry(user), platform::SecretText(secret));
  }

 private:
  std::unique_ptr<platform::KeyStore> store_;
};

std::optional<fs::path> resource_dir(const ShellState& state) {
  std::error_code ec;
  fs::path exe = state.executable;
  if (exe.empty()) exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

Result<LocalHostInfo> ensure_local_host(ShellState& state) {
  try {
    auto env = make_process_environment();
    auto disk = make_disk_file_system();
    auto clock = make_steady_clock();
    auto probe = make_tcp_probe();
    auto random = make_system_random();
    auto store = platform::make_key_store();
    std::unique_ptr<SecretStore> secrets;
    if (store) secrets = std::make_unique<KeyStoreSecrets>(std::move(store));
    auto listeners = make_proc_listener_table();
    auto launcher = platform::make_process_launcher();

    Seams s;
    s.env = env.get();
    s.fs = disk.get();
    s.clock = clock.get();
    s.probe = probe.get();
    s.secrets = secrets.get();
    s.listeners = listeners.get();
    s.random = random.get();
    s.launcher = launcher.get();
    s.resource_dir = resource_dir(state);
    std::error_code ec;
    s.current_dir = fs::current_path(ec);
    if (ec) s.current_dir = "/";
    return ensure_local_host(state, s);
  } catch (const std::exception& e) {
    return fail(start_failure_message(e.what()));
  } catch (...) {
    return fail(start_failure_message("unexpected error"));
  }
}

}  // namespace lark::localhost
