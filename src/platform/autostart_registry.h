#pragma once
// The Windows start-at-sign-in registration, as plain logic over a registry
// seam: a Run value named after the product whose data is the executable's
// path (unquoted), a space and "--minimized"; the machine root first and the
// user root when the machine root refuses access; the StartupApproved mark
// written only where its key already exists. The Win32 backend
// (windows/autostart_registry_win32.cc) implements Registry on the real
// registry; values other programs left under our name are read with their
// kind, so one of the wrong type, empty or oversized is not taken for ours.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lark::platform::winreg {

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

/// A value as stored: its kind and its bytes (REG_SZ data is UTF-16 with its
/// terminating zero, as the registry keeps it).
struct Value {
  enum class Kind { string, binary, other };
  Kind kind = Kind::other;
  std::vector<std::uint8_t> data;
};

/// Values longer than this are no registration of ours: the seam reports
/// them as Kind::other with no data.
inline constexpr std::size_t kMaxValueBytes = 16 * 1024;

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
  /// The value, or nothing (with success) when the key or value is missing.
  virtual Status read_value(Root root, std::string_view key, std::string_view name, std::optional<Value>& value) = 0;
};

/// The Run value's data for `executable`.
std::string run_value_data(std::string_view executable);

/// True when a Run value is a registration: a non-empty string (a value of
/// another kind, or an empty one, starts nothing at sign-in).
bool run_value_registers(const Value& run);

/// True when an approval value marks the entry disabled: binary, with an odd
/// first byte. Anything else another program left there is ignored.
bool approval_disables(const Value& mark);

/// "Couldn't change start at sign-in: <code text>" / "Couldn't read ...".
std::string registry_failure(std::string_view action, long code);

Result<void> set_autostart(Registry& reg, std::string_view executable, bool enabled);
Result<bool> autostart_enabled(Registry& reg);

}  // namespace lark::platform::winreg
