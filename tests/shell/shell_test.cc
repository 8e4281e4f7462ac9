/*
 * Drives Shell through a fake window, fake tray and hook functions, and checks the exact sequence
 * of window calls, emitted events and hooks that it causes. Harness makes every hook and the emit
 * function push into the same journal that FakeWindow writes to, so one expected list checks both
 * order and content. The tests cover raising the window, close and minimize handling, tray items
 * and quitting, second launches carrying links, the facilities registered on a BridgeRouter, and
 * the tray's waiting-approval state. A debug-only death test checks that main-thread members
 * refuse calls from another thread.
 */
#include "shell/shell.h"

#include "platform/shortcut.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lark::shell {
namespace {

// Records every window call in one journal shared with the events sent, so
// tests see the order of both.
class FakeWindow : public platform::WebWindow {
 public:
  // The journal is held by reference, so it must outlive the window.
  explicit FakeWindow(std::vector<std::string>& journal) : journal_(journal) {}
  Result<void> show() override { return step("show"); }
  Result<void> hide() override { return step("hide"); }
  Result<void> unminimize() override { return step("unminimize"); }
  Result<void> focus() override { return step("focus"); }
  bool visible() const override { return true; }
  void on_close_requested(std::function<void()>) override {}
  void emit(const std::string&, const Json&) override {}

  // Set this to a step name to make that step return an error after it has been journaled.
  std::string failing;  // the step that fails

 private:
  // Each call is recorded before the failure check, so a failing step still shows up in the
  // journal.
  Result<void> step(const std::string& name) {
    journal_.push_back(name);
    if (name == failing) return fail(name + " failed");
    return {};
  }
  std::vector<std::string>& journal_;
};

// Member order matters. journal is built before window, which binds to it. hooks are filled in the
// constructor body before shell is made from them.
struct Harness {
  std::vector<std::string> journal;
  // The hook reads this at call time, so a test may change it after construction.
  bool install_on_quit = true;
  FakeWindow window{journal};
  ShellHooks hooks;
  std::vector<int> exit_codes;
  std::unique_ptr<Shell> shell;

  Harness() {
    hooks.install_on_quit = [this] { return install_on_quit; };
    hooks.install_pending_on_quit = [this] { journal.push_back("install-pending"); };
    hooks.stop_local_host = [this] { journal.push_back("stop-host"); };
    hooks.exit_app = [this](int code) {
      journal.push_back("exit");
      exit_codes.push_back(code);
    };
    EmitFn emit = [this](const std::string& event, const Json& payload) {
      journal.push_back("emit " + event + " " + payload.dump());
    };
    // Shell is built only after every hook is set, and is then given the window. A test may attach
    // nullptr to take the window away.
    shell = std::make_unique<Shell>(emit, hooks);
    shell->attach_window(&window);
  }
};

using Steps = std::vector<std::string>;
// The sequence that every path raising the window must produce.
const Steps kShow = {"show", "unminimize", "focus"};

// All three calls are expected whichever step fails, so an error in one step must not skip the
// steps after it.
TEST(ShowMainWindow, RunsEveryStepInOrderEvenWhenOneFails) {
  for (const char* failing : {"", "show", "unminimize", "focus"}) {
    Harness h;
    h.window.failing = failing;
    h.shell->show_main_window();
    EXPECT_EQ(h.journal, kShow) << "failing=" << failing;
  }
}

// With no window attached, showing does nothing, yet the shortcut still emits quick-ask with a
// null payload.
TEST(ShowMainWindow, NothingWithoutAWindow) {
  Harness h;
  h.shell->attach_window(nullptr);
  h.shell->show_main_window();
  h.shell->on_shortcut();
  EXPECT_EQ(h.journal, Steps{"emit quick-ask null"});
}

// Closing hides the window and does not exit. Only the exact --minimized argument hides, so the
// four calls give two hides in all.
TEST(WindowEvents, CloseHidesAndMinimizedArgumentHides) {
  Harness h;
  h.shell->on_close_requested();
  h.shell->apply_launch_args({"lark", "--minimized"});
  h.shell->apply_launch_args({"lark", "--Minimized"});
  h.shell->apply_launch_args({"lark"});
  EXPECT_EQ(h.journal, (Steps{"hide", "hide"}));
  EXPECT_TRUE(h.exit_codes.empty());
}

// Item ids are matched case-sensitively, so Quit does nothing. quit runs the pending install first
// only when the install_on_quit hook returns true, then exits with code 0.
TEST(TrayMenu, ItemsAndQuitProcedure) {
  struct Case {
    const char* item;
    bool install_on_quit;
    Steps expected;
  } cases[] = {
      {"show", true, kShow},
      {"quit", true, {"install-pending", "exit"}},
      {"quit", false, {"exit"}},
      {"Quit", true, {}},
      {"other", true, {}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.install_on_quit = c.install_on_quit;
    h.shell->on_tray_menu(c.item);
    EXPECT_EQ(h.journal, c.expected) << c.item;
    for (int code : h.exit_codes) EXPECT_EQ(code, 0);
  }
}

TEST(TrayIcon, LeftClickShows) {
  Harness h;
  h.shell->on_tray_left_click();
  EXPECT_EQ(h.journal, kShow);
}

TEST(Shortcut, ShowsThenSendsOneQuickAsk) {
  Harness h;
  h.shell->on_shortcut();
  EXPECT_EQ(h.journal, (Steps{"show", "unminimize", "focus", "emit quick-ask null"}));
}

// A link is emitted before the window is shown, and only when it is the sole argument and has a
// registered scheme. A second launch never hides, even with --minimized.
TEST(SecondLaunch, DeliversASingleRegisteredLinkThenShows) {
  struct Case {
    std::vector<std::string> args;
    Steps expected;
  } cases[] = {
      {{"lark", "lark://pair?payload=abc"},
       {"emit deep-link [\"lark://pair?payload=abc\"]", "show", "unminimize", "focus"}},
      {{"lark", "lark://pair?payload=abc", "x", "y"}, kShow},
      {{"lark", "harp://pair?payload=abc"}, kShow},
      {{"lark", "--minimized"}, kShow},  // a second launch never hides
      {{"lark"}, kShow},
  };
  for (const auto& c : cases) {
    Harness h;
    h.shell->on_second_launch({c.args, "/tmp"});
    EXPECT_EQ(h.journal, c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(Exit, StopsTheLocalHost) {
  Harness h;
  h.shell->on_exit();
  EXPECT_EQ(h.journal, Steps{"stop-host"});
}

struct Replies {
  std::vector<BridgeReply> got;
  ReplyFn fn() {
    return [this](BridgeReply r) { got.push_back(std::move(r)); };
  }
};

// Seven routed calls give seven replies in order. get_current returns null until a start link is
// stored, then the latest link from a second launch. A launch without a valid link leaves the
// stored link unchanged. Command names are case-sensitive, so Window:show fails with a not-found
// message.
TEST(Facilities, VersionWindowAndCurrentLink) {
  Harness h;
  BridgeRouter router;
  h.shell->register_facilities(router);
  Replies r;
  router.route("app:version", Json::object(), r.fn());
  router.route("deep_link:get_current", Json::object(), r.fn());
  h.shell->links().start_with({"lark", "lark://pair?payload=first"});
  router.route("deep_link:get_current", Json::object(), r.fn());
  h.shell->on_second_launch({{"lark", "lark://pair?payload=second"}, "/"});
  router.route("deep_link:get_current", Json::object(), r.fn());
  h.shell->on_second_launch({{"lark", "a", "b"}, "/"});
  router.route("deep_link:get_current", Json::object(), r.fn());
  router.route("window:show", Json::object(), r.fn());
  router.route("Window:show", Json::object(), r.fn());

  ASSERT_EQ(r.got.size(), 7u);
  EXPECT_EQ(r.got[0].body, "\"0.4.6\"");
  EXPECT_EQ(r.got[1].body, "null");
  EXPECT_EQ(r.got[2].body, "[\"lark://pair?payload=first\"]");
  EXPECT_EQ(r.got[3].body, "[\"lark://pair?payload=second\"]");
  EXPECT_EQ(r.got[4].body, "[\"lark://pair?payload=second\"]");  // a launch without a link keeps it
  EXPECT_TRUE(r.got[5].ok);
  EXPECT_EQ(r.got[5].body, "null");
  EXPECT_FALSE(r.got[6].ok);
  EXPECT_EQ(r.got[6].body, "Command Window:show not found");
}

// start_with only stores the link for get_current; unlike on_second_launch, it emits nothing.
TEST(Facilities, StartLinkIsNotSentAsAnEvent) {
  Harness h;
  h.shell->links().start_with({"lark", "lark://pair?payload=x"});
  EXPECT_TRUE(h.journal.empty());
}

// The tray as the shell drives it: its attention, tooltip and menu texts.
class FakeTray : public platform::Tray {
 public:
  void set_attention(bool needs_attention, const std::string& tooltip) override {
    attention = needs_attention;
    this->tooltip = tooltip;
  }
  // Each item is flattened to id=text, and menu_updates counts the calls, so a test can tell
  // whether the menu was rebuilt.
  void set_menu(std::vector<platform::TrayMenuItem> items) override {
    menu.clear();
    for (const auto& i : items) menu.push_back(i.id + "=" + i.text);
    ++menu_updates;
  }
  bool attention = false;
  std::string tooltip;
  Steps menu;
  int menu_updates = 0;
};

// Zero and negative counts give the bare name. One uses the singular wording, and larger counts
// use the plural.
TEST(Waiting, TooltipCountsApprovals) {
  struct Case {
    int approvals;
    const char* tooltip;
  } cases[] = {{0, "Lark"}, {-2, "Lark"}, {1, "Lark: 1 approval waits"}, {3, "Lark: 3 approvals wait"}};
  for (const auto& c : cases) EXPECT_EQ(tray_tooltip({c.approvals, "t"}), c.tooltip) << c.approvals;
}

// The first attach sets a menu with no approval entry. The first waiting approval sets attention
// and adds an entry at the top. The approval item raises the window, then emits open-approval with
// the thread named in the latest set_waiting call. When the count returns to zero, the entry and
// the attention both go.
TEST(Waiting, TrayFollowsOneThenZeroApprovals) {
  Harness h;
  FakeTray tray;
  h.shell->attach_tray(&tray);
  EXPECT_FALSE(tray.attention);
  EXPECT_EQ(tray.menu, (Steps{"show=Open Lark", "quit=Quit Lark"}));

  h.shell->set_waiting({1, "thread-a"});
  EXPECT_TRUE(tray.attention);
  EXPECT_EQ(tray.tooltip, "Lark: 1 approval waits");
  EXPECT_EQ(tray.menu, (Steps{"approval=Open the oldest approval", "show=Open Lark", "quit=Quit Lark"}));

  // A second approval changes the count, not the menu; the entry opens the
  // oldest one the document named last.
  const int updates = tray.menu_updates;
  h.shell->set_waiting({2, "thread-b"});
  EXPECT_EQ(tray.tooltip, "Lark: 2 approvals wait");
  // An unchanged update count shows that a count change only rewrites the tooltip and does not
  // rebuild the menu.
  EXPECT_EQ(tray.menu_updates, updates);
  h.shell->on_tray_menu("approval");
  EXPECT_EQ(h.journal, (Steps{"show", "unminimize", "focus", "emit open-approval {\"threadID\":\"thread-b\"}"}));

  h.shell->set_waiting({0, "thread-b"});
  EXPECT_FALSE(tray.attention);
  EXPECT_EQ(tray.tooltip, "Lark");
  EXPECT_EQ(tray.menu, (Steps{"show=Open Lark", "quit=Quit Lark"}));
  h.journal.clear();
  h.shell->on_tray_menu("approval");  // a stale click once nothing waits only shows the window
  EXPECT_EQ(h.journal, kShow);
}

// Waiting state set before any tray exists is kept and applied when the tray attaches.
TEST(Waiting, RememberedUntilTheTrayExists) {
  Harness h;
  h.shell->set_waiting({1, "thread-a"});
  FakeTray tray;
  h.shell->attach_tray(&tray);
  EXPECT_TRUE(tray.attention);
  EXPECT_EQ(tray.menu.front(), "approval=Open the oldest approval");
}

// The ask entry appears only while the shortcut is unavailable. Repeating the same status emits
// shortcut-status once, so the journal holds a single false event. Becoming available removes the
// entry and emits true.
TEST(Waiting, AskEntryOnlyWithoutTheShortcut) {
  Harness h;
  FakeTray tray;
  h.shell->attach_tray(&tray);
  h.shell->set_shortcut_available(false);
  h.shell->set_shortcut_available(false);  // told once
  EXPECT_EQ(tray.menu, (Steps{"ask=Ask Lark\u2026", "show=Open Lark", "quit=Quit Lark"}));
  h.shell->on_tray_menu("ask");
  // The portal binds the keys later: the entry goes, and the document hears of both.
  h.shell->set_shortcut_available(true);
  EXPECT_EQ(tray.menu, (Steps{"show=Open Lark", "quit=Quit Lark"}));
  EXPECT_EQ(h.journal, (Steps{"emit shortcut-status {\"available\":false}", "show", "unminimize", "focus",
                              "emit quick-ask null", "emit shortcut-status {\"available\":true}"}));
}

// portal_trigger joins the modifier names and the key name with plus signs, and space is named
// space. A key it has no name for gives an empty string, not a partial trigger.
TEST(Shortcut, PortalTriggerNames) {
  using platform::Chord;
  struct Case {
    Chord chord;
    const char* trigger;
  } cases[] = {
      {{platform::kControl | platform::kAlt, ' '}, "CTRL+ALT+space"},
      {{platform::kShift | platform::kSuper, 'k'}, "SHIFT+LOGO+k"},
      {{0, ' '}, "space"},
      {{platform::kControl, 0xff0d}, ""},  // no name for Return here: nothing suggested
  };
  for (const auto& c : cases) EXPECT_EQ(platform::portal_trigger(c.chord), c.trigger) << c.trigger;
}

// approvals must be a JSON number: the string form fails with an error that names the field. A
// null threadID is accepted together with a zero count.
TEST(Facilities, SetWaitingReadsItsArguments) {
  Harness h;
  FakeTray tray;
  h.shell->attach_tray(&tray);
  BridgeRouter router;
  h.shell->register_facilities(router);
  Replies r;
  router.route("tray:set_waiting", Json{{"approvals", 1}, {"threadID", "t1"}}, r.fn());
  EXPECT_TRUE(tray.attention);
  router.route("tray:set_waiting", Json{{"approvals", "1"}, {"threadID", "t1"}}, r.fn());
  router.route("tray:set_waiting", Json{{"approvals", 0}, {"threadID", nullptr}}, r.fn());
  EXPECT_FALSE(tray.attention);
  ASSERT_EQ(r.got.size(), 3u);
  EXPECT_TRUE(r.got[0].ok);
  EXPECT_FALSE(r.got[1].ok);
  EXPECT_NE(r.got[1].body.find("approvals"), std::string::npos);
  EXPECT_TRUE(r.got[2].ok);
}

}  // namespace
}  // namespace lark::shell

namespace lark::shell {
namespace {

#ifndef NDEBUG
// The window, tray and shortcut handlers belong to the main thread; a worker
// that calls one is stopped in debug builds before it touches GTK.
TEST(MainThreadDeathTest, AWorkerCallingAMainThreadMemberFailsTheCheck) {
  // The threadsafe style runs the death statement in a freshly executed copy of the test binary,
  // which matters because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Harness h;
        std::thread([&] { h.shell->on_shortcut(); }).join();
      },
      "on_shortcut may only be called on the main thread");
}
#endif

}  // namespace
}  // namespace lark::shell
