#pragma once
// The real side effects behind the supervisor's seams.

#include <cstdint>
#include <memory>

#include "localhost/seams.h"

namespace lark::localhost {

using platform::make_process_environment;
using platform::make_system_random;
std::unique_ptr<FileSystem> make_disk_file_system();
/// The person running the shell, as the disk's owner() reports owners (the
/// real user id on POSIX systems; 0 on Windows, whose owner() reads no lists).
std::uint32_t current_user_id();
std::unique_ptr<Clock> make_steady_clock();
/// The TCP probe of 127.0.0.1 with the 250 ms connect time-out.
std::unique_ptr<PortProbe> make_tcp_probe();

}  // namespace lark::localhost
