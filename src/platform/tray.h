#pragma once
// The notification-area icon with its menu. The Linux backend is a
// StatusNotifierItem with a D-Bus menu; the Windows backend is
// Shell_NotifyIconW with a popup menu.
//
// Threads: main thread only; handlers run on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lark::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string id;             // a stable name for the item
  std::string tooltip;
  std::string icon_png;       // PNG bytes: the application's window icon
  std::vector<TrayMenuItem> menu;
  /// A menu item was chosen.
  std::function<void(const std::string& id)> on_menu;
  /// The primary (left) button was released over the icon. The menu opens
  /// on the secondary button only.
  std::function<void()> on_left_click;
};

class Tray {
 public:
  virtual ~Tray() = default;
  /// Whether something waits for the person, and the tooltip that says what.
  /// The Linux item's status becomes NeedsAttention while it waits. A backend
  /// that cannot change its icon after creating it keeps the first one.
  virtual void set_attention(bool /*needs_attention*/, const std::string& /*tooltip*/) {}
  /// Replaces the menu's entries (same rules as TrayOptions::menu).
  virtual void set_menu(std::vector<TrayMenuItem> /*menu*/) {}
};

/// Creates the icon. Fails only if it cannot be created at all; a desktop
/// without a notification area just does not show it.
Result<std::unique_ptr<Tray>> make_tray(TrayOptions options);

}  // namespace lark::platform
