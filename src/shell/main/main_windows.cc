// Program entry on Windows. The window needs the Microsoft Edge WebView2
// Runtime: without one installed the program says where to get it and exits
// with kExitNoRuntime. The window itself is not wired yet: with a runtime
// found the program says so and exits with kExitNoWebView. The shell's own
// logic that needs no web view still runs (its arguments, its identity).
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

#include "platform/windows/webview2_loader.h"
#include "shell/config.h"
#include "shell/launch.h"

namespace {

/// The exit code of a start that found the runtime but has no window to open.
constexpr int kExitNoWebView = 3;
/// The exit code of a start on a computer without the WebView2 Runtime.
constexpr int kExitNoRuntime = 4;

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

std::string with_link_note(std::string text, std::span<const std::string> args) {
  const std::string_view schemes[] = {lark::config::kLinkScheme};
  if (lark::shell::link_from_args(args, schemes)) text += " The link it was given was not opened.";
  return text;
}

std::string product_and_version() {
  return std::string(lark::config::kProductName) + " " + std::string(lark::config::kVersion);
}

std::string no_runtime_message(std::span<const std::string> args) {
  return with_link_note(product_and_version() +
                            " can't open its window because the Microsoft Edge WebView2 Runtime is not "
                            "installed: get it from " +
                            std::string(lark::platform::wv2::kRuntimeDownloadUrl) + " and start " +
                            std::string(lark::config::kProductName) + " again.",
                        args);
}

std::string no_web_view_message(std::span<const std::string> args) {
  return with_link_note(product_and_version() +
                            " can't open its window: this Windows build has no web view backend yet.",
                        args);
}

void tell(const std::string& message) {
  const char* no_dialogs = std::getenv("LARK_NO_DIALOGS");
  if (no_dialogs && *no_dialogs) {
    std::fprintf(stderr, "%s\n", message.c_str());
  } else {
    MessageBoxW(nullptr, widen(message).c_str(), widen(lark::config::kProductName).c_str(), MB_OK | MB_ICONERROR);
  }
}

}  // namespace

int main() {
  const std::vector<std::string> args = process_args();
  if (const auto info = lark::shell::info_request(args); info != lark::shell::InfoRequest::none) {
    std::fputs(lark::shell::info_text(info).c_str(), stdout);
    return 0;
  }
  if (!lark::platform::wv2::find_runtime(lark::platform::wv2::runtime_search_for_this_program())) {
    tell(no_runtime_message(args));
    return kExitNoRuntime;
  }
  tell(no_web_view_message(args));
  return kExitNoWebView;
}
