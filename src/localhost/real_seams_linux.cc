// The disk behind the supervisor on Linux: POSIX calls, so a pipe put in place
// of a file never blocks a read and a replacement is renamed over in one step.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "localhost/real_seams.h"
#include "platform/path_trust.h"

namespace lark::localhost {

namespace fs = std::filesystem;

namespace {

class DiskFileSystem final : public StdFileSystemPart {
 public:
  bool exists(const fs::path& path) override {
    struct stat st {};
    // stat follows links, so a dangling link reads as missing.
    return ::stat(path.c_str(), &st) == 0;
  }

  std::optional<std::string> read_file(const fs::path& path, std::size_t limit) override {
    // Non-blocking open: a pipe put in place of the file must not hang the wait.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    // The size is checked before reading, and again in the loop, because the file may grow after
    // fstat. With a limit of 4096, a 5000-byte file is refused here. Pipes and devices fail
    // S_ISREG and are never read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= limit) {
      std::string data;
      char buf[8192];
      bool ok = true;
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried instead of failing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          ok = false;
          break;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > limit) {
          ok = false;
          break;
        }
      }
      if (ok) out = std::move(data);
    }
    ::close(fd);
    return out;
  }

  std::optional<std::string> stamp(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Device, inode, size and modification seconds.nanoseconds joined by colons, for example
    // "64769:42:512:100.250".
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }

  Result<void> copy_file(const fs::path& from, const fs::path& to) override {
    struct stat st {};
    // stat follows links, so the link's target must be a regular file.
    if (::stat(from.c_str(), &st) != 0) return fail(std::strerror(errno));
    // Copying a pipe or device would block or never end.
    if (!S_ISREG(st.st_mode)) return fail(from.string() + " is not a regular file");
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    return {};
  }

  Result<void> replace_file(const fs::path& path, std::string_view content) override {
    // The temporary sits in the same directory, so the rename below stays on one file system and
    // replaces the name in one step.
    const fs::path temp = path.string() + ".new";
    // O_NOFOLLOW makes the open fail if a link is placed at the ".new" name. O_TRUNC clears a
    // leftover from an earlier run.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(std::strerror(errno));
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      // A write interrupted by a signal is retried. A short write continues from `done`.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::strerror(error));
      }
      done += static_cast<std::size_t>(n);
    }
    // The data is flushed to disk before the rename, so the name never points at content that is
    // not yet written. Every failure from here on removes the temporary.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      return fail(std::strerror(error));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      return fail(std::strerror(error));
    }
    return {};
  }

  std::optional<platform::PathOwner> owner(const fs::path& path) override { return platform::disk_path_owner(path); }
};

}  // namespace

std::uint32_t current_user_id() { return platform::current_user(); }

std::string disk_error_text(const std::error_code& ec) { return ec.message(); }

std::unique_ptr<FileSystem> make_disk_file_system() { return std::make_unique<DiskFileSystem>(); }

}  // namespace lark::localhost
