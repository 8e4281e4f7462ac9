/*
 * Supervisor's parameterless ensure and move_to_free_port build the real system seams
 * (environment, disk, clock, port probe, random source, key store, listener table, launcher) and
 * run the matching Seams overload with them. Any exception thrown while building or running
 * becomes a start-failure result instead of escaping.
 */
#include "localhost/local_host.h"

#include <exception>

#include "localhost/port_hygiene.h"
#include "localhost/real_seams.h"
#include "localhost/supervisor.h"
#include "platform/key_store.h"
#include "platform/loadable.h"

namespace lark::localhost {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> resource_dir(const fs::path& executable) {
  // An empty executable_ path falls back to the platform's executable folder; an empty folder
  // gives no resource folder at all.
  const fs::path dir = executable.empty() ? platform::executable_dir() : executable.parent_path();
  if (dir.empty()) return std::nullopt;
  return dir;
}

}  // namespace

Result<LocalHostInfo> Supervisor::ensure() {
  return with_real_seams([this](const Seams& s) { return ensure(s); });
}

Result<LocalHostInfo> Supervisor::move_to_free_port() {
  return with_real_seams([this](const Seams& s) { return move_to_free_port(s); });
}

// Seams holds raw pointers into objects owned by this frame, so `run` may use them only until it
// returns.
Result<LocalHostInfo> Supervisor::with_real_seams(const std::function<Result<LocalHostInfo>(const Seams&)>& run) {
  try {
    auto env = make_process_environment();
    auto disk = make_disk_file_system();
    auto clock = make_steady_clock();
    auto probe = make_tcp_probe();
    auto random = make_system_random();
    auto store = platform::make_key_store();
    auto listeners = make_system_listener_table();
    auto launcher = platform::make_process_launcher();

    Seams s;
    s.env = env.get();
    s.fs = disk.get();
    s.clock = clock.get();
    s.probe = probe.get();
    s.secrets = store.get();
    s.listeners = listeners.get();
    s.random = random.get();
    s.launcher = launcher.get();
    s.resource_dir = resource_dir(executable_);
    std::error_code ec;
    s.current_dir = fs::current_path(ec);
    // An unreadable current directory is replaced by the root, so the seams always carry some
    // working folder.
    if (ec) s.current_dir = "/";
    return run(s);
  } catch (const std::exception& e) {
    return fail(start_failure_message(e.what()));
  } catch (...) {
    return fail(start_failure_message("unexpected error"));
  }
}

}  // namespace lark::localhost
