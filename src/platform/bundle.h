#pragma once
// Updating a per-user bundle install (layout in platform/installation.h).
//
// The new version is unpacked by the system's tar into
// versions/.incoming-<version>-<random>, checked, and renamed to
// versions/<version>; then "current" is switched to it by renaming a new
// symlink over it, so the install is always one version or the other. The
// symlink "previous" names the version that was replaced until the new one
// has started once: its start-up removes the marker and every version but
// these two (confirm_update_started). The restarter, a copy of this program
// started with restarter_args, waits for the old process to end, starts
// the new version and, when it does not confirm in time, puts the previous
// version back and starts that (finish_update). An update installed at quit
// has no restarter: the new version's first start watches a copy of itself
// the same way (watch_first_start). A version put back is listed in
// "failed-to-start", so the updater does not offer it again.
//
// Threads: any. install_bundle blocks on tar (a worker's job); the restarter
// runs in a process of its own.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installation.h"
#include "platform/process.h"
#include "platform/result.h"

namespace lark::platform {

/// The program a bundle holds, and the one the restarter starts.
inline constexpr std::string_view kBundleProgram = "lark";

/// The version of a bundle whose member names (one per entry, as
/// `tar --list` prints them) all lie in one folder "lark-<version>/". Fails,
/// naming the member, for a name that is absolute, climbs out with "..",
/// carries characters the listing had to escape, or lies elsewhere.
Result<std::string> bundle_version(const std::vector<std::string>& members);

/// Unpacks the verified bundle `package` beside the versions of the install
/// at `at`, checks it (one folder lark-<version>/ with an executable `lark`
/// and a packaging file saying "bundle", no link leading out of it), moves
/// it to versions/<version> (replacing a folder of that name left by an
/// earlier attempt) and makes it current, with "previous" naming the version
/// it replaced. `launcher` runs tar; `deadline` bounds each run. The version
/// installed; on failure the install is as it was and nothing is left
/// behind.
Result<std::string> install_bundle(const std::filesystem::path& package, const BundleLocation& at,
                                   ProcessLauncher& launcher, std::chrono::milliseconds deadline);

/// True while an update under `root` awaits its first start.
bool update_awaits_start(const std::filesystem::path& root);

/// Called once the program at `executable` has started (its window is up):
/// when it is the current version of a bundle whose update awaits that
/// start, removes the marker, then every version but this one and the
/// previous. Anything else, and any failure, is left alone.
void confirm_update_started(const std::filesystem::path& executable);

/// Makes the version "previous" names current again, removes the marker and
/// the version that failed to start, and adds that version to the record
/// versions_failed_to_start reads.
Result<void> roll_back_update(const std::filesystem::path& root);

/// The versions under `root` that were put back because they did not start,
/// oldest first (the record keeps the last few); empty when there is none.
std::vector<std::string> versions_failed_to_start(const std::filesystem::path& root);

/// Set, to "1", in the environment of a program a watcher started, so that
/// it does not watch itself again.
inline constexpr const char* kWatchedVariable = "LARK_UPDATE_WATCHED";

/// What the restarter does besides changing the install folder.
class RestartSeams {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~RestartSeams() = default;
  /// True once the process `pid` has ended.
  virtual bool process_ended(int pid) = 0;
  /// Starts `program` with `args`, on its own, marked as watched
  /// (kWatchedVariable).
  virtual Result<std::unique_ptr<ChildProcess>> start(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args) = 0;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

enum class RestartOutcome {
  kStarted,     // nothing awaited a start: the current version was started, unwatched
  kConfirmed,   // the new version started and confirmed it
  kRolledBack,  // it did not in time: the previous version is current again and was started
  kFailed,      // nothing could be started
};

/// The restarter: waits until the process `old_pid` has ended, starts
/// `<root>/current/lark` and, while an update awaits its start, watches it
/// for up to `start_deadline`. The update fails when the new program ends
/// with a failure code, or the deadline passes (the program is then ended);
/// it is rolled back and the previous version started. A program that ends
/// with code 0 may have handed over to another copy, so the wait goes on.
RestartOutcome finish_update(const std::filesystem::path& root, int old_pid, std::chrono::milliseconds start_deadline,
                             RestartSeams& seams);

/// The first start of an update that no restarter watches (one installed
/// at quit): when `executable` is the current version of a bundle whose
/// update awaits its start and `watched` is false, starts
/// `<root>/current/lark` again with `args` (the person's, after the program)
/// and watches it as finish_update does, rolling back to the previous
/// version (started with the same `args`) when it fails. Nothing for any
/// other start, which goes on as usual.
std::optional<RestartOutcome> watch_first_start(const std::filesystem::path& executable,
                                                const std::vector<std::string>& args, bool watched,
                                                std::chrono::milliseconds start_deadline, RestartSeams& seams);

/// The real seams: the process table, the process launcher and the steady clock.
std::unique_ptr<RestartSeams> make_restart_seams();

/// The command line (after the program) that makes this program the restarter.
std::vector<std::string> restarter_args(const std::filesystem::path& root, int old_pid,
                                        std::chrono::milliseconds start_deadline);

/// When `argv` (the program's own, with its name first) is a restarter's,
/// runs finish_update with the real seams and gives the exit code; nothing
/// for any other command line.
std::optional<int> run_update_restarter(const std::vector<std::string>& argv);

/// watch_first_start for this process (`executable`, started with `argv`),
/// with the real seams and kWatchedVariable read from the environment: the
/// exit code when this process only watched, nothing when it goes on to
/// start as usual.
std::optional<int> run_first_start_watch(const std::filesystem::path& executable, const std::vector<std::string>& argv,
                                         std::chrono::milliseconds start_deadline);

}  // namespace lark::platform
