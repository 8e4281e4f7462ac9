// The tray icon's window: its two-item menu in order, the left click, and
// menu choices reaching the handler by item id. (The right click opens the
// menu modally, which a test cannot close, so it is not driven here.)

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace lark::platform {
namespace {

constexpr UINT kCallback = WM_APP + 2;

TEST(TrayIcon, MenuInOrderLeftClickAndChoices) {
  // Wine makes top-level windows only on a display.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under scripts/with-desktop.sh";
  std::vector<std::string> events;
  TrayOptions o;
  o.id = "lark";
  o.tooltip = "Lark";
  o.icon_png = "not a png";  // falls back to the system's application icon
  o.menu = {{"show", "Open Lark"}, {"quit", "Quit Lark"}};
  o.on_menu = [&](const std::string& id) { events.push_back("menu " + id); };
  o.on_left_click = [&] { events.push_back("left"); };
  auto tray = make_tray(std::move(o));
  ASSERT_TRUE(tray) << tray.error();

  HWND window = FindWindowW(L"Lark.Tray", nullptr);
  ASSERT_NE(window, nullptr);
  auto menu = static_cast<HMENU>(GetPropW(window, L"LarkTrayMenu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  std::vector<std::wstring> texts;
  for (int i = 0; i < 2; ++i) {
    wchar_t buf[64] = {};
    GetMenuStringW(menu, i, buf, 64, MF_BYPOSITION);
    texts.emplace_back(buf);
    EXPECT_EQ(GetMenuState(menu, i, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED), 0u) << "enabled";
  }
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Open Lark", L"Quit Lark"}));

  SendMessageW(window, kCallback, 1, WM_LBUTTONUP);
  SendMessageW(window, kCallback, 1, WM_LBUTTONDBLCLK);  // ignored
  SendMessageW(window, kCallback, 1, WM_MOUSEMOVE);      // ignored
  SendMessageW(window, WM_COMMAND, GetMenuItemID(menu, 1), 0);
  SendMessageW(window, WM_COMMAND, GetMenuItemID(menu, 0), 0);
  SendMessageW(window, WM_COMMAND, 4242, 0);  // not ours: ignored
  EXPECT_EQ(events, (std::vector<std::string>{"left", "menu quit", "menu show"}));

  tray.value().reset();
  EXPECT_EQ(FindWindowW(L"Lark.Tray", nullptr), nullptr);
}

}  // namespace
}  // namespace lark::platform
