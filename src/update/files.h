#pragma once
// The updater's own files: the private "updates" folder of the profile, new
// files and folders in it under names no one else chose, and the record of
// the highest installed version, replaced whole. Each system's form is in
// files_posix.cc or files_win32.cc; every failure is the system's reason,
// which the caller puts after what it was doing.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lark::update {

/// `<profile>/updates`, made when missing and kept private to this user
/// (mode 0700 on Linux; on Windows the profile's own permissions). A link,
/// or a folder of someone else, is refused: "<folder> is not a private folder".
Result<std::filesystem::path> private_updates_dir(const std::filesystem::path& profile);

/// A new empty file `<dir>/<prefix><six random characters>`, made here and
/// nowhere else (mode 0600 on Linux).
Result<std::filesystem::path> new_private_file(const std::filesystem::path& dir, std::string_view prefix);

/// A new folder `<dir>/<prefix><six random characters>` (mode 0700 on Linux).
Result<std::filesystem::path> new_private_folder(const std::filesystem::path& dir, std::string_view prefix);

/// Writes `bytes` into `file`, which must not exist yet.
Result<void> write_new_file(const std::filesystem::path& file, std::span<const unsigned char> bytes);

/// Replaces `file` by one holding `text`, written aside and moved over it:
/// the file is either whole or as it was.
Result<void> replace_file(const std::filesystem::path& file, std::string_view text);

/// The release side's names of this system ("linux", "windows") and of the
/// machine this program runs on ("x86_64", "aarch64").
std::string release_os();
std::string machine_arch();

}  // namespace lark::update
