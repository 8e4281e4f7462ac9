/*
 * Reads the packaging file beside an executable to tell how it was installed. It also parses paths
 * of the form <root>/versions/<version>/<program>, so that a bundle program can be started through
 * the stable <root>/current path.
 */
#include "platform/installation.h"

#include <fstream>

namespace lark::platform {

namespace fs = std::filesystem;

Installation installation_named(const std::optional<std::string>& packaging) {
  if (!packaging) return Installation::kUnpackaged;
  constexpr std::string_view kSpace = " \t\r\n";
  std::string_view word = *packaging;
  const auto first = word.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return Installation::kUnpackaged;
  // Trims both ends, so " deb\n" gives "deb"; only an exact word matches.
  word = word.substr(first, word.find_last_not_of(kSpace) - first + 1);
  if (word == "bundle") return Installation::kBundle;
  if (word == "deb") return Installation::kDeb;
  return Installation::kUnpackaged;
}

Installation read_installation(const fs::path& executable) {
  if (!executable.has_parent_path()) return Installation::kUnpackaged;
  std::ifstream in(executable.parent_path() / "packaging", std::ios::binary);
  if (!in) return Installation::kUnpackaged;
  // One short line; a file far larger than that is not ours.
  std::string text(64, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount drops the unread zero bytes, so a six-byte file is compared as exactly its six bytes.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return installation_named(text);
}

std::optional<BundleLocation> bundle_location(const fs::path& executable) {
  if (!executable.is_absolute()) return std::nullopt;
  const fs::path normal = executable.lexically_normal();
  const fs::path version_dir = normal.parent_path();
  const fs::path versions = version_dir.parent_path();
  const std::string program = normal.filename().string();
  const std::string version = version_dir.filename().string();
  // Example: /home/u/lark/versions/1.2/lark gives root /home/u/lark, version 1.2 and program lark.
  // A version folder whose name starts with a dot, such as an .incoming- folder, is refused, as is
  // a root that is the file system root.
  if (program.empty() || version.empty() || version.front() == '.' || versions.filename() != "versions" ||
      versions == versions.root_path() || !versions.has_parent_path() ||
      versions.parent_path() == versions.root_path()) {
    return std::nullopt;
  }
  return BundleLocation{versions.parent_path(), version, program};
}

fs::path stable_launch_path(const fs::path& executable) {
  auto at = bundle_location(executable);
  if (!at) return executable;
  return at->root / "current" / at->program;
}

}  // namespace lark::platform
