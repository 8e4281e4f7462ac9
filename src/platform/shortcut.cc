#include "platform/shortcut.h"

#include <string>
#include <utility>

namespace lark::platform {

bool chord_matches(const Chord& wanted, const Chord& pressed) {
  constexpr unsigned kCounted = kShift | kControl | kAlt | kSuper;
  return wanted.key == pressed.key && (wanted.modifiers & kCounted) == (pressed.modifiers & kCounted);
}

std::string portal_trigger(const Chord& chord) {
  std::string out;
  const std::pair<unsigned, const char*> names[] = {{kControl, "CTRL"}, {kAlt, "ALT"}, {kShift, "SHIFT"}, {kSuper, "LOGO"}};
  for (const auto& [bit, name] : names) {
    if ((chord.modifiers & bit) != 0) out += std::string(name) + "+";
  }
  if (chord.key == ' ') return out + "space";
  // Printable ASCII keys are their own keysym names.
  if (chord.key > ' ' && chord.key < 0x7f) return out + static_cast<char>(chord.key);
  // A key without a name here: no trigger to suggest.
  return {};
}

}  // namespace lark::platform
