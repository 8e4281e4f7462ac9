#pragma once
// The real side effects behind the supervisor's seams.

#include <cstdint>
#include <memory>
#include <system_error>

#include "localhost/seams.h"

namespace lark::localhost {

/// The half of the real disk that std::filesystem gives alike on every
/// system: making folders and listing one. Each system's disk
/// (real_seams_linux.cc, real_seams_win32.cc) adds reading, stamping, copying
/// and replacing files with its own calls.
class StdFileSystemPart : public FileSystem {
 public:
  Result<void> create_directories(const std::filesystem::path& path) override;
  Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& path) override;
};

/// A std::filesystem failure in words: the system's own (on Windows the
/// library's message would be in the ANSI code page).
std::string disk_error_text(const std::error_code& ec);

std::unique_ptr<FileSystem> make_disk_file_system();
/// The person running the shell, as the disk's owner() reports owners (the
/// real user id on POSIX systems; 0 on Windows, whose owner() reads no lists).
std::uint32_t current_user_id();
std::unique_ptr<Clock> make_steady_clock();
/// The TCP probe of 127.0.0.1 with the 250 ms connect time-out.
std::unique_ptr<PortProbe> make_tcp_probe();

}  // namespace lark::localhost
