// The Linux form of the listener table: /proc with process descriptors.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include "localhost/port_hygiene.h"

namespace lark::localhost {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// ---- Linux /proc --------------------------------------------------------------

namespace {

// Reads hexadecimal digits in either case into an unsigned long, so "0100007F" gives 0x0100007F.
// An empty string, or any character that is not a hex digit, gives nothing.
std::optional<unsigned long> parse_hex(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned long v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned long>(d);
  }
  return v;
}

}  // namespace

std::vector<std::string> parse_proc_net_tcp(std::string_view table, std::uint16_t port) {
  // The kernel prints the address as the 32-bit network-order value read as a
  // native integer, and the port in host order.
  const unsigned long loopback = htonl(INADDR_LOOPBACK);
  // The state code the kernel prints for a listening socket.
  constexpr const char* kListen = "0A";
  std::vector<std::string> inodes;
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::vector<std::string> f;
    for (std::string w; row >> w;) f.push_back(w);
    // Rows with fewer than ten fields, or in any state other than listening, are skipped.
    if (f.size() < 10 || f[3] != kListen) continue;
    const std::string& local = f[1];
    auto colon = local.find(':');
    // A loopback IPv4 entry is eight hex digits, a colon and four hex digits, 13 characters in
    // all. Any other shape is skipped, which also keeps both substr calls below in range.
    if (colon != 8 || local.size() != 13) continue;
    auto addr = parse_hex(std::string_view(local).substr(0, 8));
    auto p = parse_hex(std::string_view(local).substr(9));
    const std::string& inode = f[9];
    const bool number = !inode.empty() && std::all_of(inode.begin(), inode.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (addr && p && *addr == loopback && *p == port && number) inodes.push_back(inode);
  }
  return inodes;
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> read_small(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::string s(4096, '\0');
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<std::size_t>(f.gcount()));
  return s;
}

int pidfd_open(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int pidfd_send_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

class ProcTable final : public ListenerTable {
 public:
  ProcTable(fs::path root, ProcessEnder* ender) : root_(std::move(root)), ender_(ender) {}

  // The table is read once, then every all-digit entry of the proc root has its descriptors
  // checked against each inode. A process is pushed once per matching inode, so one holding two
  // such sockets appears twice. An unreadable table or no matching inode returns empty before any
  // process is scanned.
  std::vector<std::string> loopback_listeners(std::uint16_t port) override {
    auto table = read_whole(root_ / "net" / "tcp");
    if (!table) return {};
    auto inodes = parse_proc_net_tcp(*table, port);
    std::vector<std::string> pids;
    if (inodes.empty()) return pids;
    std::error_code ec;
    // If the root cannot be opened, ec is set and the loop runs zero times.
    for (const auto& proc : fs::directory_iterator(root_, ec)) {
      std::string pid = proc.path().filename().string();
      if (!all_digits(pid)) continue;
      for (const auto& inode : inodes) {
        if (owns_socket(pid, inode)) pids.push_back(pid);
      }
    }
    return pids;
  }

  bool is_node(const std::string& pid) override {
    if (!all_digits(pid)) return false;
    std::error_code ec;
    auto exe = fs::read_symlink(root_ / pid / "exe", ec);
    if (!ec) {
      std::string name = exe.filename().string();
      // A program replaced on disk while running reads as ".../node (deleted)".
      constexpr std::string_view kDeleted = " (deleted)";
      // The length test keeps a name that is only the suffix from being cut to nothing. So "node
      // (deleted)" becomes "node".
      if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
      return name == "node" || name == "nodejs";
    }
    // Without access to the program file, fall back on the name the kernel keeps.
    auto comm = read_small(root_ / pid / "comm");
    if (!comm) return false;
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\0')) comm->pop_back();
    return *comm == "node" || *comm == "nodejs";
  }

  void end(const std::string& pid_text, std::uint16_t port) override {
    // Nine digits at most keeps std::stoi within int (999999999 < 2^31), so it cannot throw on
    // overflow.
    if (!all_digits(pid_text) || pid_text.size() > 9) return;
    int pid = std::stoi(pid_text);
    // Process 0 and process 1 are never ended.
    if (pid <= 1) return;
    if (ender_) {
      // With an ender set, the pidfd pinning and re-checks below are skipped entirely.
      ender_->end(pid);
      return;
    }
    // Pin the process first, then check that what is pinned is still the Node
    // listener: a number that was reused in between is never signalled.
    int pidfd = pidfd_open(pid);
    if (pidfd < 0) return;
    // The listener and Node checks run again after pinning, since the number may have changed
    // hands since loopback_listeners ran.
    if (still_listening(pid_text, port) && is_node(pid_text)) {
      if (pidfd_send_signal(pidfd, SIGKILL) == 0) {
        // As taskkill does, return once the process is gone (or after a second).
        pollfd p{pidfd, POLLIN, 0};
        (void)::poll(&p, 1, 1000);
      }
    }
    ::close(pidfd);
  }

 private:
  static std::optional<std::string> read_whole(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Looks for a descriptor link reading "socket:[INODE]". A fd folder that cannot be listed, such
  // as another user's process, gives no entries and so false. Per-link read errors are passed
  // over.
  bool owns_socket(const std::string& pid, const std::string& inode) {
    const std::string want = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(root_ / pid / "fd", ec)) {
      std::error_code lec;
      auto target = fs::read_symlink(fd.path(), lec);
      if (!lec && target.native() == want) return true;
    }
    return false;
  }

  bool still_listening(const std::string& pid, std::uint16_t port) {
    // The table is read fresh rather than reusing an earlier inode list, so a listener that closed
    // before the pidfd was opened no longer counts.
    auto table = read_whole(root_ / "net" / "tcp");
    if (!table) return false;
    for (const auto& inode : parse_proc_net_tcp(*table, port)) {
      if (owns_socket(pid, inode)) return true;
    }
    return false;
  }

  fs::path root_;
  ProcessEnder* ender_;
};

}  // namespace

std::unique_ptr<ListenerTable> make_proc_listener_table(fs::path proc_root, ProcessEnder* ender) {
  return std::make_unique<ProcTable>(std::move(proc_root), ender);
}

// Takes the proc root and ender from the default arguments of make_proc_listener_table's
// declaration.
std::unique_ptr<ListenerTable> make_system_listener_table() { return make_proc_listener_table(); }

}  // namespace lark::localhost
