// The shared seams' real implementations on Windows: the process environment
// read in UTF-16 and the system's preferred random generator.

#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "platform/seams.h"
#include "platform/win32_forms.h"

namespace lark::platform {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const std::u16string wname = win32::to_utf16(name);
    const auto* key = reinterpret_cast<const wchar_t*>(wname.c_str());
    // The size includes the terminating zero; an empty value is 1, unset 0
    // with ERROR_ENVVAR_NOT_FOUND.
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(key, nullptr, 0);
    if (size == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    for (;;) {
      std::u16string value(size, u'\0');
      DWORD n = GetEnvironmentVariableW(key, reinterpret_cast<wchar_t*>(value.data()), size);
      if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      // Changed between the calls: n is the new size.
      if (n >= size) {
        size = n;
        continue;
      }
      value.resize(n);
      // An unpaired surrogate stays visible as invalid UTF-8 for the callers'
      // "valid Unicode" test.
      return win32::to_utf8(value);
    }
  }

  std::vector<std::string> names() const override {
    std::vector<std::string> out;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return out;
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      std::u16string_view entry(reinterpret_cast<const char16_t*>(e), wcslen(e));
      // Entries such as "=C:=C:\" name per-drive directories, not variables.
      std::size_t eq = entry.find(u'=', 1);
      if (entry.empty() || entry[0] == u'=' || eq == std::u16string_view::npos) continue;
      out.push_back(win32::to_utf8(entry.substr(0, eq)));
    }
    FreeEnvironmentStringsW(block);
    return out;
  }

  // A computer's name comes from COMPUTERNAME or HOSTNAME only.
  std::optional<std::string> host_name() const override { return std::nullopt; }
};

class SystemRandom final : public RandomSource {
 public:
  bool fill(unsigned char* out, std::size_t size) override {
    while (size > 0) {
      ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
      if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
      out += chunk;
      size -= chunk;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Environment> make_process_environment() { return std::make_unique<ProcessEnvironment>(); }
std::unique_ptr<RandomSource> make_system_random() { return std::make_unique<SystemRandom>(); }
std::string_view fallback_computer_name() { return "Windows PC"; }

}  // namespace lark::platform
