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

std::optional<fs::path> resource_dir(const fs::path& executable) {
  std::error_code ec;
  fs::path exe = executable;
  if (exe.empty()) exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

Result<LocalHostInfo> Supervisor::ensure() {
  try {
    auto env = make_process_environment();
    auto disk = make_disk_file_system();
    auto clock = make_steady_clock();
    auto probe = make_tcp_probe();
    auto random = make_system_random();
    auto store = platform::make_key_store();
    auto listeners = make_proc_listener_table();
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
    if (ec) s.current_dir = "/";
    return ensure(s);
  } catch (const std::exception& e) {
    return fail(start_failure_message(e.what()));
  } catch (...) {
    return fail(start_failure_message("unexpected error"));
  }
}

}  // namespace lark::localhost
