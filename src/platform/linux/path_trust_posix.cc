/*
 * Reports a path's owning user, whether its group or others may write to it, and its sticky bit,
 * along with the process's real user id.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_trust.h"

namespace lark::platform {

std::optional<PathOwner> disk_path_owner(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return PathOwner{static_cast<std::uint32_t>(st.st_uid), (st.st_mode & (S_IWGRP | S_IWOTH)) != 0,
                   (st.st_mode & S_ISVTX) != 0};
}

std::uint32_t current_user() { return static_cast<std::uint32_t>(::getuid()); }

}  // namespace lark::platform
