// The real clock and port probe and the std::filesystem half of the disk,
// the same on every system; the rest of the disk is in real_seams_linux.cc
// and real_seams_win32.cc.

#include "localhost/real_seams.h"

#include <thread>

#include "localhost/host_files.h"
#include "localhost/port_hygiene.h"
#include "platform/socket_owner.h"

namespace lark::localhost {

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

class TcpProbe final : public PortProbe {
 public:
  bool port_in_use(std::uint16_t port) override { return tcp_port_in_use(port); }
  // Only an owner of other_user counts. Every other SocketOwner value the platform returns gives
  // false.
  bool held_by_other_user(std::uint16_t port) override {
    return platform::tcp_listener_owner(port) == platform::SocketOwner::other_user;
  }
};

}  // namespace

Result<void> StdFileSystemPart::create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(disk_error_text(ec));
  return {};
}

Result<std::vector<DirEntry>> StdFileSystemPart::list_directory(const std::filesystem::path& path) {
  std::error_code ec;
  std::vector<DirEntry> out;
  std::filesystem::directory_iterator it(path, ec), end;
  // Incrementing with ec means a failed step ends the loop, and the whole listing then fails,
  // dropping the entries already gathered.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // symlink_status does not follow links, so a link to a directory is reported as not a
    // directory. A status error leaves the type other than directory, which also gives false.
    const bool dir = it->symlink_status(sec).type() == std::filesystem::file_type::directory;
    out.push_back({path_utf8(it->path().filename()), dir});
  }
  if (ec) return fail(disk_error_text(ec));
  return out;
}

std::unique_ptr<Clock> make_steady_clock() { return std::make_unique<SteadyClock>(); }
std::unique_ptr<PortProbe> make_tcp_probe() { return std::make_unique<TcpProbe>(); }

}  // namespace lark::localhost
