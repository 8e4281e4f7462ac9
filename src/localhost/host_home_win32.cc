// Where the host lives on Windows: under the roaming application data folder,
// by the host's own rule (an unusable APPDATA counts as empty, which leaves
// the path relative to the current directory, as the host resolves it too).

#include "localhost/host_files.h"
#include "platform/utf8.h"

namespace lark::localhost {

namespace fs = std::filesystem;

namespace {

fs::path app_data(const platform::Environment& env) {
  auto v = env.get("APPDATA");
  if (!v || !platform::is_valid_utf8(*v)) return {};
  return path_from_utf8(*v);
}

}  // namespace

const char* const kBundledNode = "node.exe";
const char kPathListSeparator = ';';

std::optional<fs::path> default_host_home(const platform::Environment& env) { return app_data(env) / "Lark" / "windows-host"; }

std::optional<fs::path> legacy_host_dir(const platform::Environment& env) { return app_data(env) / "Vale" / "windows-host"; }

}  // namespace lark::localhost
