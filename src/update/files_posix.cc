// The updater's files on Linux: private modes, mkostemp/mkdtemp names and an
// fsync before the rename.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "update/files.h"

namespace lark::update {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must run before any other call that could overwrite it.
std::string last_error() { return std::strerror(errno); }

}  // namespace

Result<fs::path> private_updates_dir(const fs::path& profile) {
  std::error_code ec;
  fs::create_directories(profile, ec);
  const fs::path dir = profile / "updates";
  // An existing entry (EEXIST) is allowed through, so that the checks below decide whether it is
  // acceptable; the ignored create_directories error shows up here as mkdir's own reason.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_error());
  struct stat st{};
  // lstat, not stat, so a symlink at this path is seen as a link and fails the S_ISDIR test
  // instead of being followed.
  if (::lstat(dir.c_str(), &st) != 0) return fail(last_error());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail(dir.string() + " is not a private folder");
  // Only differing bits trigger chmod: an existing 0755 folder becomes 0700.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail(last_error());
  return dir;
}

Result<fs::path> new_private_file(const fs::path& dir, std::string_view prefix) {
  // mkostemp replaces the trailing six X's and creates the file exclusively with mode 0600; the
  // descriptor is closed, and the empty file stays.
  std::string name = (dir / (std::string(prefix) + "XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(last_error());
  ::close(fd);
  return fs::path(name);
}

Result<fs::path> new_private_folder(const fs::path& dir, std::string_view prefix) {
  std::string name = (dir / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return fail(last_error());
  return fs::path(name);
}

Result<void> write_new_file(const fs::path& file, std::span<const unsigned char> bytes) {
  // O_EXCL fails when the name already exists, a symlink included; short writes continue from
  // `done`, EINTR retries, and a zero-byte write counts as failure so the loop cannot spin.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else done += static_cast<std::size_t>(n);
  }
  // Captured before close, which may change errno; on success the text is simply unused.
  const std::string why = last_error();
  if (fd >= 0) ::close(fd);
  if (!written) return fail(why);
  return {};
}

Result<void> replace_file(const fs::path& file, std::string_view text) {
  // The temporary file sits in the same folder, so rename stays on one filesystem and swaps the
  // name in one step.
  std::string temp = (file.parent_path() / (file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(last_error());
  // A single write must take all of `text`; a short write counts as failure, and fsync puts the
  // data on disk before the name points at it.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    auto why = last_error();
    ::unlink(temp.c_str());
    return fail(std::move(why));
  }
  return {};
}

std::string release_os() { return "linux"; }

// A failing uname falls back to "x86_64"; "amd64" and "arm64" become the release names, and
// anything else such as "armv7l" passes through unchanged.
std::string machine_arch() {
  utsname name{};
  if (uname(&name) != 0) return "x86_64";
  std::string machine = name.machine;
  if (machine == "amd64") return "x86_64";
  if (machine == "arm64") return "aarch64";
  return machine;
}

}  // namespace lark::update
