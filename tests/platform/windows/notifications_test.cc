// Notifications as balloons from the notification area, under wine with a
// display: from the notifier's own icon when there is no tray, from the
// tray's icon when there is one. Callers are workers, so shows come from
// threads that end before the notifier does.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace lark::platform
