#pragma once
// The local host's supervisor: finds, starts, reuses and stops the host on
// this computer. The steps it takes are in start_steps.h; the side effects it
// goes through are the seams (seams.h, real_seams.h).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "platform/process.h"
#include "platform/result.h"

namespace lark::localhost {

struct LocalHostInfo {
  std::string base_url;     // "http://127.0.0.1:<port>/"
  std::string admin_token;  // trimmed
};

struct Seams;

/// The local-host supervisor: owns the host process this shell started, if
/// any, and its lock.
///
/// Threads: ensure() blocks (waits of up to 25 s) and runs on a worker; stop()
/// and started() from any thread.
class Supervisor {
 public:
  /// `executable`: this program's path, whose folder holds a bundled node and
  /// host; empty means the running program's own.
  explicit Supervisor(std::filesystem::path executable = {});
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;
  /// Releases the handle; the process keeps running (stop() ends it).
  ~Supervisor();

  /// The whole start procedure over the real side effects: reuse a host that
  /// listens, or launch one and wait for it.
  Result<LocalHostInfo> ensure();
  /// The same procedure over the given seams.
  Result<LocalHostInfo> ensure(const Seams& seams);

  /// When another program holds the host's port: records a free port in the
  /// host's config.json, then runs ensure(). With the port free, only ensure().
  Result<LocalHostInfo> move_to_free_port();
  Result<LocalHostInfo> move_to_free_port(const Seams& seams);

  /// How long a host asked to stop may take before it is killed.
  static constexpr std::chrono::milliseconds kStopGrace{3000};

  /// Ends the host this shell started, if any: asks it to stop, and kills it
  /// when it has not ended within kStopGrace. With `wait`, also waits for a
  /// killed host to be gone (before an update install). A start under way
  /// gives up at its next wait and ends the host it launched, so quitting is
  /// never held up by a host that is slow to start; the next ensure() or
  /// move_to_free_port() starts afresh.
  void stop(bool wait);

  /// Records `child` as the host this shell started; the previous handle is
  /// released and its process keeps running.
  void adopt(std::unique_ptr<platform::ChildProcess> child);

  /// The recorded host process, or null. For tests and diagnostics: the
  /// pointer stays valid until the next ensure(), adopt() or stop().
  platform::ChildProcess* started();

 private:
  /// Runs `run` over the real side effects; anything thrown becomes the start failure.
  Result<LocalHostInfo> with_real_seams(const std::function<Result<LocalHostInfo>(const Seams&)>& run);

  /// The stop a start now beginning answers to: a stop requested before it
  /// (a failed update, say) is forgotten, one requested from now on counts.
  std::stop_token begin_start();

  std::filesystem::path executable_;
  std::mutex mutex_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::stop_source stopping_;  // requested by stop(); replaced when a start begins after one
};

}  // namespace lark::localhost
