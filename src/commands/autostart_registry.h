#pragma once
// The Windows start-at-sign-in registration, as plain logic over a registry
// seam: a Run value named after the product whose data is the executable's
// path (unquoted), a space and "--minimized"; the machine root first and the
// user root when the machine root refuses access; the StartupApproved mark
// written only where its key already exists. A Win32 backend implements
// Registry with RegCreateKeyExW / RegSetValueExW and friends.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lark::commands::winreg {

enum class Root { machine, user };

inline constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kApprovedKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view kValueName = "Lark";
/// The system's "enabled" mark: 02 and eleven zero bytes.
inline constexpr std::array<std::uint8_t, 12> kApprovedMark = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

/// Outcome of one registry call: 0 for success, else a Win32 error code.
struct Status {
  long code = 0;
  bool ok() const { return code == 0; }
};
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorAccessDenied = 5;

class Registry {
 public:
  virtual ~Registry() = default;
  /// REG_SZ value under `key` (the key is created when missing).
  virtual Status set_string(Root root, std::string_view key, std::string_view name, const std::string& data) = 0;
  /// REG_BINARY value under an existing `key`.
  virtual Status set_binary(Root root, std::string_view key, std::string_view name,
                            const std::vector<std::uint8_t>& data) = 0;
  virtual Status delete_value(Root root, std::string_view key, std::string_view name) = 0;
  virtual Status key_exists(Root root, std::string_view key, bool& exists) = 0;
  /// The value's bytes, or nothing (with success) when the key or value is missing.
  virtual Status read_value(Root root, std::string_view key, std::string_view name,
                            std::optional<std::vector<std::uint8_t>>& data) = 0;
};

/// The Run value's data for `executable`.
std::string run_value_data(std::string_view executable);

/// True when an approval value marks the entry disabled (odd first byte).
bool approval_disables(const std::vector<std::uint8_t>& mark);

/// "Couldn't change start at sign-in: <code text>" / "Couldn't read ...".
std::string registry_failure(std::string_view action, long code);

Result<void> set_autostart(Registry& reg, std::string_view executable, bool enabled);
Result<bool> autostart_enabled(Registry& reg);

}  // namespace lark::commands::winreg
