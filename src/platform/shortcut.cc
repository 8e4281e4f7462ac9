#include "platform/shortcut.h"

namespace lark::platform {

bool chord_matches(const Chord& wanted, const Chord& pressed) {
  constexpr unsigned kCounted = kShift | kControl | kAlt | kSuper;
  return wanted.key == pressed.key && (wanted.modifiers & kCounted) == (pressed.modifiers & kCounted);
}

}  // namespace lark::platform
