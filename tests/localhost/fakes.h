/*
 * Implements the supervisor's clock, file system, port probe, key store and listener table in
 * memory, so tests set state and failures through public fields and read back what the supervisor
 * did through counters and recorded lists. FakeClock runs scheduled callbacks from inside
 * sleep_for, so a callback can open a port in FakeProbe, put a file into FakeFs or change
 * FakeListeners rows midway through a wait. FakeFs turns every path into its lexically normal
 * generic form before use, so tests and code under test reach the same entry however the path is
 * spelled.
 */
#pragma once
// Fakes of the supervisor's seams. Time is a number the fake clock advances
// only while someone sleeps; events scheduled at a time (a port opening, a file
// appearing) happen when the clock passes it.

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakes/fakes.h"
#include "localhost/seams.h"

namespace lark::localhost::testing {

using lark::testing::CountingRandom;
using lark::testing::FakeChild;
using lark::testing::FakeEnv;
using lark::testing::FakeLauncher;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FakeClock final : public Clock {
 public:
  // The clock starts at start_ and moves only through elapsed_, which sleep_for alone advances.
  time_point now() override { return start_ + elapsed_; }
  void sleep_for(std::chrono::milliseconds d) override {
    ++sleeps_;
    auto until = elapsed_ + d;
    // Run due events in time order.
    for (;;) {
      // Stops once no event is due by the end of this sleep; an event scheduled by a callback is
      // picked up if it is also due.
      auto it = std::find_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first <= until; });
      if (it == events_.end()) break;
      // Any due event proves that the earliest one is due, so events run in time order. For
      // example, events at 50 and 30 in a 100 ms sleep run at 30, then at 50, and the clock ends
      // at 100.
      auto next = std::min_element(events_.begin(), events_.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
      // max keeps the clock from going back for an event scheduled before the current time.
      elapsed_ = std::max(elapsed_, next->first);
      // The event is moved out and erased before it runs, so the callback can add events without
      // invalidating the iterator.
      auto fn = std::move(next->second);
      events_.erase(next);
      fn();
    }
    elapsed_ = until;
  }
  /// Runs `fn` once the clock reaches `at` (measured from the clock's start).
  void at(std::chrono::milliseconds at, std::function<void()> fn) { events_.emplace_back(at, std::move(fn)); }
  /// Runs `fn` `after` from now.
  void after(std::chrono::milliseconds after, std::function<void()> fn) { at(elapsed_ + after, std::move(fn)); }
  std::chrono::milliseconds elapsed() const { return elapsed_; }
  int sleeps() const { return sleeps_; }

 private:
  time_point start_{std::chrono::hours(1000)};
  std::chrono::milliseconds elapsed_{0};
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> events_;
  int sleeps_ = 0;
};

/// Files and directories in memory, keyed by their lexically normal path.
class FakeFs final : public FileSystem {
 public:
  bool exists(const fs::path& p) override {
    auto k = key(p);
    return files.count(k) || dirs.count(k);
  }
  // Counts every call, misses included; a size above the limit is refused, so the limit is
  // inclusive, as on disk.
  std::optional<std::string> read_file(const fs::path& p, std::size_t limit) override {
    ++reads;
    auto it = files.find(key(p));
    if (it == files.end() || it->second.size() > limit) return std::nullopt;
    return it->second;
  }
  // The stamp is the write counter at the file's last write, so any rewrite changes it.
  std::optional<std::string> stamp(const fs::path& p) override {
    auto it = stamps.find(key(p));
    if (it == stamps.end() || !files.count(key(p))) return std::nullopt;
    return std::to_string(it->second);
  }
  Result<void> create_directories(const fs::path& p) override {
    // Registers the path and each ancestor, stopping at the root or at an empty parent for
    // relative paths, and always succeeds.
    for (fs::path d = key(p); !d.empty() && d != d.root_path(); d = d.parent_path()) dirs.insert(d.generic_string());
    return {};
  }
  // Lists only direct children, files first, and fails for a folder that was never registered.
  Result<std::vector<DirEntry>> list_directory(const fs::path& p) override {
    auto k = key(p);
    if (!dirs.count(k)) return fail("No such file or directory");
    std::vector<DirEntry> out;
    for (const auto& [f, content] : files) {
      if (fs::path(f).parent_path() == k) out.push_back({fs::path(f).filename().string(), false});
    }
    for (const auto& d : dirs) {
      if (fs::path(d).parent_path() == k) out.push_back({fs::path(d).filename().string(), true});
    }
    return out;
  }
  Result<void> copy_file(const fs::path& from, const fs::path& to) override {
    auto it = files.find(key(from));
    // Keys in fail_copy must be in normal form, because the lookup uses key(from).
    if (it == files.end() || fail_copy.count(key(from))) return fail("Permission denied");
    files[key(to)] = it->second;
    stamps[key(to)] = ++writes;
    return {};
  }

  Result<void> replace_file(const fs::path& p, std::string_view content) override {
    if (fail_replace) return fail(*fail_replace);
    put(p, std::string(content));
    return {};
  }

  // An explicit owner wins even for a missing path; otherwise a missing path other than the root
  // has no owner.
  std::optional<platform::PathOwner> owner(const fs::path& p) override {
    auto k = key(p);
    if (auto it = owners.find(k); it != owners.end()) return it->second;
    if (!exists(p) && fs::path(k) != fs::path(k).root_path()) return std::nullopt;
    return platform::PathOwner{default_user, false, false};
  }

  void put(const fs::path& p, std::string content) {
    files[key(p)] = std::move(content);
    stamps[key(p)] = ++writes;
    // The parent folders are registered so that list_directory can find the file; the result is
    // discarded.
    create_directories(fs::path(key(p)).parent_path()).ok();
  }
  static std::string key(const fs::path& p) { return p.lexically_normal().generic_string(); }

  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  std::map<std::string, int> stamps;  // bumped by every write
  std::set<std::string> fail_copy;
  std::optional<std::string> fail_replace;
  /// Owners other than default_user (with nobody else writing), by path.
  std::map<std::string, platform::PathOwner> owners;
  std::uint32_t default_user = 0;
  int reads = 0, writes = 0;
};

class FakeProbe final : public PortProbe {
 public:
  bool port_in_use(std::uint16_t port) override {
    ++probes;
    return open.count(port) > 0;
  }
  // A port counts as foreign only while it is also open.
  bool held_by_other_user(std::uint16_t port) override { return open.count(port) > 0 && foreign.count(port) > 0; }
  std::set<std::uint16_t> open;
  std::set<std::uint16_t> foreign;  // open ports whose listener is another user's
  int probes = 0;
};

/// The key store as the host's secret key meets it: entries by user name,
/// with a failure for reading and one for writing.
class FakeSecrets final : public platform::KeyStore {
 public:
  Result<std::optional<platform::SecretText>> read(const platform::KeyStoreEntry& entry) override {
    ++read_calls;
    // A read failure still counts as a call; a missing entry is success with an empty value, not a
    // failure.
    if (read_failure) return fail(*read_failure);
    auto it = entries.find(entry.user);
    if (it == entries.end()) return std::optional<platform::SecretText>();
    return std::optional<platform::SecretText>(platform::SecretText(it->second));
  }
  Result<void> write(const platform::KeyStoreEntry& entry, const platform::SecretText& secret) override {
    ++write_calls;
    if (write_failure) return fail(*write_failure);
    entries[entry.user] = secret.str();
    return {};
  }
  // Erasing never fails, even for a missing entry.
  Result<void> erase(const platform::KeyStoreEntry& entry) override {
    entries.erase(entry.user);
    return {};
  }
  std::map<std::string, std::string> entries;
  std::optional<std::string> read_failure, write_failure;
  int read_calls = 0, write_calls = 0;
};

class FakeListeners final : public ListenerTable {
 public:
  struct Row {
    std::string pid;
    bool node;
  };
  // Records the asked port but returns every row's pid whatever the port.
  std::vector<std::string> loopback_listeners(std::uint16_t port) override {
    asked_ports.push_back(port);
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.pid);
    return out;
  }
  // An unknown pid is reported as not node.
  bool is_node(const std::string& pid) override {
    for (const auto& r : rows)
      if (r.pid == pid) return r.node;
    return false;
  }
  void end(const std::string& pid, std::uint16_t) override {
    ended.push_back(pid);
    // on_end lets a test react to the kill, for example by freeing a port or removing a row.
    if (on_end) on_end(pid);
  }
  std::vector<Row> rows;
  std::vector<std::uint16_t> asked_ports;
  std::vector<std::string> ended;
  std::function<void(const std::string&)> on_end;
};

}  // namespace lark::localhost::testing
