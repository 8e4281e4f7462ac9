#pragma once
// A system-wide keyboard shortcut. The Linux backend grabs the key on the X11
// root window; the Windows backend uses RegisterHotKey on a message-only
// window.
//
// Threads: main thread only; the handler runs on the main thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/result.h"

namespace lark::platform {

/// Modifier bits of a chord, independent of the platform's own masks.
enum Modifier : unsigned {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

struct Chord {
  unsigned modifiers = 0;  // Modifier bits
  unsigned key = 0;        // the key's symbol (X keysym values; ' ' for Space)
};

/// True when `pressed` is exactly `wanted`: the same key and the same set of
/// Shift, Control, Alt and Super; lock states (Caps, Num) are not part of it.
bool chord_matches(const Chord& wanted, const Chord& pressed);

class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;
};

/// The chord as the desktop portal's GlobalShortcuts names a trigger
/// ("CTRL+ALT+space"): modifiers in a fixed order, then the key's name.
std::string portal_trigger(const Chord& chord);

/// Grabs `chord`; `on_pressed` runs once per press (key repeat does not count).
/// Fails when the chord is held by another program or there is no X11 display.
Result<std::unique_ptr<GlobalShortcut>> register_global_shortcut(const Chord& chord,
                                                                 std::function<void()> on_pressed);

/// Asks the desktop portal's GlobalShortcuts interface for `chord`, where no
/// X11 grab is possible (a Wayland session, or the keys are grabbed by
/// another X client). The answer comes later on the main thread:
/// `on_bound(true)` once the portal bound it, `on_bound(false)` when there is
/// no portal or it did not bind it. `on_pressed` runs on each activation.
/// Linux only; the object ends the portal session when destroyed.
std::unique_ptr<GlobalShortcut> request_portal_shortcut(const Chord& chord, const std::string& description,
                                                        std::function<void()> on_pressed,
                                                        std::function<void(bool bound)> on_bound);

}  // namespace lark::platform
