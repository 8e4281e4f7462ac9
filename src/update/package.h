#pragma once
// Release packages: what kind a package is (by its first bytes, never by its
// address), the file inside a zip archive, and how each kind's installer is
// started.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installation.h"
#include "platform/installer.h"
#include "platform/result.h"

namespace lark::update {

/// Why a system-wide install never updates itself.
inline constexpr std::string_view kManagedByPackageManager =
    "Lark was installed with the system's package manager, which keeps it up to date.";

/// Executable installer: "MZ"; MSI: the compound-file signature
/// D0 CF 11 E0 A1 B1 1A E1; Linux program: "\x7F" "ELF"; Linux bundle: the
/// gzip signature 1F 8B.
using PackageKind = platform::InstallerKind;

/// The installable file of a package: the package itself, or the one file of
/// a zip archive whose name ends ".exe" or ".msi".
struct Installable {
  PackageKind kind;
  std::string file_name;  // a name for the temporary file ("" when the package had none)
  std::vector<unsigned char> bytes;
};

Result<Installable> open_package(std::span<const unsigned char> package);

/// Refuses, by its first bytes, a package of no known kind, one that is not
/// for `os` ("linux", "windows") or, on Linux, one of the wrong kind for
/// `installation`: a bundle install takes only bundles, a program installed
/// without a packaging file only a single executable, and a system package
/// nothing. A zip archive's content is checked when it is opened for the
/// install.
Result<void> package_suits(const std::filesystem::path& package, std::string_view os,
                           platform::Installation installation);

/// The installable file of a package on disk: the package itself, or the file
/// of a zip archive (read whole, up to `max_bytes`), written under a new
/// private folder in `work_dir`.
struct InstallableFile {
  PackageKind kind;
  std::filesystem::path file;
  std::filesystem::path extracted_dir;  // to remove after the install; empty for the package itself
};
Result<InstallableFile> open_package_file(const std::filesystem::path& package, const std::filesystem::path& work_dir,
                                          std::size_t max_bytes);

/// The one file of a zip archive (stored or deflated; no zip64).
Result<std::pair<std::string, std::vector<unsigned char>>> unzip_single_file(std::span<const unsigned char> zip);

}  // namespace lark::update
