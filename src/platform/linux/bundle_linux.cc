// Bundle updates on Linux: tar unpacks (never this process: a package is
// signed, but a fault in reading it must not write outside its folder, and
// tar already refuses ".." and defuses links that lead out), renames put the
// folder and the "current" and "previous" links in place, each in one step.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "platform/bundle.h"

namespace lark::platform {
namespace {

namespace fs = std::filesystem;

constexpr auto kOldProcessPoll = std::chrono::milliseconds(200);
constexpr auto kStartPoll = std::chrono::milliseconds(100);
constexpr std::string_view kFolderPrefix = "lark-";

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

/// Removes a file or folder when the scope ends, unless released.
class Cleanup {
 public:
  explicit Cleanup(fs::path path) : path_(std::move(path)) {}
  ~Cleanup() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

bool lstat_is(const fs::path& path, mode_t type) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

bool exists_no_follow(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

/// The text of the symlink `link`; nothing when it is not one.
std::optional<std::string> link_target(const fs::path& link) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(link, ec))) return std::nullopt;
  auto target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target.string();
}

/// The version folder a link of the install names: "versions/<name>", or
/// the same path under `root` written out in full.
std::optional<std::string> version_of_target(const fs::path& root, const std::string& target) {
  fs::path path(target);
  if (path.is_absolute()) {
    path = path.lexically_normal().lexically_relative(root.lexically_normal());
  } else {
    path = path.lexically_normal();
  }
  auto part = path.begin();
  if (part == path.end() || *part != "versions" || ++part == path.end()) return std::nullopt;
  const std::string name = part->string();
  if (++part != path.end() || name.empty() || name.front() == '.') return std::nullopt;
  return name;
}

/// Points `link` at `target` in one step: a new link beside it, renamed over it.
Result<void> replace_link(const fs::path& link, const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const fs::path temp = link.parent_path() / (link.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(counter.fetch_add(1)));
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0) return fail(system_error("Couldn't install the update"));
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    auto message = system_error("Couldn't install the update");
    ::unlink(temp.c_str());
    return fail(std::move(message));
  }
  return {};
}

void sync_folder(const fs::path& dir) {
  if (int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

/// Runs tar with `args`, bounded by `deadline`. Options from the environment
/// are dropped, so nothing but these arguments decides what it does.
Result<void> run_tar(ProcessLauncher& launcher, std::vector<std::string> args, std::chrono::milliseconds deadline) {
  LaunchSpec tar;
  tar.program = "tar";
  tar.args = std::move(args);
  tar.env_remove = {"TAR_OPTIONS", "GZIP", "POSIXLY_CORRECT"};
  tar.detach = false;
  auto child = launcher.launch(tar);
  if (!child) return fail("Couldn't unpack the update: tar could not be started (" + child.error() + ").");
  auto code = child.value()->wait_for(deadline);
  if (!code) {
    (void)child.value()->terminate();
    (void)child.value()->wait_for(std::chrono::seconds(5));
    return fail(std::string("Couldn't unpack the update: tar took too long."));
  }
  if (*code != 0) {
    return fail("Couldn't unpack the update: the bundle is damaged (tar ended with code " + std::to_string(*code) + ").");
  }
  return {};
}

bool has_climbing_part(const fs::path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

/// Checks what tar unpacked into `incoming`: exactly the folder
/// lark-<version>, no link in it leading out, an executable program and a
/// packaging file that says "bundle".
Result<void> check_unpacked(const fs::path& incoming, const std::string& version) {
  const std::string folder_name = std::string(kFolderPrefix) + version;
  std::error_code ec;
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(incoming, ec)) {
    ++entries;
    if (entry.path().filename() != folder_name) {
      return fail("The update bundle holds " + entry.path().filename().string() + " beside its folder " + folder_name +
                  ".");
    }
  }
  const fs::path folder = incoming / folder_name;
  if (ec || entries != 1 || !lstat_is(folder, S_IFDIR)) {
    return fail("The update bundle has no folder " + folder_name + ".");
  }
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec || target.is_absolute() || has_climbing_part(target)) {
      return fail("The update bundle holds a link that leads out of its folder: " +
                  it->path().lexically_relative(incoming).string() + ".");
    }
  }
  if (ec) return fail("Couldn't check the unpacked update: " + ec.message() + ".");
  struct stat st{};
  const fs::path program = folder / kBundleProgram;
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail("The update bundle has no program " + folder_name + "/" + std::string(kBundleProgram) + ".");
  }
  std::optional<std::string> packaging;
  if (lstat_is(folder / "packaging", S_IFREG)) {
    std::ifstream in(folder / "packaging", std::ios::binary);
    packaging.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (installation_named(packaging) != Installation::kBundle) {
    return fail(std::string(
        "The update bundle is not one for a per-user install: its packaging file does not say \"bundle\"."));
  }
  return {};
}

/// The lines of a file, without their line feeds.
std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

constexpr std::string_view kFailedRecord = "failed-to-start";
constexpr std::size_t kFailedKept = 16;

/// Adds `version` to the record of versions that did not start, written
/// aside and renamed over it; the oldest entries go beyond kFailedKept.
void record_failed_start(const fs::path& root, const std::string& version) {
  auto versions = versions_failed_to_start(root);
  std::erase(versions, version);
  versions.push_back(version);
  if (versions.size() > kFailedKept) versions.erase(versions.begin(), versions.end() - kFailedKept);
  std::string temp = (root / (std::string(kFailedRecord) + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  for (const auto& v : versions) text += v + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), (root / kFailedRecord).c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

Result<std::string> bundle_version(const std::vector<std::string>& members) {
  if (members.empty()) return fail(std::string("The update bundle is empty."));
  std::optional<std::string> folder;
  for (const auto& name : members) {
    const auto refuse = [&](std::string_view why) {
      return fail("The update bundle holds a member " + std::string(why) + ": " + name);
    };
    // tar's listing escapes control characters and backslashes; our bundles
    // have neither, so an escaped name is refused rather than decoded.
    if (name.empty() || name.find('\\') != std::string::npos) return refuse("with an unusual name");
    if (name.front() == '/') return refuse("outside its folder");
    const fs::path path(name);
    if (has_climbing_part(path)) return refuse("outside its folder");
    const std::string first = path.begin()->string();
    if (!folder) folder = first;
    if (first != *folder) return refuse("outside its folder " + *folder);
  }
  // Only what a version can spell: the folder name becomes a file name.
  const std::string version = folder->substr(std::min(folder->size(), kFolderPrefix.size()));
  const bool named_right = folder->starts_with(kFolderPrefix) && !version.empty() &&
                           version.front() >= '0' && version.front() <= '9' &&
                           version.find_first_not_of("0123456789.+-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
                               std::string::npos;
  if (!named_right) return fail("The update bundle's folder " + *folder + " is not named lark-<version>.");
  return version;
}

Result<std::string> install_bundle(const fs::path& package, const BundleLocation& at, ProcessLauncher& launcher,
                                   std::chrono::milliseconds deadline) {
  const fs::path versions = at.root / "versions";
  const fs::path current = at.root / "current";
  const auto current_target = link_target(current);
  if (!current_target || !lstat_is(versions, S_IFDIR)) {
    return fail("Lark's install folder " + at.root.string() +
                " is not laid out as install.sh makes it, so the update can't be put in place.");
  }

  // The member names first: nothing is unpacked from a bundle that names
  // anything outside its one folder.
  std::string listing = (versions / ".listing-XXXXXX").string();
  const int fd = ::mkostemp(listing.data(), O_CLOEXEC);
  if (fd < 0) return fail(system_error("Couldn't install the update"));
  ::close(fd);
  Cleanup listing_file{fs::path(listing)};
  auto listed = run_tar(launcher,
                        {"--list", "--gzip", "--quoting-style=escape", "--file=" + package.string(),
                         "--index-file=" + listing},
                        deadline);
  if (!listed) return fail(listed.error());
  auto version = bundle_version(read_lines(listing));
  if (!version) return fail(version.error());
  if (version_of_target(at.root, *current_target) == version.value()) {
    return fail("Lark " + version.value() + " is the version installed already.");
  }

  std::string incoming_name = (versions / (".incoming-" + version.value() + "-XXXXXX")).string();
  if (::mkdtemp(incoming_name.data()) == nullptr) return fail(system_error("Couldn't install the update"));
  const fs::path incoming(incoming_name);
  Cleanup incoming_folder(incoming);
  auto unpacked = run_tar(launcher,
                          {"--extract", "--gzip", "--file=" + package.string(), "--directory=" + incoming.string(),
                           "--no-same-owner", "--no-same-permissions"},
                          deadline);
  if (!unpacked) return fail(unpacked.error());
  if (auto checked = check_unpacked(incoming, version.value()); !checked) return fail(checked.error());

  // A folder of this version left by an attempt that never became current
  // is set aside, then removed once the new one is in its place.
  const fs::path target = versions / version.value();
  std::optional<fs::path> replaced;
  if (exists_no_follow(target)) {
    std::string aside = (versions / (".replaced-" + version.value() + "-XXXXXX")).string();
    if (::mkdtemp(aside.data()) == nullptr || ::rename(target.c_str(), aside.c_str()) != 0) {
      auto message = system_error("Couldn't install the update");
      ::rmdir(aside.c_str());
      return fail(std::move(message));
    }
    replaced = aside;
  }
  Cleanup replaced_folder(replaced.value_or(fs::path()));
  if (::rename((incoming / (std::string(kFolderPrefix) + version.value())).c_str(), target.c_str()) != 0) {
    auto message = system_error("Couldn't install the update");
    if (replaced && ::rename(replaced->c_str(), target.c_str()) == 0) replaced_folder.release();
    return fail(std::move(message));
  }
  Cleanup new_version(target);

  // The marker first: were the switch to happen without it, nothing would
  // know where to go back to.
  const fs::path marker = at.root / "previous";
  if (auto marked = replace_link(marker, *current_target); !marked) return fail(marked.error());
  if (auto switched = replace_link(current, "versions/" + version.value()); !switched) {
    ::unlink(marker.c_str());
    return fail(switched.error());
  }
  new_version.release();
  sync_folder(versions);
  sync_folder(at.root);
  return version;
}

bool update_awaits_start(const fs::path& root) { return exists_no_follow(root / "previous"); }

void confirm_update_started(const fs::path& executable) {
  const auto at = bundle_location(executable);
  if (!at) return;
  const auto previous = link_target(at->root / "previous");
  if (!previous) return;
  // Only the version the update made current confirms it; an older copy
  // started by its own path does not.
  const auto current = link_target(at->root / "current");
  if (!current || version_of_target(at->root, *current) != at->version) return;
  if (::unlink((at->root / "previous").c_str()) != 0) return;
  const auto kept = version_of_target(at->root, *previous);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(at->root / "versions", ec)) {
    const std::string name = entry.path().filename().string();
    // Dot names are work in progress (ours or install.sh's), not versions.
    if (name.front() == '.' || name == at->version || name == kept || !lstat_is(entry.path(), S_IFDIR)) continue;
    fs::remove_all(entry.path(), ec);
  }
}

Result<void> roll_back_update(const fs::path& root) {
  const fs::path marker = root / "previous";
  const auto previous = link_target(marker);
  if (!previous) return fail(std::string("No update is waiting to be undone."));
  const auto back_to = version_of_target(root, *previous);
  if (!back_to || !lstat_is(root / "versions" / *back_to, S_IFDIR)) {
    return fail("The version before the update (" + *previous + ") is gone, so it can't be restored.");
  }
  const auto current = link_target(root / "current");
  const auto failed = current ? version_of_target(root, *current) : std::nullopt;
  if (auto switched = replace_link(root / "current", *previous); !switched) return switched;
  ::unlink(marker.c_str());
  if (failed && failed != back_to) {
    // Recorded before its folder goes: a release of this version is not
    // offered again, whatever happens next.
    record_failed_start(root, *failed);
    std::error_code ec;
    fs::remove_all(root / "versions" / *failed, ec);
  }
  sync_folder(root);
  return {};
}

std::vector<std::string> versions_failed_to_start(const fs::path& root) {
  std::vector<std::string> versions;
  for (auto& line : read_lines(root / kFailedRecord)) {
    if (!line.empty() && line.front() != '.' && line.find('/') == std::string::npos) versions.push_back(std::move(line));
  }
  return versions;
}

namespace {

/// Starts `<root>/current/lark` with `args` and, while an update awaits its
/// start, watches it (see finish_update).
RestartOutcome start_watched(const fs::path& root, const std::vector<std::string>& args,
                             std::chrono::milliseconds start_deadline, RestartSeams& seams) {
  const fs::path program = root / "current" / kBundleProgram;
  if (!update_awaits_start(root)) {
    return seams.start(program, args) ? RestartOutcome::kStarted : RestartOutcome::kFailed;
  }

  if (auto child = seams.start(program, args)) {
    auto& started = *child.value();
    const auto deadline = seams.now() + start_deadline;
    bool ended = false;
    for (;;) {
      if (!update_awaits_start(root)) return RestartOutcome::kConfirmed;
      if (!ended && !started.running()) {
        ended = true;
        // Code 0: it handed over to a copy already running, which may yet
        // confirm; anything else is a failed start.
        if (started.wait_for(std::chrono::milliseconds(0)).value_or(0) != 0) break;
      }
      if (seams.now() >= deadline) break;
      seams.sleep_for(kStartPoll);
    }
    if (!ended && started.running()) {
      // Asked first, so that it can end a host it started.
      (void)started.request_stop();
      if (!started.wait_for(std::chrono::seconds(5))) {
        (void)started.terminate();
        (void)started.wait_for(std::chrono::seconds(5));
      }
    }
  }
  if (!roll_back_update(root)) return RestartOutcome::kFailed;
  return seams.start(program, args) ? RestartOutcome::kRolledBack : RestartOutcome::kFailed;
}

}  // namespace

RestartOutcome finish_update(const fs::path& root, int old_pid, std::chrono::milliseconds start_deadline,
                             RestartSeams& seams) {
  while (!seams.process_ended(old_pid)) seams.sleep_for(kOldProcessPoll);
  return start_watched(root, {}, start_deadline, seams);
}

std::optional<RestartOutcome> watch_first_start(const fs::path& executable, const std::vector<std::string>& args,
                                                bool watched, std::chrono::milliseconds start_deadline,
                                                RestartSeams& seams) {
  if (watched) return std::nullopt;
  const auto at = bundle_location(executable);
  if (!at || !update_awaits_start(at->root)) return std::nullopt;
  // Only the version the update made current; an older copy started by its
  // own path runs as it is.
  const auto current = link_target(at->root / "current");
  if (!current || version_of_target(at->root, *current) != at->version) return std::nullopt;
  return start_watched(at->root, args, start_deadline, seams);
}

namespace {

class SystemRestartSeams final : public RestartSeams {
 public:
  ~SystemRestartSeams() override {
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  bool process_ended(int pid) override {
    // A process descriptor reports the end even of a process whose parent
    // has not collected it yet, which kill(pid, 0) still finds.
    if (!pidfd_tried_) {
      pidfd_tried_ = true;
#ifdef SYS_pidfd_open
      pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (pidfd_ < 0 && errno == ESRCH) return true;
#endif
    }
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      return ::poll(&p, 1, 0) > 0;
    }
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
  }

  Result<std::unique_ptr<ChildProcess>> start(const fs::path& program, const std::vector<std::string>& args) override {
    LaunchSpec launch;
    launch.program = program.string();
    launch.args = args;
    launch.env_set = {{kWatchedVariable, "1"}};
    return launcher_->launch(launch);
  }

  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

 private:
  std::unique_ptr<ProcessLauncher> launcher_ = make_process_launcher();
  bool pidfd_tried_ = false;
  int pidfd_ = -1;
};

constexpr std::string_view kFinishUpdateArg = "--finish-update";

}  // namespace

std::unique_ptr<RestartSeams> make_restart_seams() { return std::make_unique<SystemRestartSeams>(); }

std::vector<std::string> restarter_args(const fs::path& root, int old_pid, std::chrono::milliseconds start_deadline) {
  return {std::string(kFinishUpdateArg), root.string(), std::to_string(old_pid),
          std::to_string(start_deadline.count())};
}

std::optional<int> run_update_restarter(const std::vector<std::string>& argv) {
  if (argv.size() != 5 || argv[1] != kFinishUpdateArg) return std::nullopt;
  const fs::path root(argv[2]);
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(argv[3].c_str(), &end, 10);
  const bool pid_ok = errno == 0 && *end == '\0' && pid > 0;
  errno = 0;
  const long long deadline = std::strtoll(argv[4].c_str(), &end, 10);
  const bool deadline_ok = errno == 0 && *end == '\0' && deadline > 0;
  if (!root.is_absolute() || !pid_ok || !deadline_ok) return 2;
  auto seams = make_restart_seams();
  const auto outcome =
      finish_update(root, static_cast<int>(pid), std::chrono::milliseconds(deadline), *seams);
  return outcome == RestartOutcome::kFailed ? 1 : 0;
}

std::optional<int> run_first_start_watch(const fs::path& executable, const std::vector<std::string>& argv,
                                         std::chrono::milliseconds start_deadline) {
  const char* mark = std::getenv(kWatchedVariable);
  const bool watched = mark != nullptr && std::string_view(mark) == "1";
  // Not handed on to the programs this one starts (the host, a later restarter).
  ::unsetenv(kWatchedVariable);
  const std::vector<std::string> args(argv.begin() + std::min<std::size_t>(argv.size(), 1), argv.end());
  auto seams = make_restart_seams();
  const auto outcome = watch_first_start(executable, args, watched, start_deadline, *seams);
  if (!outcome) return std::nullopt;
  return *outcome == RestartOutcome::kFailed ? 1 : 0;
}

}  // namespace lark::platform
