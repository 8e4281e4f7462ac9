// Where the host lives on Linux: under the XDG data folder.

#include "localhost/host_files.h"

namespace lark::localhost {

namespace fs = std::filesystem;

namespace {

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; nothing when neither
// gives an absolute path.
std::optional<fs::path> data_dir(const platform::Environment& env) {
  if (auto xdg = env_path_value(env, "XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg);
  }
  if (auto home = env_path_value(env, "HOME"); home && fs::path(*home).is_absolute()) {
    return fs::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace

const char* const kBundledNode = "node";
const char kPathListSeparator = ':';

std::optional<fs::path> default_host_home(const platform::Environment& env) {
  if (auto base = data_dir(env)) return *base / "Lark" / "host";
  return std::nullopt;
}

std::optional<fs::path> legacy_host_dir(const platform::Environment& env) {
  if (auto base = data_dir(env)) return *base / "Vale" / "host";
  return std::nullopt;
}

}  // namespace lark::localhost
