// The text forms the Win32 backends hand to the system. They are plain logic,
// so both builds run these.

#include "platform/win32_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark::platform::win32 {
namespace {

TEST(Utf16, RoundTripsAndMarksWhatIsNotText) {
  const std::string samples[] = {"", "plain", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x90\xA6 bird"};
  for (const auto& s : samples) EXPECT_EQ(to_utf8(to_utf16(s)), s);
  EXPECT_EQ(to_utf16("\xF0\x9F\x90\xA6"), (std::u16string{0xD83D, 0xDC26}));
  // Broken UTF-8 becomes the replacement character, one per maximal bad part.
  EXPECT_EQ(to_utf16("a\xC0\xAF" "b"), (std::u16string{u'a', 0xFFFD, 0xFFFD, u'b'}));
  EXPECT_EQ(to_utf16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));  // an encoded surrogate
  // A lone surrogate keeps its (invalid) three-byte form instead of vanishing.
  EXPECT_EQ(to_utf8(std::u16string{u'x', 0xD800}), "x\xED\xA0\x80");
  EXPECT_EQ(to_utf8(std::u16string{0xDC00, u'y'}), "\xED\xB0\x80y");
}

TEST(FixedField, CutsAtAWholeCharacterWithAnEllipsis) {
  const struct {
    std::string text;
    std::size_t capacity;
    std::u16string fitted;
  } cases[] = {
      {"Lark", 64, u"Lark"},
      {"abcd", 5, u"abcd"},                            // exactly fits beside the zero
      {"abcde", 5, u"abc\u2026"},                      // one too many
      {"ab\xF0\x9F\x90\xA6", 5, u"ab\U0001F426"},     // a pair that fits
      {"ab\xF0\x9F\x90\xA6" "c", 5, u"ab\u2026"},        // never half of the pair
      {"a\xF0\x9F\x90\xA6" "cd", 5, u"a\U0001F426\u2026"},  // the pair kept whole before the cut
      {"", 1, u""},
      {"a", 1, u""},
      {"a", 0, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_field(c.text, c.capacity), c.fitted) << c.text << " in " << c.capacity;
}

TEST(CredentialBlob, DecodesOnlyWholeUtf16) {
  struct Case {
    std::vector<unsigned char> blob;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{}, ""},
      {{'h', 0, 'i', 0}, "hi"},
      {{0xE9, 0}, "\xC3\xA9"},
      {{0x3D, 0xD8, 0x26, 0xDC}, "\xF0\x9F\x90\xA6"},
      {{'h', 0, 'i'}, std::nullopt},               // odd length
      {{0x3D, 0xD8}, std::nullopt},                // high surrogate at the end
      {{0x3D, 0xD8, 'a', 0}, std::nullopt},        // high surrogate before a letter
      {{0x26, 0xDC, 0x3D, 0xD8}, std::nullopt},    // the pair in the wrong order
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_credential_blob(c.blob.data(), c.blob.size()), c.text) << c.blob.size();
  }
}

TEST(CredentialFailure, WordsEachSystemError) {
  const std::pair<unsigned long, std::string> cases[] = {
      {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {1168, "Platform secure storage failure: Windows ERROR_NOT_FOUND"},
      {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {5, "Platform secure storage failure: Windows error code 5"},
      {4294967295ul, "Platform secure storage failure: Windows error code 4294967295"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(credential_failure(code), text);
}

// Each expected form is what the C run time's parser reads back as the
// original argument.
TEST(CommandLine, QuotesOnlyWhatTheParserWouldSplitOrUnescape) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"C:\\dir\\x.exe", "C:\\dir\\x.exe"},  // backslashes alone are literal
      {"", "\"\""},
      {"PID eq 42", "\"PID eq 42\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},            // a backslash before a quote is doubled, plus one
      {"C:\\with space\\", "\"C:\\with space\\\\\""},  // trailing backslashes before the closing quote
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_argument(arg), quoted) << arg;
  EXPECT_EQ(command_line("tasklist", {"/FI", "PID eq 42", "/FO", "CSV", "/NH"}),
            "tasklist /FI \"PID eq 42\" /FO CSV /NH");
}

TEST(UrlProtocol, OnlyPlainSchemeNamesBecomeKeys) {
  for (const char* ok : {"lark", "Lark", "x-lark+1.0"}) EXPECT_TRUE(valid_scheme(ok)) << ok;
  for (const char* bad : {"", "1lark", "lark\\shell", "la rk", "lark:", "..\\x"}) EXPECT_FALSE(valid_scheme(bad)) << bad;
}

TEST(UrlProtocol, CommandQuotesTheProgramAndTheLink) {
  EXPECT_EQ(url_protocol_command("C:\\Program Files\\Lark\\lark.exe"), "\"C:\\Program Files\\Lark\\lark.exe\" \"%1\"");
}

TEST(Hotkey, ChordsInRegisterHotKeyTerms) {
  const struct {
    Chord chord;
    std::optional<std::pair<unsigned, unsigned>> hotkey;
  } cases[] = {
      {{kControl | kAlt, ' '}, std::pair(3u, 0x20u)},  // the quick-ask shortcut
      {{kControl | kAlt | kShift, ' '}, std::pair(7u, 0x20u)},
      {{kSuper, 'q'}, std::pair(8u, unsigned('Q'))},
      {{0, '7'}, std::pair(0u, unsigned('7'))},
      {{kControl, 0xff0d}, std::nullopt},  // Return: not a key this form names
  };
  for (const auto& c : cases) {
    auto h = hotkey_of(c.chord);
    ASSERT_EQ(h.has_value(), c.hotkey.has_value()) << c.chord.key;
    if (h) {
      EXPECT_EQ(std::pair(h->modifiers, h->virtual_key), *c.hotkey);
    }
  }
}

TEST(InstallerLaunch, PassiveFormOfEachWindowsPackage) {
  const std::string file = "C:\\Temp\\lark update\\Lark_1.2.3_x64.msi";
  auto msi = installer_launch(InstallerKind::kWindowsMsi, file);
  ASSERT_TRUE(msi);
  EXPECT_EQ(command_line(msi->program, msi->args),
            "msiexec.exe /i \"C:\\Temp\\lark update\\Lark_1.2.3_x64.msi\" /passive /promptrestart");
  auto exe = installer_launch(InstallerKind::kWindowsExecutable, "C:\\Temp\\setup.exe");
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->program, "C:\\Temp\\setup.exe");
  EXPECT_EQ(exe->args, (std::vector<std::string>{"/P", "/UPDATE"}));
  EXPECT_FALSE(installer_launch(InstallerKind::kLinuxBundle, file));
  EXPECT_FALSE(installer_launch(InstallerKind::kLinuxExecutable, file));
}

TEST(OutsideLaunch, BrowserAndTerminalForms) {
  auto b = browser_launch("https://Example.com/a?b#c");
  EXPECT_EQ(b.program, "rundll32.exe");
  EXPECT_EQ(b.args, (std::vector<std::string>{"url.dll,FileProtocolHandler", "https://Example.com/a?b#c"}));
  EXPECT_EQ(b.console, Console::inherited);
  EXPECT_FALSE(b.null_stdio);

  auto t = terminal_launch("claude auth login");
  EXPECT_EQ(t.program, "powershell.exe");
  EXPECT_EQ(t.args, (std::vector<std::string>{"-NoExit", "-Command", "claude auth login"}));
  EXPECT_EQ(t.console, Console::new_window);
  EXPECT_EQ(command_line(t.program, t.args), "powershell.exe -NoExit -Command \"claude auth login\"");
}

}  // namespace
}  // namespace lark::platform::win32
