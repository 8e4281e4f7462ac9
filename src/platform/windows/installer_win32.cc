// Installing a release on Windows: the verified package, already written to
// a file, is started through the system's "open" action with a normal window
// in passive mode (platform/win32_forms.h has the command). The installer
// replaces the program and starts it again; this process only has to end.
//
// The system starts a file by its extension, and the updater names its
// downloads without one: an installer whose name does not end in its kind's
// extension is copied beside itself under a name that does (the copy is the
// updater's to remove with its other leftovers; a running installer's file
// cannot be removed anyway).

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>

#include "platform/installer.h"
#include "platform/win32_forms.h"

namespace lark::platform {
namespace {

std::string error_text(DWORD code) { return "Windows error code " + std::to_string(code); }

bool ends_with_ci(std::string name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.ends_with(ending);
}

/// The installer under a name the system starts it by: `package` itself, or
/// a copy beside it with the kind's extension added.
Result<std::filesystem::path> startable(InstallerKind kind, const std::filesystem::path& package) {
  const std::string_view extension = kind == InstallerKind::kWindowsMsi ? ".msi" : ".exe";
  if (ends_with_ci(win32::to_utf8(package.filename().u16string()), extension)) return package;
  std::filesystem::path named = package;
  named += std::string(extension);
  if (!CopyFileW(package.c_str(), named.c_str(), FALSE)) {
    return fail("Couldn't prepare the installer: " + error_text(GetLastError()) + ".");
  }
  return named;
}

}  // namespace

Result<void> install_release(InstallerKind kind, const std::filesystem::path& package, const std::filesystem::path&,
                             bool, const InstallTimes&) {
  if (!win32::installer_launch(kind, "")) return fail("This update package is not a Windows installer.");
  auto file_path = startable(kind, package);
  if (!file_path) return fail(file_path.error());
  auto launch = win32::installer_launch(kind, win32::to_utf8(file_path.value().u16string()));
  const std::u16string file = win32::to_utf16(launch->program);
  std::string line;
  for (const auto& a : launch->args) line += (line.empty() ? "" : " ") + win32::quote_argument(a);
  const std::u16string params = win32::to_utf16(line);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = reinterpret_cast<const wchar_t*>(file.c_str());
  info.lpParameters = reinterpret_cast<const wchar_t*>(params.c_str());
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail("Couldn't start the installer: " + error_text(GetLastError()) + ".");
  if (info.hProcess) CloseHandle(info.hProcess);
  return {};
}

}  // namespace lark::platform
