#include "shell/shell.h"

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

Shell::Shell(ShellState& state, EmitFn emit, ShellHooks hooks)
    : state_(state), emit_(emit), hooks_(std::move(hooks)), links_(std::move(emit)) {}

void Shell::show_main_window() {
  if (window_ == nullptr) return;
  // Each step on its own: a window that fails to un-minimize should still
  // end up focused.
  (void)window_->show();
  (void)window_->unminimize();
  (void)window_->focus();
}

void Shell::apply_launch_args(const std::vector<std::string>& args) {
  if (window_ != nullptr && wants_minimized(args)) (void)window_->hide();
}

void Shell::on_close_requested() {
  if (window_ != nullptr) (void)window_->hide();
}

void Shell::on_tray_menu(const std::string& id) {
  if (id == "show") {
    show_main_window();
  } else if (id == "quit") {
    if (state_.install_on_quit.load() && hooks_.install_pending_on_quit) hooks_.install_pending_on_quit(state_);
    if (hooks_.exit_app) hooks_.exit_app(0);
  }
}

void Shell::on_tray_left_click() { show_main_window(); }

void Shell::on_shortcut() {
  show_main_window();
  if (emit_) emit_("quick-ask", nullptr);
}

void Shell::on_second_launch(const platform::LaunchRequest& launch) {
  links_.open_from(launch.args);
  show_main_window();
}

void Shell::on_exit() {
  if (hooks_.stop_local_host) hooks_.stop_local_host(state_);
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

}  // namespace lark::shell
