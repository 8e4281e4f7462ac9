// Program entry on Windows, for as long as this build has no web view
// backend: the window needs Microsoft WebView2, whose SDK this build cannot
// include. The shell's own logic that needs no web view still runs (its
// arguments, its identity); then the program says plainly, in a message box
// and its exit code, that it cannot open its window.
//
// "--version" and "--help" print their text and exit with 0, as on Linux
// (shell/launch.h). With LARK_NO_DIALOGS set
// (tests, scripts) the message goes to standard error instead of a box that
// would wait for a click.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.h"
#include "shell/launch.h"

namespace {

/// The exit code of a start that could not open the window.
constexpr int kExitNoWebView = 3;

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The C runtime's argv is in the ANSI code page: a link or path with other
// characters would arrive damaged, so the wide command line is read instead.
std::vector<std::string> process_args() {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
  }
  return args;
}

std::string no_web_view_message(std::span<const std::string> args) {
  using namespace lark;
  std::string text = std::string(config::kProductName) + " " + std::string(config::kVersion) +
                     " can't open its window: this Windows build has no web view backend yet (it needs "
                     "Microsoft WebView2, which this build does not include).";
  const std::string_view schemes[] = {config::kLinkScheme};
  if (shell::link_from_args(args, schemes)) text += " The link it was given was not opened.";
  return text;
}

}  // namespace

int main() {
  const std::vector<std::string> args = process_args();
  if (const auto info = lark::shell::info_request(args); info != lark::shell::InfoRequest::none) {
    std::fputs(lark::shell::info_text(info).c_str(), stdout);
    return 0;
  }
  const std::string message = no_web_view_message(args);
  const char* no_dialogs = std::getenv("LARK_NO_DIALOGS");
  if (no_dialogs && *no_dialogs) {
    std::fprintf(stderr, "%s\n", message.c_str());
  } else {
    MessageBoxW(nullptr, widen(message).c_str(), widen(lark::config::kProductName).c_str(), MB_OK | MB_ICONERROR);
  }
  return kExitNoWebView;
}
