// Modules loaded on first use on Windows (LoadLibraryW, kept for the life of
// the process) and the folder of the running executable.

#include <windows.h>

#include <string>

#include "platform/loadable.h"
#include "platform/win32_forms.h"

namespace lark::platform {

Result<void*> module_symbol(const std::filesystem::path& file, const std::string& symbol) {
  HMODULE module = LoadLibraryW(file.c_str());
  if (!module) {
    return fail("Lark couldn't load " + win32::to_utf8(file.filename().u16string()) + " (Windows error code " +
                std::to_string(GetLastError()) + ").");
  }
  FARPROC found = GetProcAddress(module, symbol.c_str());
  if (!found) return fail("Lark couldn't load " + win32::to_utf8(file.filename().u16string()) + ": " + symbol + " is missing.");
  return reinterpret_cast<void*>(found);
}

std::filesystem::path executable_dir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf).parent_path();
    }
    // Cut short: a long path; try a larger buffer.
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace lark::platform
