#pragma once
// Starting and ending outside programs. The Linux backend uses posix_spawn
// (no shell is ever involved: each argument reaches the program as given);
// the Windows backend uses CreateProcessW (arguments quoted so the program's
// parser reads them back as given, platform/win32_forms.h).
// Thread-safe: any thread may launch, wait or terminate.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace lark::platform {

/// The console window of a program started on Windows (Linux has none to
/// give and ignores it).
enum class Console {
  hidden,      // CREATE_NO_WINDOW: a tool or the host, never seen
  inherited,   // no creation flags: the program decides (a browser)
  new_window,  // CREATE_NEW_CONSOLE: a terminal the person reads
};

struct LaunchSpec {
  std::string program;              // a path, or a name looked up on PATH
  std::vector<std::string> args;    // without the program itself
  std::vector<std::pair<std::string, std::string>> env_set;  // added or replaced
  std::vector<std::string> env_remove;                       // dropped from the inherited environment
  std::optional<std::string> working_dir;
  bool null_stdio = true;  // standard handles on the null device
  bool detach = true;      // own session: no controlling terminal, survives the shell's terminal
  Console console = Console::hidden;
};

/// A process this program started.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int pid() const = 0;
  /// Ends the process at once (SIGKILL / TerminateProcess). Not waiting.
  virtual Result<void> terminate() = 0;
  /// Asks the process to end, letting it finish what it was writing
  /// (SIGTERM). Not waiting; a process that ignores it needs terminate().
  virtual Result<void> request_stop() = 0;
  /// Waits up to `timeout` for the process to end; its exit code, or nothing if it still runs.
  virtual std::optional<int> wait_for(std::chrono::milliseconds timeout) = 0;
  virtual bool running() = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual Result<std::unique_ptr<ChildProcess>> launch(const LaunchSpec& launch_spec) = 0;
};

/// The real launcher of this platform.
std::unique_ptr<ProcessLauncher> make_process_launcher();

/// Runs `launch_spec` with its standard output captured (input and error on
/// the null device), waits for it to end and gives everything it wrote;
/// nothing when it cannot be started. For the system's short-lived tools.
std::optional<std::string> run_for_output(const LaunchSpec& launch_spec);

/// Holds the programs this shell starts and does not wait for (a browser, a
/// terminal), collecting each once it ends so none lingers as a zombie. One
/// worker, started with the first program, looks every half second; the
/// destructor stops and joins it and releases what still runs.
///
/// Threads: adopt() from any thread.
class ChildReaper {
 public:
  ChildReaper() = default;
  ~ChildReaper();
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  void adopt(std::unique_ptr<ChildProcess> child);
  /// How many adopted programs have not been seen to end yet.
  std::size_t pending();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace lark::platform
