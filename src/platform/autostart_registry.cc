/*
 * Keeps the Windows sign-in registration through the Registry seam alone. Turning on writes the
 * Run value at the machine root, and at the user root only when the machine write is refused with
 * access denied. Turning off deletes at both roots. Reading checks machine, then user, and each
 * failed call becomes a registry_failure message.
 */
#include "platform/autostart_registry.h"

#include <algorithm>

namespace lark::platform::winreg {

std::string run_value_data(std::string_view executable) {
  std::string data(executable);
  data += " --minimized";
  return data;
}

bool run_value_registers(const Value& run) {
  // The data ends with the string's terminating zero, which alone is empty.
  const bool only_zeros = std::all_of(run.data.begin(), run.data.end(), [](std::uint8_t b) { return b == 0; });
  return run.kind == Value::Kind::string && !only_zeros;
}

// Only the low bit of the first byte decides, and the emptiness check keeps data[0] in range.
bool approval_disables(const Value& mark) {
  // The system writes 02 (or 06) for enabled and 03 (or 07) for disabled.
  return mark.kind == Value::Kind::binary && !mark.data.empty() && (mark.data[0] & 1) != 0;
}

// Action "read" and code 5 give "Couldn't read start at sign-in: Windows error code 5".
std::string registry_failure(std::string_view action, long code) {
  std::string m = "Couldn't ";
  m.append(action).append(" start at sign-in: Windows error code ").append(std::to_string(code));
  return m;
}

namespace {

// The approval mark is set only where its key exists, so a disabled mark is reset to enabled.
// `status` carries out only the Run write's code, so a later failure never leads to the user-root
// retry.
Result<void> write_at(Registry& reg, Root root, const std::string& data, Status& status) {
  status = reg.set_string(root, kRunKey, kValueName, data);
  if (!status.ok()) return fail(registry_failure("turn on", status.code));
  bool approved_key = false;
  Status s = reg.key_exists(root, kApprovedKey, approved_key);
  if (!s.ok()) return fail(registry_failure("turn on", s.code));
  if (approved_key) {
    std::vector<std::uint8_t> mark(kApprovedMark.begin(), kApprovedMark.end());
    s = reg.set_binary(root, kApprovedKey, kValueName, mark);
    if (!s.ok()) return fail(registry_failure("turn on", s.code));
  }
  return {};
}

}  // namespace

Result<void> set_autostart(Registry& reg, std::string_view executable, bool enabled) {
  if (enabled) {
    const std::string data = run_value_data(executable);
    Status status;
    auto r = write_at(reg, Root::machine, data, status);
    // Success, or any failure other than access denied on the Run write, ends here.
    if (r || status.code != kErrorAccessDenied) return r;
    return write_at(reg, Root::user, data, status);
  }
  // Both roots are cleared: a value left under the user root would keep the
  // registration alive after a machine-root delete had "succeeded".
  Status s = reg.delete_value(Root::machine, kRunKey, kValueName);
  // A missing value or refused access at the machine root still lets the user-root delete run.
  if (!s.ok() && s.code != kErrorFileNotFound && s.code != kErrorAccessDenied) {
    return fail(registry_failure("turn off", s.code));
  }
  s = reg.delete_value(Root::user, kRunKey, kValueName);
  if (!s.ok() && s.code != kErrorFileNotFound) return fail(registry_failure("turn off", s.code));
  return {};
}

Result<bool> autostart_enabled(Registry& reg) {
  for (Root root : {Root::machine, Root::user}) {
    std::optional<Value> run;
    Status s = reg.read_value(root, kRunKey, kValueName, run);
    if (!s.ok()) return fail(registry_failure("read", s.code));
    // A root whose value doesn't register, or whose mark disables it, passes on to the next root.
    if (!run || !run_value_registers(*run)) continue;
    std::optional<Value> mark;
    s = reg.read_value(root, kApprovedKey, kValueName, mark);
    if (!s.ok()) return fail(registry_failure("read", s.code));
    if (!mark || !approval_disables(*mark)) return true;
  }
  return false;
}

}  // namespace lark::platform::winreg
