#pragma once
// The side effects of the local host supervisor, each behind an interface so
// the procedure can run against fakes: environment, file system, clock, port
// probe, key store, listener table and random bytes. The environment, the
// random source and the key store are the shared ones of the platform layer; the real
// implementations of the others are in real_seams.h.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_store.h"
#include "platform/path_trust.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/seams.h"

namespace lark::localhost {

struct DirEntry {
  std::string name;
  bool is_directory = false;  // a real directory, not a link to one
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// True when the path's metadata can be read (a file or a directory, links followed).
  virtual bool exists(const std::filesystem::path& path) = 0;
  /// The whole content of a regular file (links followed), or nothing when it is
  /// missing, unreadable, not a regular file or larger than `limit` bytes. Never
  /// blocks on a pipe or device.
  virtual std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit) = 0;
  /// What identifies this version of a file (its inode, size and modification
  /// time): a file rewritten or replaced gets another stamp. Nothing when missing.
  virtual std::optional<std::string> stamp(const std::filesystem::path& path) = 0;
  virtual Result<void> create_directories(const std::filesystem::path& path) = 0;
  /// The entries of a directory in the order the system lists them.
  virtual Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& path) = 0;
  /// Copies a file (links followed) over `to`, replacing a file of that name.
  virtual Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  /// Replaces the file's content in one step (written beside it, then renamed
  /// over it), so a reader sees the old content or the new, never a part.
  virtual Result<void> replace_file(const std::filesystem::path& path, std::string_view content) = 0;
  /// Who owns the file or folder and who may write it (links followed);
  /// nothing when that cannot be read.
  virtual std::optional<platform::PathOwner> owner(const std::filesystem::path& path) = 0;
};

/// A monotonic clock and the way to wait on it.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

class PortProbe {
 public:
  virtual ~PortProbe() = default;
  /// True when a TCP connection to 127.0.0.1 at `port` opens within 250 ms.
  virtual bool port_in_use(std::uint16_t port) = 0;
  /// True when the socket that takes connections to 127.0.0.1 at `port`
  /// belongs to another user of this computer, or to a process whose user
  /// cannot be read; false when it is this user's or no such socket is listed.
  virtual bool held_by_other_user(std::uint16_t port) = 0;
};

/// Who listens on a loopback port, and ending such a process. Process numbers are
/// kept as text, as the system's tools print them.
class ListenerTable {
 public:
  virtual ~ListenerTable() = default;
  /// Process numbers of every listening socket bound to exactly 127.0.0.1:`port`,
  /// one per socket found, in the order found. Nothing when the table cannot be read.
  virtual std::vector<std::string> loopback_listeners(std::uint16_t port) = 0;
  /// True when the process is a Node.js program.
  virtual bool is_node(const std::string& pid) = 0;
  /// Forcefully ends the process; failures are ignored.
  virtual void end(const std::string& pid, std::uint16_t port) = 0;
};

/// Everything ensure_local_host touches besides the shell state.
struct Seams {
  platform::Environment* env = nullptr;
  FileSystem* fs = nullptr;
  Clock* clock = nullptr;
  PortProbe* probe = nullptr;
  platform::KeyStore* secrets = nullptr;  // may be null: no store, no secret key
  ListenerTable* listeners = nullptr;
  platform::RandomSource* random = nullptr;
  platform::ProcessLauncher* launcher = nullptr;
  /// Folder of the running executable; nothing when it cannot be determined.
  std::optional<std::filesystem::path> resource_dir;
  /// Where a shell built in a build tree takes the host from: the source
  /// folder it was built from, when resource_dir is that build's shell folder.
  struct BuildTree {
    std::filesystem::path shell_dir;
    std::filesystem::path source_dir;
  };
  std::optional<BuildTree> build_tree;
  /// The person running the shell: the host's files must be theirs or root's.
  std::uint32_t user = 0;
};

}  // namespace lark::localhost
