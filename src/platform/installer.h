#pragma once
// Putting a verified release in place. On Windows the verified installer,
// already written to a file by the updater, is started through the system's
// "open" action in passive mode (win32::installer_launch). On Linux a per-user bundle install (platform/installation.h)
// takes a bundle: its folder is unpacked beside the installed versions and
// "current" is switched to it in one rename (platform/bundle.h); a program
// installed without a packaging file takes a single executable, which
// replaces it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

namespace lark::platform {

enum class InstallerKind {
  kWindowsExecutable,
  kWindowsMsi,
  kLinuxExecutable,
  kLinuxBundle,  // a gzip tar holding one folder lark-<version>/
};

/// How long a bundle install waits for its helpers.
struct InstallTimes {
  /// For unpacking (and listing) the package.
  std::chrono::milliseconds unpack = std::chrono::minutes(10);
  /// For the restarted program to show that it started; past it, the
  /// previous version is put back.
  std::chrono::milliseconds start = std::chrono::seconds(60);
};

/// The environment variable that sets InstallTimes::start in test builds, in
/// milliseconds.
inline constexpr const char* kStartDeadlineVariable = "LARK_UPDATE_START_DEADLINE_MS";

/// The install times, with the start deadline taken from `start_deadline_ms`
/// (the value of kStartDeadlineVariable) when `honoured` (a test build) and
/// it is a whole number of milliseconds from 1 to 600000; the defaults for
/// anything else, so a release build never reads it.
InstallTimes install_times_from(const std::optional<std::string>& start_deadline_ms, bool honoured);

/// Installs the verified file `package` for the program at `executable` (its
/// resolved path); the file itself is left where it is. With `restart`, the
/// new program starts once this process has ended (a bundle's, watched: see
/// platform/bundle.h). On success the caller has the program quit; on
/// failure the installed program is as it was.
Result<void> install_release(InstallerKind kind, const std::filesystem::path& package,
                             const std::filesystem::path& executable, bool restart, const InstallTimes& times = {});

/// The install step as a seam: install_release for one program.
class Installer {
 public:
  virtual ~Installer() = default;
  /// Puts the verified file `package` in place (restart: start the new
  /// program after this one ends).
  virtual Result<void> install(InstallerKind kind, const std::filesystem::path& package, bool restart) = 0;
};

/// install_release for the program at `executable`.
std::unique_ptr<Installer> make_installer(std::filesystem::path executable, InstallTimes times = {});

/// Starts `executable` (no arguments) once the process `pid` has ended.
Result<void> start_when_ended(int pid, const std::filesystem::path& executable);

}  // namespace lark::platform
