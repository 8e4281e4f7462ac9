#pragma once
// How this copy of the program was installed, and where a per-user bundle
// keeps its versions. The release packages put a one-line file "packaging"
// beside the executable ("bundle" or "deb"); a build tree or a copied program
// has none. A bundle install is laid out as
//   <root>/versions/<version>/lark   one unpacked bundle per version
//   <root>/current                   symlink to versions/<version>
// so a path inside versions/ changes with every update while
// <root>/current/lark does not.
//
// Threads: any; these read the file system at most.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lark::platform {

enum class Installation {
  kUnpackaged,  // no packaging file: a build tree or a copied program
  kBundle,      // the per-user bundle: updates replace its version folder
  kDeb,         // the system package: the package manager keeps it current
};

/// The installation the text of a packaging file names ("bundle" or "deb",
/// surrounding white space ignored); anything else, or no file, is
/// kUnpackaged.
Installation installation_named(const std::optional<std::string>& packaging);

/// The installation of the program whose resolved executable is
/// `executable`, from the packaging file in its folder.
Installation read_installation(const std::filesystem::path& executable);

/// A program inside a bundle's versions folder.
struct BundleLocation {
  std::filesystem::path root;  // the folder holding versions/ and current
  std::string version;         // the name of its folder under versions/
  std::string program;         // the executable's file name
};

/// The root and version of `<root>/versions/<version>/<program>` (an
/// absolute path; a version folder's name never starts with a dot); nothing
/// for any other path.
std::optional<BundleLocation> bundle_location(const std::filesystem::path& executable);

/// The path the system should start this program by (start at sign-in, the
/// link handler): `<root>/current/<program>` for a program inside a bundle's
/// versions folder, so the registration survives updates; otherwise the
/// path as it is.
std::filesystem::path stable_launch_path(const std::filesystem::path& executable);

}  // namespace lark::platform
