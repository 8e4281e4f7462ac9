#pragma once
// Where the local host keeps its files, and reading the two the shell needs:
// config.json for the port and admin.token for the administration token.
// Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "localhost/seams.h"
#include "platform/result.h"

namespace lark::localhost {

inline constexpr std::uint16_t kDefaultHostPort = 7421;
/// Files bigger than this are not a config or a token the host wrote.
inline constexpr std::size_t kHostFileLimit = 1 << 20;

/// The host's home: LARK_HOST_DIR, else VALE_HOST_DIR (each when set to non-empty
/// UTF-8), else default_host_home.
std::optional<std::filesystem::path> host_home_dir(const platform::Environment& env);

/// This system's home of the host, where no variable overrides it.
/// Linux: $XDG_DATA_HOME/Lark/host (an absolute XDG_DATA_HOME only), else
/// $HOME/.local/share/Lark/host; nothing when no absolute default can be formed.
/// Windows: %APPDATA%\Lark\windows-host, or the relative Lark\windows-host when
/// APPDATA is unset or not UTF-8 (the host's own rule).
std::optional<std::filesystem::path> default_host_home(const platform::Environment& env);

/// The former version's home: the same folder with Vale in place of Lark. No override.
std::optional<std::filesystem::path> legacy_host_dir(const platform::Environment& env);

/// The value of an environment variable naming a folder: nothing when it is
/// unset, empty or not UTF-8.
std::optional<std::string> env_path_value(const platform::Environment& env, const char* name);

/// A path from UTF-8 text, and its UTF-8 text. (On Windows the narrow forms of
/// std::filesystem use the ANSI code page, not UTF-8.)
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_utf8(const std::filesystem::path& path);

/// The file name of the node program bundled beside the executable ("node",
/// "node.exe" on Windows).
extern const char* const kBundledNode;
/// What separates the folders of PATH (':', ';' on Windows).
extern const char kPathListSeparator;

/// The port named by "port" in config.json's text: an integer from 1 to 65535,
/// else 7421.
std::uint16_t parse_host_port(std::string_view config_json);

/// config.json's text with "port" set to `port`: every other key of an object
/// document is kept as it was; anything else (missing, not JSON, not an
/// object) becomes {"port": port}.
std::string config_with_port(std::optional<std::string_view> config_json, std::uint16_t port);

/// read_host_port: parse_host_port of home/config.json, 7421 when unreadable.
std::uint16_t read_host_port(FileSystem& fs, const std::filesystem::path& home);

/// The token in admin.token's content: nothing when it is not valid UTF-8, else the
/// text without leading and trailing Unicode White_Space (possibly empty).
std::optional<std::string> parse_admin_token(std::string_view content);

/// Copies a directory tree: real directories recursively, everything else (links
/// followed) as files, replacing files of the same name. Stops at the first failure.
Result<void> copy_dir_recursive(FileSystem& fs, const std::filesystem::path& from,
                                const std::filesystem::path& to);

/// Copies the former home into the home once: only when home/state.json is
/// missing and legacy/state.json exists. The former admin.token is not copied.
/// A failed copy is ignored.
void migrate_legacy_home(FileSystem& fs, const std::filesystem::path& legacy,
                         const std::filesystem::path& home);

}  // namespace lark::localhost
