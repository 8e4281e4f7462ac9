#pragma once
// The registry seam of the start-at-sign-in logic on the real Win32 registry.
// The two roots are given so tests can stand in keys of their own for
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER (a read-only one plays the machine
// root that refuses a signed-in person without administrator rights).
//
// Threads: any; each call opens and closes its keys.

#include <windows.h>

#include <filesystem>
#include <memory>

#include "platform/autostart.h"
#include "platform/autostart_registry.h"

namespace lark::platform {

/// The registry under `machine_root` and `user_root`, which must stay open
/// while it is used.
std::unique_ptr<winreg::Registry> make_win32_registry(HKEY machine_root, HKEY user_root);

/// Start at sign-in written through `registry`.
std::unique_ptr<Autostart> make_registry_autostart(std::unique_ptr<winreg::Registry> registry);

}  // namespace lark::platform
