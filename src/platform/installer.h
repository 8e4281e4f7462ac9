#pragma once
// Putting a verified release in place. A Windows backend writes the installer
// to a temporary file and starts it through the system's "open" action in
// passive mode; the Linux backend replaces this program's executable (the
// whole program, document included, is one file) with the new one.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/result.h"

namespace lark::platform {

enum class InstallerKind {
  kWindowsExecutable,
  kWindowsMsi,
  kLinuxExecutable,
};

/// Installs the verified file `package` for the program at `executable`; the
/// file itself is left where it is. With `restart`, the new program starts
/// once this process has ended. On success the caller has the program quit;
/// on failure nothing was replaced.
Result<void> install_release(InstallerKind kind, const std::filesystem::path& package,
                             const std::filesystem::path& executable, bool restart);

/// The install step as a seam: install_release for one program.
class Installer {
 public:
  virtual ~Installer() = default;
  /// Puts the verified file `package` in place (restart: start the new
  /// program after this one ends).
  virtual Result<void> install(InstallerKind kind, const std::filesystem::path& package, bool restart) = 0;
};

/// install_release for the program at `executable`.
std::unique_ptr<Installer> make_installer(std::filesystem::path executable);

/// Starts `executable` (no arguments) once the process `pid` has ended.
Result<void> start_when_ended(int pid, const std::filesystem::path& executable);

}  // namespace lark::platform
