// The exit step against a lost X display, on the real GTK application and the
// real X11 shortcut (run inside scripts/with-desktop.sh). The display is lost
// by cutting this client's connection to the server, at a chosen point, so the
// order the session's end can come in is fixed: during the loop, or after the
// loop's end and the exit step while main's objects are being destroyed.
//
// Each case runs in a child process, because losing the display ends it.

// gtest before Xlib, whose macros (None, Bool) break gtest's templates.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/shortcut.h"

namespace lark::platform {
namespace {

enum class Stop { kNone, kQuit, kSigterm };
enum class Lose { kDuringLoop, kAfterExitStep };

struct Case {
  const char* name;
  Stop stop;  // how the loop is asked to end
  Lose lose;  // when the display goes
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// What the server's end does when it goes away: the connection reads end of
// file and refuses writes. The next request goes to the I/O error handler.
void cut_display() { shutdown(ConnectionNumber(x_display()), SHUT_RDWR); }

// What main's objects stand for here: the exit step's target, destroyed after
// the loop's end before the shortcut, as main's services are.
struct ExitTarget {
  int fd;
  void exit_step() const { (void)!write(fd, "exit\n", 5); }
};

[[noreturn]] void child(const Case& c, int report) {
  const std::string id = "io.fernwick.tests.DisplayLost.p" + std::to_string(getpid());
  auto app = make_application(id);
  auto target = std::make_unique<ExitTarget>(ExitTarget{report});
  std::unique_ptr<GlobalShortcut> shortcut;

  AppHandlers h;
  h.startup = [&](const LaunchRequest&) -> Result<void> {
    auto s = register_global_shortcut({kControl | kAlt | kShift, 'k'}, [] {});
    if (!s) return fail("shortcut: " + s.error());
    shortcut = std::move(s).value();
    g_idle_add_once([](gpointer p) {
      const auto& [c, app] = *static_cast<std::pair<const Case*, Application*>*>(p);
      if (c->stop == Stop::kQuit) app->quit(0);
      if (c->stop == Stop::kSigterm) raise(SIGTERM);
      if (c->lose == Lose::kDuringLoop) {
        cut_display();
        XSync(x_display(), False);
      }
    }, new std::pair<const Case*, Application*>(&c, app.get()));
    return {};
  };
  h.fatal = [](const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    _exit(5);
  };
  h.exit = [&target] { target->exit_step(); };

  int code = app->run({"display_lost_test"}, std::move(h));
  if (code != 0) _exit(6);
  target.reset();
  if (c.lose == Lose::kAfterExitStep) cut_display();
  shortcut.reset();
  // Any later request on the dead display: it must end the process, and
  // nothing more.
  XSync(x_display(), False);
  _exit(7);
}

class DisplayLost : public testing::TestWithParam<Case> {};

TEST_P(DisplayLost, RunsTheExitStepOnceAndEnds) {
  const Case& c = GetParam();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    child(c, fds[1]);
  }
  close(fds[1]);

  int status = 0;
  bool ended = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < end;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::string reported;
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) reported.append(buf, static_cast<size_t>(n));
  close(fds[0]);

  ASSERT_TRUE(ended) << "the process did not end within 10 s";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(reported, "exit\n");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, DisplayLost,
    testing::Values(Case{"LostDuringTheLoop", Stop::kNone, Lose::kDuringLoop},
                    Case{"QuitAndLostInOneTurn", Stop::kQuit, Lose::kDuringLoop},
                    Case{"QuitThenLostAsObjectsGo", Stop::kQuit, Lose::kAfterExitStep},
                    Case{"SigtermThenLostAsObjectsGo", Stop::kSigterm, Lose::kAfterExitStep}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lark::platform
