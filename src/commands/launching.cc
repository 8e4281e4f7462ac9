#include "commands/launching.h"

#include <unistd.h>

#include "commands/device_identity.h"
#include "platform/utf8.h"

namespace lark::commands {
namespace {

// The code point at `i` of text already checked as UTF-8, advancing `i`.
char32_t code_point_at(std::string_view s, std::size_t& i) { return platform::next_code_point(s, i).value_or(U'\uFFFD'); }

struct ProviderEntry {
  std::string_view provider;
  std::string_view command;
};

constexpr ProviderEntry kProviders[] = {
    {"claude", "claude auth login"},
    {"codex", "codex login"},
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// C0 and C1 controls, DEL, and the zero-width and direction-changing marks.
bool is_control_or_format(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

Result<std::string> validate_external_url(std::string_view url) {
  if (!platform::is_valid_utf8(url)) return fail(std::string(kInvalidAddress));
  // 1. Trim white space at both ends, by code point.
  std::size_t begin = 0, end = url.size();
  for (std::size_t i = 0; i < url.size();) {
    std::size_t at = i;
    if (!platform::is_unicode_white_space(code_point_at(url, i))) { begin = at; break; }
    begin = i;
  }
  for (std::size_t i = begin; i < url.size();) {
    char32_t cp = code_point_at(url, i);
    if (!platform::is_unicode_white_space(cp)) end = i;
  }
  if (end < begin) end = begin;
  std::string trimmed(url.substr(begin, end - begin));
  // 2. ASCII lower-case copy, only for the tests below.
  std::string lower = trimmed;
  for (char& ch : lower) if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // 3. Scheme.
  std::string_view rest;
  if (starts_with(lower, "https://")) rest = std::string_view(lower).substr(8);
  else if (starts_with(lower, "http://")) rest = std::string_view(lower).substr(7);
  else return fail(std::string(kInvalidAddress));
  // 4. Host part up to the first "/", "?" or "#".
  if (rest.substr(0, rest.find_first_of("/?#")).empty()) return fail(std::string(kInvalidAddress));
  // 5. No white space, control or invisible formatting character anywhere
  // inside: the opener and the browser would each read such an address their
  // own way, and the person could not see what is opened.
  for (std::size_t i = 0; i < trimmed.size();) {
    char32_t cp = code_point_at(trimmed, i);
    if (platform::is_unicode_white_space(cp) || is_control_or_format(cp)) return fail(std::string(kInvalidAddress));
  }
  return trimmed;
}

std::optional<std::string_view> provider_command(std::string_view provider) {
  for (const auto& p : kProviders) {
    if (p.provider == provider) return p.command;
  }
  return std::nullopt;
}

platform::LaunchSpec browser_launch(const std::string& address) {
  platform::LaunchSpec launch_spec;
  launch_spec.program = "xdg-open";
  launch_spec.args = {address};
  // The automation port of a test run must not leak into the browser.
  launch_spec.env_remove = {"WEBKIT_INSPECTOR_SERVER"};
  return launch_spec;
}

platform::LaunchSpec terminal_launch(const std::string& terminal, std::string_view command) {
  platform::LaunchSpec launch_spec;
  launch_spec.program = terminal;
  // The command text comes from the fixed provider table only. After it ends,
  // the person's own shell keeps the window open so the outcome stays readable.
  std::string script(command);
  script += "; exec \"${SHELL:-/bin/sh}\"";
  launch_spec.args = {"-e", "/bin/sh", "-c", script};
  launch_spec.env_remove = {"WEBKIT_INSPECTOR_SERVER"};
  return launch_spec;
}

std::string find_terminal(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    std::string_view dir = path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/x-terminal-emulator";
      if (access(candidate.c_str(), X_OK) == 0) return "x-terminal-emulator";
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return "xterm";
}

Result<std::unique_ptr<platform::ChildProcess>> open_external_url(platform::ProcessLauncher& launcher,
                                                                  std::string_view url) {
  auto address = validate_external_url(url);
  if (!address) return fail(address.error());
  auto child = launcher.launch(browser_launch(address.value()));
  if (!child) return fail(std::string(kBrowserFailure) + child.error());
  return child;
}

Result<std::unique_ptr<platform::ChildProcess>> open_ai_login(platform::ProcessLauncher& launcher,
                                                              std::string_view provider, const std::string& terminal) {
  auto command = provider_command(provider);
  if (!command) return fail(std::string(kUnknownProvider));
  auto child = launcher.launch(terminal_launch(terminal, *command));
  if (!child) return fail(std::string(kTerminalFailure) + child.error());
  return child;
}

}  // namespace lark::commands
