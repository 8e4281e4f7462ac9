/*
 * Carries out the shell's main-thread reactions: it keeps the current deep link, builds the tray's
 * tooltip and menu from the count of waiting approvals, shows and hides the window, and answers
 * the document's window, tray, shortcut and deep-link calls. State flows one way: bridge calls and
 * tray clicks change `waiting_` or `shortcut_available_`, and the tray is redrawn when one is
 * attached. Quitting runs the hooks in order: ask install_on_quit, then install_pending_on_quit,
 * then exit_app. The free functions at the end build the window options, the document server, the
 * launch set-up and the tray options, and they capture the Shell by reference, so it must outlive
 * the tray and the shortcut.
 */
#include "shell/shell.h"

#include "platform/bridge_args.h"
#include "platform/deep_link.h"
#include "platform/installation.h"
#include "platform/threads.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/launch.h"

namespace lark::shell {

namespace {
// Only this one scheme is recognised when link_from_args searches the arguments.
constexpr std::string_view kSchemes[] = {config::kLinkScheme};
}

// Stores the link without emitting, because the document has not loaded at start-up and fetches it
// later through deep_link:get_current. Arguments without a link leave `current_` unchanged.
void DeepLinks::start_with(const std::vector<std::string>& args) {
  auto link = link_from_args(args, kSchemes);
  if (!link) return;
  std::lock_guard lock(mutex_);
  current_ = {*link};
}

// The lock is released before the event goes out, so emit never runs while `mutex_` is held. With
// no link it returns false and the earlier link stays current.
bool DeepLinks::open_from(const std::vector<std::string>& args) {
  auto link = link_from_args(args, kSchemes);
  if (!link) return false;
  {
    std::lock_guard lock(mutex_);
    current_ = {*link};
  }
  if (emit_) emit_("deep-link", Json::array({*link}));
  return true;
}

// Answers JSON null when no link has arrived; otherwise it answers the stored one-element list as
// an array.
Json DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  if (current_.empty()) return nullptr;
  return Json(current_);
}

// A count of 3 gives "<product name>: 3 approvals wait"; a count of zero or less gives the name
// alone.
std::string tray_tooltip(const Waiting& waiting) {
  std::string name(config::kProductName);
  if (waiting.approvals <= 0) return name;
  if (waiting.approvals == 1) return name + ": 1 approval waits";
  return name + ": " + std::to_string(waiting.approvals) + " approvals wait";
}

// The approval entry needs both a count above zero and a known thread, so it never opens nothing.
// "Quit Lark" is always last.
std::vector<platform::TrayMenuItem> tray_menu(const Waiting& waiting, bool ask_entry) {
  std::vector<platform::TrayMenuItem> menu;
  if (waiting.approvals > 0 && !waiting.oldest_thread.empty()) {
    menu.push_back({"approval", "Open the oldest approval"});
  }
  if (ask_entry) menu.push_back({"ask", "Ask Lark\u2026"});
  menu.push_back({"show", "Open Lark"});
  menu.push_back({"quit", "Quit Lark"});
  return menu;
}

Shell::Shell(EmitFn emit, ShellHooks hooks) : emit_(emit), hooks_(std::move(hooks)), links_(std::move(emit)) {}

void Shell::attach_window(platform::WebWindow* window) {
  LARK_ASSERT_MAIN_THREAD();
  window_ = window;
}

void Shell::attach_tray(platform::Tray* tray) {
  LARK_ASSERT_MAIN_THREAD();
  tray_ = tray;
  update_tray();
}

// Normalises first: a negative count becomes 0, and 0 clears the thread. The menu is rebuilt only
// when the approval entry appears or disappears, while the attention state and tooltip are
// refreshed on every call. Before a tray is attached, the state is only stored; attach_tray shows
// it.
void Shell::set_waiting(Waiting waiting) {
  LARK_ASSERT_MAIN_THREAD();
  if (waiting.approvals < 0) waiting.approvals = 0;
  if (waiting.approvals == 0) waiting.oldest_thread.clear();
  const bool menu_changed = (waiting.approvals > 0 && !waiting.oldest_thread.empty()) !=
                            (waiting_.approvals > 0 && !waiting_.oldest_thread.empty());
  waiting_ = std::move(waiting);
  if (tray_ == nullptr) return;
  tray_->set_attention(waiting_.approvals > 0, tray_tooltip(waiting_));
  if (menu_changed) tray_->set_menu(tray_menu_now());
}

void Shell::set_shortcut_available(bool available) {
  LARK_ASSERT_MAIN_THREAD();
  // An unchanged value returns early, so "shortcut-status" is not emitted twice for the same
  // state.
  if (available == shortcut_available_) return;
  shortcut_available_ = available;
  if (tray_ != nullptr) tray_->set_menu(tray_menu_now());
  if (emit_) emit_("shortcut-status", Json{{"available", available}});
}

void Shell::update_tray() {
  if (tray_ == nullptr) return;
  tray_->set_attention(waiting_.approvals > 0, tray_tooltip(waiting_));
  tray_->set_menu(tray_menu_now());
}

void Shell::show_main_window() {
  LARK_ASSERT_MAIN_THREAD();
  if (window_ == nullptr) return;
  // Each step on its own: a window that fails to un-minimize should still
  // end up focused.
  (void)window_->show();
  (void)window_->unminimize();
  (void)window_->focus();
}

void Shell::apply_launch_args(const std::vector<std::string>& args) {
  LARK_ASSERT_MAIN_THREAD();
  if (window_ != nullptr && wants_minimized(args)) (void)window_->hide();
}

// Hides rather than closes, so the program keeps running from the tray.
void Shell::on_close_requested() {
  LARK_ASSERT_MAIN_THREAD();
  if (window_ != nullptr) (void)window_->hide();
}

void Shell::on_tray_menu(const std::string& id) {
  LARK_ASSERT_MAIN_THREAD();
  if (id == "show") {
    show_main_window();
  } else if (id == "approval") {
    // The thread travels with the event: the document opens that chat even
    // if its own count has moved on since.
    show_main_window();
    if (!waiting_.oldest_thread.empty() && emit_) {
      emit_("open-approval", Json{{"threadID", waiting_.oldest_thread}});
    }
  } else if (id == "ask") {
    on_shortcut();
  } else if (id == "quit") {
    // Each hook is optional and is skipped when unset. The pending install runs only if
    // install_on_quit says yes, and exit_app(0) runs either way.
    const bool install = hooks_.install_on_quit && hooks_.install_on_quit();
    if (install && hooks_.install_pending_on_quit) hooks_.install_pending_on_quit();
    if (hooks_.exit_app) hooks_.exit_app(0);
  }
}

void Shell::on_tray_left_click() { show_main_window(); }

void Shell::on_shortcut() {
  LARK_ASSERT_MAIN_THREAD();
  show_main_window();
  if (emit_) emit_("quick-ask", nullptr);
}

void Shell::on_second_launch(const platform::LaunchRequest& launch) {
  LARK_ASSERT_MAIN_THREAD();
  // A link in the later launch's arguments replaces the current one and is emitted; the window is
  // shown whether or not a link came.
  links_.open_from(launch.args);
  show_main_window();
}

void Shell::on_exit() {
  LARK_ASSERT_MAIN_THREAD();
  if (hooks_.stop_local_host) hooks_.stop_local_host();
}

void Shell::register_facilities(BridgeRouter& router) {
  router.add("app:version", [](const Json&, ReplyFn reply) { reply(BridgeReply::value(Json(config::kVersion))); });
  // Window calls reply at once; a failing step is not the document's problem.
  router.add("window:show", [this](const Json&, ReplyFn reply) {
    if (window_ != nullptr) (void)window_->show();
    reply(BridgeReply::null());
  });
  router.add("window:unminimize", [this](const Json&, ReplyFn reply) {
    if (window_ != nullptr) (void)window_->unminimize();
    reply(BridgeReply::null());
  });
  router.add("window:focus", [this](const Json&, ReplyFn reply) {
    if (window_ != nullptr) (void)window_->focus();
    reply(BridgeReply::null());
  });
  router.add("tray:set_waiting", [this](const Json& args, ReplyFn reply) {
    // Argument errors go back as a failure reply and leave the state untouched.
    auto approvals = integer_arg(args, "tray:set_waiting", "approvals");
    if (!approvals) return reply(BridgeReply::failure(approvals.error()));
    auto thread = optional_text_arg(args, "tray:set_waiting", "threadID");
    if (!thread) return reply(BridgeReply::failure(thread.error()));
    const long long n = approvals.value();
    // The count is clamped to 0..1,000,000 before the cast to int (5,000,000 becomes 1,000,000),
    // so the cast cannot overflow. A missing threadID becomes an empty string.
    set_waiting({n < 0 ? 0 : n > 1'000'000 ? 1'000'000 : static_cast<int>(n), thread.value().value_or("")});
    reply(BridgeReply::null());
  });
  router.add("shortcut:status", [this](const Json&, ReplyFn reply) {
    reply(BridgeReply::value(Json{{"available", shortcut_available_}}));
  });
  router.add("deep_link:get_current",
             [this](const Json&, ReplyFn reply) { reply(BridgeReply::value(links_.current())); });
}

platform::WindowOptions main_window_options(const std::vector<std::string>& args) {
  platform::WindowOptions wo;
  wo.title = std::string(config::kWindowTitle);
  wo.width = config::kWindowWidth;
  wo.height = config::kWindowHeight;
  wo.min_width = config::kWindowMinWidth;
  wo.min_height = config::kWindowMinHeight;
  wo.centered = true;
  // "--minimized" starts the window hidden; apply_launch_args hides it again if it was already
  // shown.
  wo.visible = !wants_minimized(args);
  for (auto png : app_icons()) wo.icon_pngs.emplace_back(png);
  return wo;
}

std::function<platform::SchemeResponse(const std::string& path)> document_server(std::string csp) {
  // The embedded assets are read once when the server is built; every request is then served with
  // the same CSP.
  return [assets = embedded_assets(), csp = std::move(csp)](const std::string& path) {
    ServedAsset a = serve_asset(assets, path, csp);
    return platform::SchemeResponse{a.status, std::move(a.content_type), std::move(a.headers), std::move(a.body)};
  };
}

std::unique_ptr<platform::GlobalShortcut> set_up_launch(Shell& shell, const std::filesystem::path& executable,
                                                        const std::vector<std::string>& args) {
  // The stable launch path keeps the link scheme pointing at the program across updates. A failed
  // registration is ignored.
  platform::SchemeRegistration reg{std::string(config::kIdentifier), std::string(config::kProductName),
                                   platform::stable_launch_path(executable), {std::string(config::kLinkScheme)}};
  (void)platform::register_url_schemes(reg);
  shell.apply_launch_args(args);
  // The caller must keep the returned handle alive, or the grab ends.
  if (auto s = platform::register_global_shortcut(kQuickAskChord, [&shell] { shell.on_shortcut(); })) {
    return std::move(s).value();
  }
  // No grab (a Wayland session, or another program holds the keys). Until a
  // desktop portal binds it, the tray offers "Ask Lark…" and the settings say
  // the shortcut is not available.
  shell.set_shortcut_available(false);
#if defined(__linux__)
  return platform::request_portal_shortcut(
      kQuickAskChord, "Ask Lark", [&shell] { shell.on_shortcut(); },
      [&shell](bool bound) { shell.set_shortcut_available(bound); });
#else
  // Elsewhere there is no fallback, so the shortcut stays marked unavailable.
  return nullptr;
#endif
}

platform::TrayOptions main_tray_options(Shell& shell) {
  platform::TrayOptions to;
  to.id = std::string(config::kIdentifier);
  to.tooltip = std::string(config::kProductName);
  auto icons = app_icons();
  // With no app icons, the tray gets no icon image.
  if (!icons.empty()) to.icon_png = std::string(icons.front());
  to.menu = shell.tray_menu_now();
  to.on_menu = [&shell](const std::string& id) { shell.on_tray_menu(id); };
  to.on_left_click = [&shell] { shell.on_tray_left_click(); };
  return to;
}

}  // namespace lark::shell
