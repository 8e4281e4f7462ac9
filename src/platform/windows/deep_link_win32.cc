// Link schemes for the current user on Windows: a URL protocol under
// HKEY_CURRENT_USER\Software\Classes whose open command starts this program
// with the link as its only argument. Written at every start, so a moved
// program takes its links along.

#include <windows.h>

#include <string>

#include "platform/deep_link.h"
#include "platform/win32_forms.h"

namespace lark::platform {
namespace {

const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Sets the value `name` (the key's default value when empty) of `key`,
// creating the key when missing.
LSTATUS set_text(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& text) {
  HKEY k = nullptr;
  LSTATUS s = RegCreateKeyExW(root, w(key), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
  if (s != ERROR_SUCCESS) return s;
  s = RegSetValueExW(k, name.empty() ? nullptr : w(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(k);
  return s;
}

}  // namespace

Result<void> register_url_schemes(const SchemeRegistration& reg) {
  const std::string exe = win32::to_utf8(reg.executable.u16string());
  // A quote in the path would end the quoted program early in the command.
  if (exe.empty() || exe.find('"') != std::string::npos) {
    return fail("Couldn't register the link schemes: the program's path cannot be written in a command.");
  }
  for (const auto& scheme : reg.schemes) {
    if (!win32::valid_scheme(scheme)) return fail("Couldn't register the link scheme \"" + scheme + "\": not a scheme name.");
  }
  for (const auto& scheme : reg.schemes) {
    const std::u16string key = u"Software\\Classes\\" + win32::to_utf16(scheme);
    LSTATUS s = set_text(HKEY_CURRENT_USER, key, u"", win32::to_utf16("URL:" + reg.app_name));
    if (s == ERROR_SUCCESS) s = set_text(HKEY_CURRENT_USER, key, u"URL Protocol", u"");
    if (s == ERROR_SUCCESS) {
      s = set_text(HKEY_CURRENT_USER, key + u"\\DefaultIcon", u"", win32::to_utf16("\"" + exe + "\",0"));
    }
    if (s == ERROR_SUCCESS) {
      s = set_text(HKEY_CURRENT_USER, key + u"\\shell\\open\\command", u"",
                   win32::to_utf16(win32::url_protocol_command(exe)));
    }
    if (s != ERROR_SUCCESS) {
      return fail("Couldn't register the link scheme \"" + scheme + "\": Windows error code " + std::to_string(s));
    }
  }
  return {};
}

}  // namespace lark::platform
