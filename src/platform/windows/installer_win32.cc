// Installing a release on Windows: the verified package, already written to
// a file, is started through the system's "open" action with a normal window
// in passive mode (platform/win32_forms.h has the command). The installer
// replaces the program and starts it again; this process only has to end.

#include <windows.h>
#include <shellapi.h>

#include "platform/installer.h"
#include "platform/win32_forms.h"

namespace lark::platform {
namespace {

std::string error_text(DWORD code) { return "Windows error code " + std::to_string(code); }

}  // namespace

Result<void> install_release(InstallerKind kind, const std::filesystem::path& package, const std::filesystem::path&,
                             bool, const InstallTimes&) {
  auto launch = win32::installer_launch(kind, win32::to_utf8(package.u16string()));
  if (!launch) return fail("This update package is not a Windows installer.");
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
