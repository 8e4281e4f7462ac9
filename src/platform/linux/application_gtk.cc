// Application and run loop on GApplication, with GTK initialised beforehand.
// Single instance comes from the identifier's name on the session bus: a later
// launch forwards its command line (arguments and working directory) and
// returns the primary's answer, which is always 0, at once. A plain
// GApplication, not GtkApplication: the window is never handed to the
// application object, and GtkApplication's start-up (session-manager
// registration over the bus) would only delay the window.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "platform/application.h"
#include "platform/threads.h"

namespace lark::platform {
namespace {

// The exit step to run when the X display goes away (the session ended and
// took the server with it). Set once the first launch has started; taken (left
// empty) by whichever runs the exit step first, the loop's end or a lost
// display, so it runs once.
std::function<void()> g_display_lost_exit;

// Xlib ends the process as soon as this returns, and GTK cannot run another
// loop iteration on a dead display, so the loop's end never comes: run the
// exit step here (it ends the local host this shell started) and leave. Once
// the exit step has run, main's objects are being destroyed and a destructor
// that still talks to the display lands here: then there is nothing left to
// do but end.
int on_display_lost(Display*) {
  std::function<void()> exit_step = std::move(g_display_lost_exit);
  g_display_lost_exit = nullptr;
  if (exit_step) exit_step();
  std::fflush(nullptr);
  _exit(0);
}

LaunchRequest request_from(GApplicationCommandLine* cl) {
  LaunchRequest req;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cl, &argc);
  for (int i = 0; i < argc; ++i) req.args.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cl);
  if (cwd != nullptr) req.cwd = cwd;
  return req;
}

class GtkApp final : public Application {
 public:
  explicit GtkApp(std::string identifier) : identifier_(std::move(identifier)) {}
  ~GtkApp() override {
    g_display_lost_exit = nullptr;
    if (app_ != nullptr) g_object_unref(app_);
  }

  int run(const std::vector<std::string>& args, AppHandlers handlers) override {
    mark_main_thread();
    handlers_ = std::move(handlers);
    app_ = g_application_new(identifier_.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app_, "command-line", G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) -> int {
                       static_cast<GtkApp*>(self)->on_command_line(cl);
                       return 0;
                     }),
                     this);
    // Checked here so that a start without a display gets our message, not
    // GTK's bare warning.
    if (!gtk_init_check(nullptr, nullptr)) {
      report("There is no display to open the window on. Start Lark from a desktop session (DISPLAY is not set "
             "or its X server does not answer).");
      return 1;
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int status = g_application_run(app_, static_cast<int>(args.size()), argv.data());
    if (failed_) return 1;
    if (!started_) return status;  // handed over to the running instance
    // From here a lost display no longer runs the exit step: it ends the
    // process (see on_display_lost).
    g_display_lost_exit = nullptr;
    if (handlers_.exit) handlers_.exit();
    return exit_code_;
  }

  void quit(int code) override {
    LARK_ASSERT_MAIN_THREAD();
    exit_code_ = code;
    if (app_ != nullptr) g_application_quit(app_);
  }

 private:
  void on_command_line(GApplicationCommandLine* cl) {
    LaunchRequest req = request_from(cl);
    if (started_) {
      if (handlers_.second_launch) handlers_.second_launch(req);
      return;
    }
    started_ = true;
    Result<void> r = handlers_.startup ? handlers_.startup(req) : Result<void>();
    if (!r) {
      report(r.error());
      failed_ = true;
      g_application_quit(app_);
      return;
    }
    // The window may be hidden (closing only hides it): keep the loop alive
    // until quit().
    g_application_hold(app_);
    // A request to end (the session ending, a service manager) leaves the same
    // way as "Quit Lark" without the install: through the loop's end, so the
    // exit step stops the local host and every destructor runs.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->quit(0);
        return G_SOURCE_CONTINUE;
      }, this);
    }
    // Installed after GDK's own handler, which would end the process without
    // the exit step.
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
      g_display_lost_exit = [this] {
        if (handlers_.exit) handlers_.exit();
      };
      XSetIOErrorHandler(on_display_lost);
    }
  }

  void report(const std::string& message) {
    if (handlers_.fatal) handlers_.fatal(message);
    else std::fprintf(stderr, "%s\n", message.c_str());
  }

  std::string identifier_;
  GApplication* app_ = nullptr;
  AppHandlers handlers_;
  bool started_ = false;
  bool failed_ = false;
  int exit_code_ = 0;
};

}  // namespace

std::unique_ptr<Application> make_application(const std::string& identifier) {
  return std::make_unique<GtkApp>(identifier);
}

}  // namespace lark::platform
