#pragma once
// Starting this program when the person signs in. The Linux backend writes an
// XDG autostart entry for the current user; the Windows backend writes the
// Run value and its approval mark (platform/autostart_registry.h).
//
// Threads: any thread; each call touches the file system or registry once.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lark::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  /// True when a registration for this program exists and the person has not
  /// disabled it in the system's start-up settings.
  virtual Result<bool> enabled() = 0;
  /// Registers `executable` with the argument "--minimized", or removes the
  /// registration (a missing one counts as removed).
  virtual Result<void> set(bool enabled, const std::filesystem::path& executable) = 0;
};

/// The real autostart registration of this platform, for the current user.
std::unique_ptr<Autostart> make_autostart();

/// Linux: the autostart entry inside `autostart_dir` (normally
/// $XDG_CONFIG_HOME/autostart), for tests and for the backend itself.
std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path autostart_dir);

/// The desktop-entry text that starts `executable` with "--minimized". Fails
/// for a path that a desktop entry cannot carry (a line break or a zero).
Result<std::string> xdg_autostart_entry(const std::string& executable);

/// The Exec value for `argv`, each argument quoted and escaped as desktop
/// entries require. Fails for an argument with a line break or a zero.
Result<std::string> desktop_entry_exec(const std::vector<std::string>& argv);

}  // namespace lark::platform
