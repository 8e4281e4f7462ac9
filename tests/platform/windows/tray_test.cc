// The tray icon's window: its two-item menu in order, the left click, and
// menu choices reaching the handler by item id; the badge and tooltip while
// something waits, and a menu replaced. (The right click opens the menu
// modally, which a test cannot close, so it is not driven here.)

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

std::vector<std::wstring> menu_texts(HMENU menu) {
  std::vector<std::wstring> texts;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t buf[128] = {};
    GetMenuStringW(menu, i, buf, 128, MF_BYPOSITION);
    texts.emplace_back(buf);
  }
  return texts;
}

TEST(TrayIcon, WaitingApprovalsBadgeTheIconAndReplaceTheMenu) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under scripts/with-desktop.sh";
  // The application's own icon (wine shows the machine's root as drive Z:).
  std::ifstream png_file(std::filesystem::path(L"Z:" + std::filesystem::path(LARK_TEST_ICON_PNG).wstring()), std::ios::binary);
  ASSERT_TRUE(png_file) << LARK_TEST_ICON_PNG;
  std::vector<std::string> chosen;
  TrayOptions o;
  o.id = "lark";
  o.tooltip = "Lark";
  o.icon_png.assign(std::istreambuf_iterator<char>(png_file), {});
  o.menu = {{"show", "Open Lark"}, {"quit", "Quit Lark"}};
  o.on_menu = [&](const std::string& id) { chosen.push_back(id); };
  auto made = make_tray(std::move(o));
  ASSERT_TRUE(made) << made.error();
  Tray& tray = *made.value();
  HWND window = FindWindowW(L"Lark.Tray", nullptr);
  ASSERT_NE(window, nullptr);
  const auto icon = [&] { return static_cast<HICON>(GetPropW(window, L"LarkTrayIcon")); };
  const auto tip = [&] { return std::wstring(static_cast<const wchar_t*>(GetPropW(window, L"LarkTrayTip"))); };
  const HICON plain = icon();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(tip(), L"Lark");

  struct Step {
    bool waiting;
    std::string tooltip;
    std::wstring shown_tip;
    bool badged;
  } steps[] = {
      {true, "Lark: 1 approval waits", L"Lark: 1 approval waits", true},
      {true, "Lark: 2 approvals wait", L"Lark: 2 approvals wait", true},
      {false, "Lark", L"Lark", false},
      // The icon holds 127 characters of a tooltip.
      {true, std::string(200, 'x'), std::wstring(127, L'x'), true},
      {false, "Lark", L"Lark", false},
  };
  HICON badge = nullptr;
  for (const auto& step : steps) {
    tray.set_attention(step.waiting, step.tooltip);
    EXPECT_EQ(tip(), step.shown_tip) << step.tooltip;
    if (!step.badged) {
      EXPECT_EQ(icon(), plain) << step.tooltip;
      continue;
    }
    EXPECT_NE(icon(), plain) << step.tooltip;
    if (badge) {
      EXPECT_EQ(icon(), badge) << "made once";
    }
    badge = icon();
  }
  // The badge is the plain icon with an orange dot in its lower right corner.
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(badge, &info));
  BITMAP bm{};
  ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof bm, &bm));
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, info.hbmColor);
  const COLORREF corner = GetPixel(dc, bm.bmWidth * 3 / 4, bm.bmHeight * 3 / 4);
  DeleteDC(dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  EXPECT_EQ(corner, RGB(0xF0, 0x8A, 0x00));

  // The menu gains "Open the oldest approval" and loses it again; choices
  // name the entries of the menu shown.
  tray.set_menu({{"open-approval", "Open the oldest approval"}, {"show", "Open Lark"}, {"quit", "Quit Lark"}});
  auto menu = static_cast<HMENU>(GetPropW(window, L"LarkTrayMenu"));
  EXPECT_EQ(menu_texts(menu), (std::vector<std::wstring>{L"Open the oldest approval", L"Open Lark", L"Quit Lark"}));
  SendMessageW(window, WM_COMMAND, GetMenuItemID(menu, 0), 0);
  tray.set_menu({{"show", "Open Lark"}, {"quit", "Quit Lark"}});
  menu = static_cast<HMENU>(GetPropW(window, L"LarkTrayMenu"));
  EXPECT_EQ(menu_texts(menu), (std::vector<std::wstring>{L"Open Lark", L"Quit Lark"}));
  SendMessageW(window, WM_COMMAND, GetMenuItemID(menu, 0), 0);
  SendMessageW(window, WM_COMMAND, GetMenuItemID(menu, 0) + 2, 0);  // past the last entry: ignored
  EXPECT_EQ(chosen, (std::vector<std::string>{"open-approval", "show"}));
}

}  // namespace
}  // namespace lark::platform
