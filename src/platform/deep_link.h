#pragma once
// Registering link schemes with the system for the current user, so that
// opening "scheme:…" starts this program with the link as its only argument.
// The Linux backend writes an XDG desktop entry and the user's mimeapps.list;
// the Windows backend writes a URL protocol under HKCU\Software\Classes.
//
// Threads: any; it touches only files of the current user.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lark::platform {

struct SchemeRegistration {
  std::string app_id;             // names the desktop entry
  std::string app_name;           // shown by the system
  std::filesystem::path executable;
  std::vector<std::string> schemes;
};

/// Registers every scheme of `reg` for the current user.
Result<void> register_url_schemes(const SchemeRegistration& reg);

}  // namespace lark::platform
