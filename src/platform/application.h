#pragma once
// The application and its run loop, with single-instance hand-over.
//
// One process per user and identifier runs the loop (the primary); any later
// launch hands its arguments and working directory to the primary and ends.
// The Linux backend keys this on the identifier's name on the session bus; a
// Windows backend would use a named mutex and a message window.
//
// Threads: run() and quit() on the main thread; post() from any thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lark::platform {

using Task = std::function<void()>;

/// A launch of the program: its arguments (the program path first) and the
/// working directory it was started in.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
};

struct AppHandlers {
  /// Primary only, once, on the main thread before the loop serves anything:
  /// builds the window, tray and the rest. A failure ends run() with code 1
  /// after `fatal` got the message.
  std::function<Result<void>(const LaunchRequest& own)> startup;
  /// The primary cannot start (no display, or startup failed). Main thread.
  std::function<void(const std::string& message)> fatal;
  /// Primary, main thread: a later launch handed over.
  std::function<void(const LaunchRequest& later)> second_launch;
  /// Primary, main thread: the loop has stopped; the process ends after this.
  std::function<void()> exit;
};

class Application {
 public:
  virtual ~Application() = default;
  /// Becomes the primary and runs the loop until quit(), returning its exit
  /// code; or hands `args` to the running primary and returns 0 at once.
  virtual int run(const std::vector<std::string>& args, AppHandlers handlers) = 0;
  /// Stops the loop; run() returns `code` after the exit handler. Main thread.
  virtual void quit(int code) = 0;
  /// Runs `task` on the main thread soon. Any thread; dropped after exit.
  virtual void post(Task task) = 0;
};

/// The backend of this platform for `identifier` (for example "io.fernwick.windows").
std::unique_ptr<Application> make_application(const std::string& identifier);

/// Thread checks for debug builds: true on the thread that called run().
bool on_main_thread();

}  // namespace lark::platform
