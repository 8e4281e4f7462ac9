// Starting and ending outside programs on Linux with posix_spawn: no shell, each
// argument reaches the program as given; descriptors other than the standard
// three are closed in the child so it never holds the shell's sockets or pipes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace lark::platform {

namespace {

std::string errno_text(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in `buf`.
  const char* s = ::strerror_r(err, buf, sizeof buf);
  return s ? std::string(s) : "error " + std::to_string(err);
}

bool name_is(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

// The child's environment: the inherited one without the removed and replaced
// names, then the replacements.
std::vector<std::string> child_environment(const LaunchSpec& launch_spec) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    bool drop = std::any_of(launch_spec.env_remove.begin(), launch_spec.env_remove.end(),
                            [&](const std::string& n) { return name_is(*e, n); }) ||
                std::any_of(launch_spec.env_set.begin(), launch_spec.env_set.end(),
                            [&](const auto& kv) { return name_is(*e, kv.first); });
    if (!drop) out.emplace_back(*e);
  }
  for (const auto& [name, value] : launch_spec.env_set) out.push_back(name + "=" + value);
  return out;
}

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

class LinuxChild final : public ChildProcess {
 public:
  LinuxChild(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~LinuxChild() override {
    // Releasing the handle leaves the process running. Collect it if it has
    // already ended, so no zombie stays behind.
    reap(0);
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  int pid() const override { return pid_; }

  Result<void> terminate() override { return send_signal(SIGKILL); }

  Result<void> request_stop() override { return send_signal(SIGTERM); }

  std::optional<int> wait_for(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto code = reap(0)) return code;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      int slice = static_cast<int>(std::min<long long>(left.count(), 60'000));
      if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        (void)::poll(&p, 1, slice);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 20)));
      }
    }
  }

  bool running() override { return !reap(0).has_value(); }

 private:
  Result<void> send_signal(int sig) {
    std::lock_guard lock(mutex_);
    // Once collected, the number may belong to someone else: never signal it.
    if (exit_code_) return fail("The process has already ended.");
    if (::kill(pid_, sig) != 0) return fail(errno_text(errno));
    return {};
  }

  // The exit code (128 + signal for a killed process) once the process ended.
  std::optional<int> reap(int flags) {
    std::lock_guard lock(mutex_);
    if (exit_code_) return exit_code_;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG | flags);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (r < 0 && errno == ECHILD) {
      // Someone else collected it (a SIGCHLD handler): it has ended.
      exit_code_ = -1;
    }
    return exit_code_;
  }

  const pid_t pid_;
  const int pidfd_;
  std::mutex mutex_;
  std::optional<int> exit_code_;
};

class LinuxLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> launch(const LaunchSpec& launch_spec) override {
    if (launch_spec.program.empty()) return fail(errno_text(ENOENT));

    std::vector<std::string> env = child_environment(launch_spec);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args;
    args.push_back(launch_spec.program);
    args.insert(args.end(), launch_spec.args.begin(), launch_spec.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    if (launch_spec.null_stdio) {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (launch_spec.working_dir) posix_spawn_file_actions_addchdir_np(&actions, launch_spec.working_dir->c_str());

    // The child starts with no blocked signals and default handlers, whatever
    // the launching thread had.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    if (launch_spec.detach) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = 0;
    bool search = launch_spec.program.find('/') == std::string::npos;
    int rc = search ? ::posix_spawnp(&pid, launch_spec.program.c_str(), &actions, &attr, argv.data(), envp.data())
                    : ::posix_spawn(&pid, launch_spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The environment may hold secrets: do not leave them in freed memory.
    for (auto& e : env) wipe(e);
    if (rc != 0) return fail(errno_text(rc));
    return std::unique_ptr<ChildProcess>(std::make_unique<LinuxChild>(pid, open_pidfd(pid)));
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_process_launcher() { return std::make_unique<LinuxLauncher>(); }

std::optional<std::string> run_for_output(const LaunchSpec& launch_spec) {
  if (launch_spec.program.empty()) return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> args;
  args.push_back(launch_spec.program);
  args.insert(args.end(), launch_spec.args.begin(), launch_spec.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(launch_spec);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  bool search = launch_spec.program.find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, launch_spec.program.c_str(), &actions, nullptr, argv.data(), envp.data())
                  : ::posix_spawn(&pid, launch_spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  for (auto& e : env) wipe(e);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

}  // namespace lark::platform
