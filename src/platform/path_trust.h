#pragma once
// Whether a program file the shell is about to run or load can only have been
// put there by the person running it (or the system): the file and every
// folder above it belong to that person or to root, and no one else may write
// them. A file in a shared folder (the system temporary folder, a folder
// others can write) may have been planted by another user of the computer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lark::platform {

/// What the check needs of one file or folder (links followed).
struct PathOwner {
  std::uint32_t user = 0;
  bool others_can_write = false;  // group or others may write it
  bool sticky = false;            // a shared folder whose entries only their owners may rename or remove
};

/// The owner and mode of a path, or nothing when it cannot be read.
using OwnerOf = std::function<std::optional<PathOwner>(const std::filesystem::path&)>;

/// Nothing when `path` (absolute) and each folder above it belong to `me` or
/// to root and no one else may write them; a folder others can write is
/// allowed on the way only with the sticky bit (as /tmp), since what is in it
/// is then checked by its own owner. Otherwise the sentence that says which
/// and why: "Lark won't use {path}: {which} {why}."
std::optional<std::string> path_trust_problem(const std::filesystem::path& path, const OwnerOf& owner_of,
                                              std::uint32_t me);

/// The real owner and mode of a path on this computer (POSIX systems).
std::optional<PathOwner> disk_path_owner(const std::filesystem::path& path);
/// The real user id of this process (POSIX systems).
std::uint32_t current_user();

}  // namespace lark::platform
