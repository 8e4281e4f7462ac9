#pragma once
// Sending the person out of the app: a web address to the default browser, an
// AI provider's sign-in to a terminal that stays open. Each starts one outside
// program and returns its handle at once; nothing waits for what that program
// does (the caller hands it to a platform::ChildReaper).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace lark::commands {

inline constexpr std::string_view kInvalidAddress = "Only valid HTTP and HTTPS website addresses can be opened.";
inline constexpr std::string_view kBrowserFailure = "Couldn't open your default browser: ";
inline constexpr std::string_view kUnknownProvider = "Choose Claude or Codex to connect an AI account.";
inline constexpr std::string_view kTerminalFailure = "Couldn't open a terminal for provider sign-in: ";


/// The address to open: `url` without surrounding Unicode white space, when it
/// is an http or https address (scheme in any letter case) with a non-empty
/// host part and no white space, control character (C0, DEL, C1) or invisible
/// formatting mark (zero-width, direction) inside; otherwise the
/// invalid-address failure.
Result<std::string> validate_external_url(std::string_view url);

/// The fixed sign-in command of a provider ("claude", "codex"; exact case).
std::optional<std::string_view> provider_command(std::string_view provider);

/// The launch that opens `address` in the default browser: xdg-open with the
/// address as its one argument, no shell involved.
platform::LaunchSpec browser_launch(const std::string& address);

/// The launch that runs `command` (a fixed text from the provider table) in a
/// terminal window that stays open afterwards with the person's shell.
platform::LaunchSpec terminal_launch(const std::string& terminal, std::string_view command);

/// x-terminal-emulator when it is on `path` (a PATH value), else xterm.
std::string find_terminal(std::string_view path);

/// The browser started for `url`, or the invalid-address or browser failure.
Result<std::unique_ptr<platform::ChildProcess>> open_external_url(platform::ProcessLauncher& launcher,
                                                                  std::string_view url);
/// The terminal started for `provider`'s sign-in, or the unknown-provider or
/// terminal failure.
Result<std::unique_ptr<platform::ChildProcess>> open_ai_login(platform::ProcessLauncher& launcher,
                                                              std::string_view provider, const std::string& terminal);

}  // namespace lark::commands
