#pragma once
// Text forms the Win32 backends (platform/windows/) hand to the system, kept
// apart from any Windows header so both builds test them: UTF-8 and UTF-16,
// the command line CreateProcessW parses back into arguments, the names of
// system error codes in credential-store failures, a credential blob read back
// as text, and the registry command of a URL protocol. Pure functions; any
// thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer.h"
#include "platform/process.h"
#include "platform/shortcut.h"

namespace lark::platform::win32 {

/// `utf8` as UTF-16; each maximal invalid part of the UTF-8 becomes U+FFFD
/// (platform/utf8.h).
std::u16string to_utf16(std::string_view utf8);

/// `utf16` as UTF-8. An unpaired surrogate is kept as its three-byte form,
/// which is not valid UTF-8, so a later validity check refuses the text
/// instead of meeting a silently replaced character.
std::string to_utf8(std::u16string_view utf16);

/// `utf8` as UTF-16 for a fixed text field of `capacity` characters that
/// holds its terminating zero (a balloon's title and text): at most
/// capacity - 1 units, cut at a whole character, ending in "\u2026" when cut.
std::u16string fit_field(std::string_view utf8, std::size_t capacity);

/// The text of a credential blob (UTF-16 little-endian, no terminating zero);
/// nothing for an odd byte count or an unpaired surrogate.
std::optional<std::string> decode_credential_blob(const unsigned char* data, std::size_t size);

/// "Windows ERROR_NOT_FOUND" for the codes the credential store names,
/// "Windows error code <n>" for any other.
std::string error_code_text(unsigned long code);

/// The key store's failure for a system error: no logon session means the
/// store is out of reach, anything else is a store failure.
std::string credential_failure(unsigned long code);

/// One argument quoted so that the C run time's parser (and
/// CommandLineToArgvW) reads it back unchanged: left bare when it has no
/// space, tab, line break or quote and is not empty.
std::string quote_argument(std::string_view arg);

/// The whole command line: the program, then each argument, space-separated.
std::string command_line(std::string_view program, const std::vector<std::string>& args);

/// True for a scheme name that may become a registry key: a letter, then
/// letters, digits, "+", "-" or ".".
bool valid_scheme(std::string_view scheme);

/// The "open" command a URL protocol runs: the quoted executable and the
/// quoted link placeholder, "\"C:\\...\\lark.exe\" \"%1\"".
std::string url_protocol_command(std::string_view executable);

/// A chord in RegisterHotKey's terms: MOD_ALT (1), MOD_CONTROL (2),
/// MOD_SHIFT (4), MOD_WIN (8), and a virtual-key code.
struct Hotkey {
  unsigned modifiers = 0;
  unsigned virtual_key = 0;
};

/// The hot key of `chord`: Space, a letter (either case) or a digit with any
/// modifiers; nothing for other keys.
std::optional<Hotkey> hotkey_of(const Chord& chord);

/// What starts a release `package` in passive mode: msiexec.exe with "/i",
/// the file, "/passive" and "/promptrestart" for an MSI package; the
/// installer itself with "/P" and "/UPDATE" for an executable one; nothing
/// for a package that is not for Windows.
std::optional<LaunchSpec> installer_launch(InstallerKind kind, const std::string& package);

/// Opening `address` with the system's default program: rundll32.exe with
/// url.dll's FileProtocolHandler, no creation flags, handles inherited.
LaunchSpec browser_launch(const std::string& address);

/// A visible PowerShell console that runs `command` (a fixed provider text)
/// and stays open afterwards.
LaunchSpec terminal_launch(std::string_view command);

}  // namespace lark::platform::win32
