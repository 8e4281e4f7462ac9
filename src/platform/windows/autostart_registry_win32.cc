// Start at sign-in on Windows: the Run value and its approval mark
// (platform/autostart_registry.h) on the real registry.

#include <windows.h>

#include <string>

#include "platform/autostart_registry.h"
#include "platform/win32_forms.h"
#include "platform/windows/registry_win32.h"

namespace lark::platform {
namespace {

using winreg::Root;
using winreg::Status;
using winreg::Value;

std::u16string wide(std::string_view s) { return win32::to_utf16(s); }
const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Closes the handle on every return path. Copying is deleted so no two Key objects close the same
// handle.
struct Key {
  HKEY h = nullptr;
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

class Win32Registry final : public winreg::Registry {
 public:
  Win32Registry(HKEY machine, HKEY user) : machine_(machine), user_(user) {}

  Status set_string(Root root, std::string_view key, std::string_view name, const std::string& data) override {
    Key k;
    // RegCreateKeyExW creates a missing key. set_binary and delete_value below only open the key,
    // so for them a missing key is an error.
    LSTATUS s = RegCreateKeyExW(of(root), w(wide(key)), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k.h, nullptr);
    if (s != ERROR_SUCCESS) return {s};
    const std::u16string text = wide(data);
    // The stored size counts the terminating zero.
    return {RegSetValueExW(k.h, w(wide(name)), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)))};
  }

  Status set_binary(Root root, std::string_view key, std::string_view name,
                    const std::vector<std::uint8_t>& data) override {
    Key k;
    LSTATUS s = RegOpenKeyExW(of(root), w(wide(key)), 0, KEY_SET_VALUE, &k.h);
    if (s != ERROR_SUCCESS) return {s};
    return {RegSetValueExW(k.h, w(wide(name)), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()))};
  }

  Status delete_value(Root root, std::string_view key, std::string_view name) override {
    Key k;
    LSTATUS s = RegOpenKeyExW(of(root), w(wide(key)), 0, KEY_SET_VALUE, &k.h);
    if (s != ERROR_SUCCESS) return {s};
    return {RegDeleteValueW(k.h, w(wide(name)))};
  }

  // A missing key is not an error: exists is false and no error code is returned. Any other open
  // failure returns its code, and exists is false then too.
  Status key_exists(Root root, std::string_view key, bool& exists) override {
    Key k;
    LSTATUS s = RegOpenKeyExW(of(root), w(wide(key)), 0, KEY_QUERY_VALUE, &k.h);
    exists = s == ERROR_SUCCESS;
    if (s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND) return {};
    return {s};
  }

  Status read_value(Root root, std::string_view key, std::string_view name, std::optional<Value>& value) override {
    // Reset first so that every early return, including a missing key or value, leaves no value.
    value.reset();
    Key k;
    LSTATUS s = RegOpenKeyExW(of(root), w(wide(key)), 0, KEY_QUERY_VALUE, &k.h);
    if (s == ERROR_FILE_NOT_FOUND) return {};
    if (s != ERROR_SUCCESS) return {s};
    const std::u16string wname = wide(name);
    for (;;) {
      DWORD type = 0, size = 0;
      // The first query asks only for the type and size, which then sizes the buffer.
      s = RegQueryValueExW(k.h, w(wname), nullptr, &type, nullptr, &size);
      if (s == ERROR_FILE_NOT_FOUND) return {};
      if (s != ERROR_SUCCESS) return {s};
      Value v;
      // Types other than REG_SZ and REG_BINARY, such as REG_EXPAND_SZ, are reported as other.
      v.kind = type == REG_SZ ? Value::Kind::string : type == REG_BINARY ? Value::Kind::binary : Value::Kind::other;
      if (size > winreg::kMaxValueBytes) {
        // Another program's; its bytes are of no use to us.
        v.kind = Value::Kind::other;
        // An oversized value is reported as kind other with empty data, so it never reaches a
        // parser.
        value = std::move(v);
        return {};
      }
      v.data.resize(size);
      DWORD got = size;
      s = RegQueryValueExW(k.h, w(wname), nullptr, &type, v.data.data(), &got);
      // Rewritten larger between the two calls: ask again.
      if (s == ERROR_MORE_DATA) continue;
      if (s == ERROR_FILE_NOT_FOUND) return {};
      if (s != ERROR_SUCCESS) return {s};
      // The second query may return fewer bytes than the first one reported, so the data is
      // trimmed to what was read.
      v.data.resize(got);
      value = std::move(v);
      return {};
    }
  }

 private:
  // Every root other than machine selects the user key.
  HKEY of(Root r) const { return r == Root::machine ? machine_ : user_; }
  HKEY machine_;
  HKEY user_;
};

class RegistryAutostart final : public Autostart {
 public:
  explicit RegistryAutostart(std::unique_ptr<winreg::Registry> registry) : registry_(std::move(registry)) {}

  Result<bool> enabled() override { return winreg::autostart_enabled(*registry_); }

  Result<void> set(bool enabled, const std::filesystem::path& executable) override {
    // A path with an unpaired surrogate keeps its three-byte form, which later validity checks
    // refuse.
    return winreg::set_autostart(*registry_, win32::to_utf8(executable.u16string()), enabled);
  }

 private:
  std::unique_ptr<winreg::Registry> registry_;
};

}  // namespace

std::unique_ptr<winreg::Registry> make_win32_registry(HKEY machine_root, HKEY user_root) {
  return std::make_unique<Win32Registry>(machine_root, user_root);
}

std::unique_ptr<Autostart> make_registry_autostart(std::unique_ptr<winreg::Registry> registry) {
  return std::make_unique<RegistryAutostart>(std::move(registry));
}

std::unique_ptr<Autostart> make_autostart() {
  // The backend here runs on the live HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER hives.
  return make_registry_autostart(make_win32_registry(HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER));
}

}  // namespace lark::platform
