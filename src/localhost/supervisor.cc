#include "localhost/supervisor.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "localhost/host_files.h"
#include "localhost/port_hygiene.h"
#include "localhost/real_seams.h"
#include "localhost/start_steps.h"
#include "platform/key_store.h"
#include "lark/build_info.h"
#include "platform/loadable.h"

namespace lark::localhost {

namespace fs = std::filesystem;

Supervisor::Supervisor(std::filesystem::path executable) : executable_(std::move(executable)) {}

Supervisor::~Supervisor() = default;

namespace {

std::optional<fs::path> resource_dir(const fs::path& executable) {
  const fs::path dir = executable.empty() ? platform::executable_dir() : executable.parent_path();
  if (dir.empty()) return std::nullopt;
  return dir;
}

// The build tree this shell was built in: run from there, it takes the
// source folder's host (development and test builds).
std::optional<Seams::BuildTree> build_tree() {
  std::error_code ec;
  const fs::path shell = fs::weakly_canonical(fs::path(build::kShellBuildDir), ec);
  if (ec || build::kSourceDir.empty()) return std::nullopt;
  return Seams::BuildTree{shell, fs::path(build::kSourceDir)};
}

}  // namespace

Result<LocalHostInfo> Supervisor::ensure() {
  return with_real_seams([this](const Seams& s) { return ensure(s); });
}

Result<LocalHostInfo> Supervisor::move_to_free_port() {
  return with_real_seams([this](const Seams& s) { return move_to_free_port(s); });
}

Result<LocalHostInfo> Supervisor::with_real_seams(const std::function<Result<LocalHostInfo>(const Seams&)>& run) {
  try {
    auto env = platform::make_process_environment();
    auto disk = make_disk_file_system();
    auto clock = make_steady_clock();
    auto probe = make_tcp_probe();
    auto random = platform::make_system_random();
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
    s.build_tree = build_tree();
    s.user = current_user_id();
    return run(s);
  } catch (const std::exception& e) {
    return fail(start_failure_message(e.what()));
  } catch (...) {
    return fail(start_failure_message("unexpected error"));
  }
}

Result<LocalHostInfo> Supervisor::move_to_free_port(const Seams& s) {
  auto home_dir = host_home_dir(*s.env);
  if (!home_dir) return fail(start_failure_message("no home folder is set for this user"));
  const fs::path home = *home_dir;
  const std::uint16_t port = read_host_port(*s.fs, home);
  if (s.probe->port_in_use(port)) {
    const auto free = find_free_port(port, *s.probe);
    if (!free) return fail("Lark couldn't find a free port on this computer for its host.");
    const auto config = s.fs->read_file(home / "config.json", kHostFileLimit);
    if (auto made = s.fs->create_directories(home); !made) return fail(start_failure_message(made.error()));
    auto written = s.fs->replace_file(home / "config.json",
                                      config_with_port(config ? std::optional<std::string_view>(*config) : std::nullopt, *free));
    if (!written) {
      return fail("Lark couldn't record the new port in " + path_utf8(home / "config.json") + " (" + written.error() +
                  ").");
    }
  }
  return ensure(s);
}

Result<LocalHostInfo> Supervisor::ensure(const Seams& s) {
  const std::stop_token stop = begin_start();
  auto home_dir = host_home_dir(*s.env);
  if (!home_dir) {
    // Without an absolute data folder (HOME or XDG_DATA_HOME on Linux) there is
    // no home the host would agree on.
    return fail(start_failure_message("no home folder is set for this user"));
  }
  const fs::path home = *home_dir;
  const std::uint16_t port = read_host_port(*s.fs, home);
  const auto legacy = legacy_host_dir(*s.env);

  // A host of the former version still holds the port: end it so one working from
  // the current home can take over.
  if (legacy && s.probe->port_in_use(port) && !s.fs->exists(home / "admin.token") &&
      s.fs->exists(*legacy / "admin.token")) {
    stop_stale_host(port, *s.listeners);
    wait_port_free(port, *s.probe, *s.clock, stop);
  }

  if (legacy) migrate_legacy_home(*s.fs, *legacy, home);

  if (s.probe->port_in_use(port)) {
    // Whatever listens there gets the host's credentials next: never another user's program.
    if (s.probe->held_by_other_user(port)) return fail(port_taken_message(port));
    auto token = wait_for_admin_token(home, *s.fs, *s.clock, std::nullopt, stop);
    if (!token) return fail(stop.stop_requested() ? kStartStoppedMessage : token.error());
    return LocalHostInfo{host_base_url(port), std::move(token).value()};
  }

  // A host ended by force leaves its admin.token behind, and a new host may
  // accept connections a moment before it writes its own: that file is not the
  // new host's token.
  const auto left_over_token = s.fs->stamp(home / "admin.token");

  auto node = find_node(s);
  if (!node) return fail(node.error());
  auto script = find_host_script(s);
  if (!script) return fail(script.error());
  platform::LaunchSpec launch_spec;
  launch_spec.program = std::move(node).value();
  launch_spec.args = {path_utf8(script.value())};
  launch_spec.env_remove = automation_variables(*s.env);
  if (auto key = host_secret_key(s.secrets, *s.random)) {
    launch_spec.env_set.emplace_back(kSecretKeyVariable, std::move(*key));
  }
  launch_spec.null_stdio = true;
  launch_spec.detach = true;
  auto child = s.launcher->launch(launch_spec);
  for (auto& [name, value] : launch_spec.env_set) platform::secure_wipe(value);
  if (!child) return fail(start_failure_message(child.error()));

  const int child_pid = child.value()->pid();
  try {
    adopt(std::move(child).value());
  } catch (const std::system_error& e) {
    return fail(e.what());
  }

  // A stop that came before the host was recorded did not see it: it is ended here.
  if (stop.stop_requested()) {
    this->stop(false);
    return fail(kStartStoppedMessage);
  }
  if (!wait_port_ready(port, *s.probe, *s.clock, stop)) {
    if (stop.stop_requested()) return fail(kStartStoppedMessage);
    return fail(kStartTimeoutMessage);
  }
  auto token = wait_for_admin_token(home, *s.fs, *s.clock, left_over_token, stop);
  if (stop.stop_requested()) return fail(kStartStoppedMessage);
  if (!token) return fail(token.error());
  // The port opened, but it must be the host just started that holds it: a
  // program that took the port meanwhile is not handed the credentials.
  if (s.probe->held_by_other_user(port)) return fail(port_taken_message(port));
  const auto holders = s.listeners->loopback_listeners(port);
  if (!holders.empty() && std::find(holders.begin(), holders.end(), std::to_string(child_pid)) == holders.end()) {
    return fail(port_taken_message(port));
  }
  return LocalHostInfo{host_base_url(port), std::move(token).value()};
}

void Supervisor::adopt(std::unique_ptr<platform::ChildProcess> child) {
  std::lock_guard lock(mutex_);
  child_ = std::move(child);
}

platform::ChildProcess* Supervisor::started() {
  std::lock_guard lock(mutex_);
  return child_.get();
}

std::stop_token Supervisor::begin_start() {
  std::lock_guard lock(mutex_);
  if (stopping_.stop_requested()) stopping_ = std::stop_source();
  return stopping_.get_token();
}

void Supervisor::stop(bool wait) {
  try {
    std::lock_guard lock(mutex_);
    stopping_.request_stop();
    std::unique_ptr<platform::ChildProcess> child = std::move(child_);
    if (!child) return;
    // Asked first, so the host can finish the writes it has acknowledged;
    // one that has not ended within the grace period is killed. Fails when
    // the host has already ended; either way it is gone.
    (void)child->request_stop();
    if (!child->wait_for(kStopGrace)) {
      (void)child->terminate();
      if (wait) {
        while (!child->wait_for(std::chrono::minutes(1))) {
        }
      }
    }
  } catch (...) {
    // At exit and before an install nothing may stop the caller.
  }
}

}  // namespace lark::localhost
