// Installing a release on Linux. A bundle install takes a bundle
// (platform/bundle.h) and restarts through the restarter, which puts the
// previous version back when the new one does not start. A program installed
// without a packaging file takes a single executable: it is written beside
// the running one and renamed over it, so a failure at any point leaves the
// old program whole; the running process keeps its own (now unlinked) image.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/bundle.h"
#include "platform/installation.h"
#include "platform/installer.h"
#include "platform/process.h"

namespace lark::platform {
namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

Result<void> install_bundle_release(const std::filesystem::path& package, const std::filesystem::path& executable,
                                    bool restart, const InstallTimes& times) {
  const auto at = bundle_location(executable);
  if (!at || read_installation(executable) != Installation::kBundle) {
    return fail(std::string("This Lark was not installed from a bundle, so it can't install one: unpack the bundle "
                            "and run its install.sh."));
  }
  auto launcher = make_process_launcher();
  auto installed = install_bundle(package, *at, *launcher, times.unpack);
  if (!installed) return fail(installed.error());
  if (!restart) return {};
  // This program again (its file stays as the previous version), as the
  // restarter that waits for this process to end.
  LaunchSpec restarter;
  restarter.program = "/proc/self/exe";
  restarter.args = restarter_args(at->root, static_cast<int>(getpid()), times.start);
  auto child = launcher->launch(restarter);
  if (!child) return fail("Couldn't restart Lark after the update: " + child.error());
  return {};
}

}  // namespace

Result<void> install_release(InstallerKind kind, const std::filesystem::path& package,
                             const std::filesystem::path& executable, bool restart, const InstallTimes& times) {
  if (kind == InstallerKind::kLinuxBundle) return install_bundle_release(package, executable, restart, times);
  if (kind != InstallerKind::kLinuxExecutable) {
    return fail(std::string("This update package is a Windows installer and can't be installed on this system."));
  }
  if (executable.empty() || !executable.has_parent_path()) return fail(std::string("Couldn't find Lark's own program file."));
  // A packaged install is more than this one file (the host, the icons).
  if (read_installation(executable) != Installation::kUnpackaged) {
    return fail(std::string("This update package is a single program file, and this Lark was installed from a "
                            "package that it can't update that way."));
  }
  std::string temp = (executable.parent_path() / ".lark-update-XXXXXX").string();
  int fd = mkstemp(temp.data());
  if (fd < 0) return fail(system_error("Couldn't install the update"));
  int in = -1;
  const auto abandon = [&](const char* what) {
    auto message = system_error(what);
    if (in >= 0) close(in);
    close(fd);
    unlink(temp.c_str());
    return fail(std::move(message));
  };
  in = open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return abandon("Couldn't read the update");
  // Copied piece by piece: the package may be far larger than is worth holding in memory.
  char piece[1 << 16];
  for (;;) {
    ssize_t got = read(in, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return abandon("Couldn't read the update");
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t n = write(fd, piece + done, static_cast<size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return abandon("Couldn't install the update");
      done += n;
    }
  }
  close(in);
  in = -1;
  if (fchmod(fd, 0755) != 0 || fsync(fd) != 0) return abandon("Couldn't install the update");
  close(fd);
  if (rename(temp.c_str(), executable.c_str()) != 0) {
    auto message = system_error("Couldn't install the update");
    unlink(temp.c_str());
    return fail(std::move(message));
  }
  // The rename itself reaches the disk with the folder.
  if (int dir = open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  if (restart) return start_when_ended(static_cast<int>(getpid()), executable);
  return {};
}

Result<void> start_when_ended(int pid, const std::filesystem::path& executable) {
  // The script text is fixed; the process id and the path reach it only as
  // positional arguments, so neither can change what it does.
  LaunchSpec launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"", "lark-restart",
                 std::to_string(pid), executable.string()};
  launch.detach = true;
  auto child = make_process_launcher()->launch(launch);
  if (!child) return fail("Couldn't restart Lark after the update: " + child.error());
  return {};
}

}  // namespace lark::platform
