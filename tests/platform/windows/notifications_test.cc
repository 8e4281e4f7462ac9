// Notifications as balloons from the notification area, under wine with a
// display: from the notifier's own icon when there is no tray, from the
// tray's icon when there is one. Callers are workers, so shows come from
// threads that end before the notifier does.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/notifications.h"
#include "platform/tray.h"

namespace lark::platform {
namespace {

int own_windows() {
  int count = 0;
  HWND window = nullptr;
  while ((window = FindWindowExW(HWND_MESSAGE, window, L"Lark.Notifier", nullptr)) != nullptr) ++count;
  return count;
}

Result<void> show_from_a_worker(Notifier& notifier, const std::string& title, const std::string& body) {
  Result<void> shown = fail("not run");
  std::thread worker([&] { shown = notifier.show(title, body); });
  worker.join();
  return shown;
}

TEST(WindowsNotifier, BalloonFromItsOwnIconOrTheTrays) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under scripts/with-desktop.sh";
  // Longer than a balloon holds: cut to fit, never refused.
  const std::string body = "<b>Reply</b> " + std::string(400, 'x') + " \xF0\x9F\x90\xA6";
  // Wine starts its shell, and with it the notification area, with the first
  // use of the desktop window; Windows has it from sign-in.
  GetDesktopWindow();
  for (int i = 0; i < 100 && !FindWindowW(L"Shell_TrayWnd", nullptr); ++i) Sleep(50);
  {
    auto notifier = make_notifier("Lark");
    ASSERT_EQ(notifier->permission(), NotificationPermission::granted);
    EXPECT_EQ(notifier->request_permission(), NotificationPermission::granted);
    auto shown = show_from_a_worker(*notifier, "Lark", body);
    ASSERT_TRUE(shown.ok()) << shown.error();
    // One window of its own, kept across shows though the worker is gone.
    EXPECT_EQ(own_windows(), 1);
    shown = show_from_a_worker(*notifier, std::string(100, 't'), "second");
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_EQ(own_windows(), 1);
  }
  EXPECT_EQ(own_windows(), 0) << "the window and its thread end with the notifier";

  TrayOptions options;
  options.id = "lark";
  options.tooltip = "Lark";
  options.menu = {{"show", "Open Lark"}, {"quit", "Quit Lark"}};
  auto tray = make_tray(std::move(options));
  ASSERT_TRUE(tray) << tray.error();
  auto notifier = make_notifier("Lark");
  auto shown = show_from_a_worker(*notifier, "Lark", body);
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ(own_windows(), 0) << "the tray's icon shows it";
}

// A balloon has no buttons: a click on a tagged one is its "default" action,
// once; a withdrawn or replaced balloon's click does nothing.
TEST(WindowsNotifier, ClickOnATaggedBalloonIsItsDefaultAction) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under scripts/with-desktop.sh";
  GetDesktopWindow();
  for (int i = 0; i < 100 && !FindWindowW(L"Shell_TrayWnd", nullptr); ++i) Sleep(50);
  TrayOptions options;
  options.id = "lark";
  options.tooltip = "Lark";
  auto tray = make_tray(std::move(options));
  ASSERT_TRUE(tray) << tray.error();
  HWND window = FindWindowW(L"Lark.Tray", nullptr);
  ASSERT_NE(window, nullptr);
  auto notifier = make_notifier("Lark");
  std::vector<std::string> seen;
  const auto record = [&](const std::string& tag) {
    return [&seen, tag](const std::string& action) { seen.push_back(tag + " " + action); };
  };
  const auto click = [&] { SendMessageW(window, WM_APP + 2, 1, NIN_BALLOONUSERCLICK); };
  const std::vector<NotificationAction> buttons = {{"approve", "Approve"}, {"decline", "Not now"}};

  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> seen;
  } steps[] = {
      {"a click on the approval's balloon",
       [&] {
         ASSERT_TRUE(notifier->show_tagged("approval-1", "Lark needs your OK", "Delete items", buttons, record("approval-1")));
         click();
       },
       {"approval-1 default"}},
      {"a second click", [&] { click(); }, {}},
      {"a withdrawn balloon",
       [&] {
         ASSERT_TRUE(notifier->show_tagged("approval-2", "Lark needs your OK", "Move items", buttons, record("approval-2")));
         notifier->withdraw("approval-2");
         click();
       },
       {}},
      {"another tag withdrawn",
       [&] {
         ASSERT_TRUE(notifier->show_tagged("approval-3", "Lark needs your OK", "Copy items", buttons, record("approval-3")));
         notifier->withdraw("approval-2");
         click();
       },
       {"approval-3 default"}},
      {"a plain balloon after a tagged one",
       [&] {
         ASSERT_TRUE(notifier->show_tagged("approval-4", "Lark needs your OK", "Rename", buttons, record("approval-4")));
         ASSERT_TRUE(notifier->show("Lark", "A reply finished"));
         click();
       },
       {}},
      {"the newer of two tagged balloons",
       [&] {
         ASSERT_TRUE(notifier->show_tagged("approval-5", "Lark needs your OK", "One", buttons, record("approval-5")));
         ASSERT_TRUE(notifier->show_tagged("approval-6", "Lark needs your OK", "Two", buttons, record("approval-6")));
         click();
       },
       {"approval-6 default"}},
  };
  for (auto& step : steps) {
    seen.clear();
    step.act();
    EXPECT_EQ(seen, step.seen) << step.what;
  }
}

}  // namespace
}  // namespace lark::platform
