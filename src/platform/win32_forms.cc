/*
 * Converts text between UTF-8 and UTF-16 and builds the strings that Windows calls consume:
 * command lines, URL-protocol commands, hot-key codes and launch specs. The converters keep
 * different rules. to_utf16 replaces each invalid UTF-8 part with U+FFFD, while to_utf8 keeps a
 * lone surrogate in its three-byte form so that a later check refuses it. fit_field and
 * decode_credential_blob build on these two converters. quote_argument is the unit that
 * command_line joins with spaces.
 */
#include "platform/win32_forms.h"

#include "platform/utf8.h"

namespace lark::platform::win32 {
namespace {

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    // Strict decoding rejects surrogates, so cp is never in the surrogate range here, and any code
    // point at or above 0x10000 splits into a pair. For example, U+1F600 gives 0xF600, which
    // becomes 0xD83D 0xDE00.
    char32_t cp = next_code_point(utf8, i).value_or(U'\uFFFD');
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::u16string fit_field(std::string_view utf8, std::size_t capacity) {
  std::u16string text = to_utf16(utf8);
  // Text shorter than capacity still leaves room for the terminating zero. Capacity 0 or 1 leaves
  // no room for the ellipsis, so the result is empty.
  if (text.size() < capacity) return text;
  if (capacity < 2) return {};
  // Room for the ellipsis and the zero; a character is never cut in half.
  std::size_t keep = capacity - 2;
  // For example, capacity 5 with 7 units gives keep 3 and then 4 units with the ellipsis. If unit
  // 2 is a high surrogate, keep drops to 2 so that no pair is split.
  if (keep > 0 && is_high(text[keep - 1])) --keep;
  text.resize(keep);
  text += u'\u2026';
  return text;
}

std::string to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    // A high surrogate without a following low one, or a lone low one, takes the else branch.
    if (is_high(u) && i + 1 < utf16.size() && is_low(utf16[i + 1])) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::optional<std::string> decode_credential_blob(const unsigned char* data, std::size_t size) {
  if (size % 2 != 0) return std::nullopt;
  std::u16string units(size / 2, u'\0');
  for (std::size_t k = 0; k < units.size(); ++k) {
    // The low byte comes first, so the bytes 0x41 0x00 become u'A'.
    units[k] = static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
  }
  for (std::size_t k = 0; k < units.size(); ++k) {
    // A valid pair is skipped as a whole. Any other surrogate makes the blob fail, and the secret
    // is wiped before returning.
    if (is_high(units[k]) && k + 1 < units.size() && is_low(units[k + 1])) {
      ++k;
    } else if (is_high(units[k]) || is_low(units[k])) {
      units.assign(units.size(), u'\0');
      return std::nullopt;
    }
  }
  std::string text = to_utf8(units);
  // The copy in UTF-16 held the secret too.
  volatile char16_t* p = units.data();
  // The stores go through a volatile pointer so they are kept even though the buffer is never read
  // again.
  for (std::size_t k = 0; k < units.size(); ++k) p[k] = 0;
  return text;
}

std::string error_code_text(unsigned long code) {
  switch (code) {
    case 87: return "Windows ERROR_INVALID_PARAMETER";
    case 1004: return "Windows ERROR_INVALID_FLAGS";
    case 1168: return "Windows ERROR_NOT_FOUND";
    case 1312: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case 2202: return "Windows ERROR_BAD_USERNAME";
    default: return "Windows error code " + std::to_string(code);
  }
}

std::string credential_failure(unsigned long code) {
  constexpr unsigned long kNoLogonSession = 1312;
  // Only the no-logon-session code counts as the store being out of reach.
  return (code == kNoLogonSession ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") +
         error_code_text(code);
}

std::string quote_argument(std::string_view arg) {
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  // Backslashes count only in front of a quote: there they are doubled, and a
  // quote of the text gets one more to escape it.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // For example, a\"b becomes "a\\\"b": the one backslash is doubled and one more escapes the
      // quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote too.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quote_argument(program);
  for (const auto& a : args) {
    line += ' ';
    line += quote_argument(a);
  }
  return line;
}

bool valid_scheme(std::string_view scheme) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (scheme.empty() || !letter(scheme[0])) return false;
  for (char c : scheme) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string url_protocol_command(std::string_view executable) {
  return "\"" + std::string(executable) + "\" \"%1\"";
}

std::optional<Hotkey> hotkey_of(const Chord& chord) {
  Hotkey h;
  if (chord.modifiers & kAlt) h.modifiers |= 1;
  if (chord.modifiers & kControl) h.modifiers |= 2;
  if (chord.modifiers & kShift) h.modifiers |= 4;
  if (chord.modifiers & kSuper) h.modifiers |= 8;
  const unsigned k = chord.key;
  // X keysyms of these keys are their ASCII codes; virtual keys use the
  // capital letter.
  if (k == ' ' || (k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z')) h.virtual_key = k;
  else if (k >= 'a' && k <= 'z') h.virtual_key = k - 'a' + 'A';
  else return std::nullopt;
  return h;
}

std::optional<LaunchSpec> installer_launch(InstallerKind kind, const std::string& package) {
  LaunchSpec launch_spec;
  launch_spec.null_stdio = false;
  launch_spec.console = Console::inherited;
  switch (kind) {
    case InstallerKind::kWindowsMsi:
      launch_spec.program = "msiexec.exe";
      // The package path goes into the args unquoted; command_line or quote_argument quote it
      // later. Passing an empty package only tells whether the kind is a Windows one.
      launch_spec.args = {"/i", package, "/passive", "/promptrestart"};
      return launch_spec;
    case InstallerKind::kWindowsExecutable:
      launch_spec.program = package;
      launch_spec.args = {"/P", "/UPDATE"};
      return launch_spec;
    case InstallerKind::kLinuxExecutable:
    case InstallerKind::kLinuxBundle:
      break;
  }
  // Linux kinds break out of the switch, so they get no spec.
  return std::nullopt;
}

LaunchSpec browser_launch(const std::string& address) {
  LaunchSpec launch_spec;
  launch_spec.program = "rundll32.exe";
  launch_spec.args = {"url.dll,FileProtocolHandler", address};
  launch_spec.null_stdio = false;
  launch_spec.console = Console::inherited;
  return launch_spec;
}

LaunchSpec terminal_launch(std::string_view command) {
  LaunchSpec launch_spec;
  launch_spec.program = "powershell.exe";
  launch_spec.args = {"-NoExit", "-Command", std::string(command)};
  launch_spec.null_stdio = false;
  launch_spec.console = Console::new_window;
  return launch_spec;
}

}  // namespace lark::platform::win32
