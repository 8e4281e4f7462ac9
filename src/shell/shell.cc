#include "shell/shell.h"

#include "platform/deep_link.h"
#include "platform/installation.h"
#include "platform/threads.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/launch.h"

namespace lark::shell {

namespace {
constexpr std::string_view kSchemes[] = {config::kLinkScheme};
}

void DeepLinks::start_with(const std::vector<std::string>& args) {
  auto link = link_from_args(args, kSchemes);
  if (!link) return;
  std::lock_guard lock(mutex_);
  current_ = {*link};
}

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

Json DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  if (current_.empty()) return nullptr;
  return Json(current_);
}

Shell::Shell(EmitFn emit, ShellHooks hooks) : emit_(emit), hooks_(std::move(hooks)), links_(std::move(emit)) {}

void Shell::attach_window(platform::WebWindow* window) {
  LARK_ASSERT_MAIN_THREAD();
  window_ = window;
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

void Shell::on_close_requested() {
  LARK_ASSERT_MAIN_THREAD();
  if (window_ != nullptr) (void)window_->hide();
}

void Shell::on_tray_menu(const std::string& id) {
  LARK_ASSERT_MAIN_THREAD();
  if (id == "show") {
    show_main_window();
  } else if (id == "quit") {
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
  wo.visible = !wants_minimized(args);
  for (auto png : app_icons()) wo.icon_pngs.emplace_back(png);
  return wo;
}

std::function<platform::SchemeResponse(const std::string& path)> document_server(std::string csp) {
  return [assets = embedded_assets(), csp = std::move(csp)](const std::string& path) {
    ServedAsset a = serve_asset(assets, path, csp);
    return platform::SchemeResponse{a.status, std::move(a.content_type), std::move(a.headers), std::move(a.body)};
  };
}

std::unique_ptr<platform::GlobalShortcut> set_up_launch(Shell& shell, const std::filesystem::path& executable,
                                                        const std::vector<std::string>& args) {
  platform::SchemeRegistration reg{std::string(config::kIdentifier), std::string(config::kProductName),
                                   platform::stable_launch_path(executable), {std::string(config::kLinkScheme)}};
  (void)platform::register_url_schemes(reg);
  shell.apply_launch_args(args);
  auto s = platform::register_global_shortcut(kQuickAskChord, [&shell] { shell.on_shortcut(); });
  return s ? std::move(s).value() : nullptr;
}

platform::TrayOptions main_tray_options(Shell& shell) {
  platform::TrayOptions to;
  to.id = std::string(config::kIdentifier);
  to.tooltip = std::string(config::kProductName);
  auto icons = app_icons();
  if (!icons.empty()) to.icon_png = std::string(icons.front());
  to.menu = {{"show", "Open Lark"}, {"quit", "Quit Lark"}};
  to.on_menu = [&shell](const std::string& id) { shell.on_tray_menu(id); };
  to.on_left_click = [&shell] { shell.on_tray_left_click(); };
  return to;
}

}  // namespace lark::shell
