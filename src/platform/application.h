#pragma once
// The application and its run loop, with single-instance hand-over.
//
// One process per user and identifier runs the loop (the primary); any later
// launch hands its arguments and working directory to the primary and ends.
// The Linux backend keys this on the identifier's name on the session bus; the
// Windows backend on a named mutex, the primary owning a message-only window
// that takes the hand-over in one WM_COPYDATA message.
//
// SIGTERM, SIGINT and SIGHUP quit the loop with code 0, as quit(0) does.
//
// Threads: run() and quit() on the main thread (the thread that calls run()
// becomes it; see platform/threads.h for reaching it from a worker).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lark::platform {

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
};

/// The backend of this platform for `identifier` (the build's identifier).
std::unique_ptr<Application> make_application(const std::string& identifier);

}  // namespace lark::platform
