// Link schemes for the current user: a hidden desktop entry in
// $XDG_DATA_HOME/applications and the default association in
// $XDG_CONFIG_HOME/mimeapps.list. Files are replaced atomically and only
// when their content changes.

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/deep_link.h"
#include "platform/xdg.h"

namespace lark::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that can't be opened gives an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Leaves the file untouched when it already holds `text`. Otherwise it writes a temporary file
// beside the target and renames it over the target, so readers see either the old content or the
// new, never a partial file.
Result<void> write_if_changed(const fs::path& p, const std::string& text) {
  std::error_code ec;
  // An error from exists counts as a missing file, so the write goes ahead.
  if (fs::exists(p, ec) && read_all(p) == text) return {};
  fs::create_directories(p.parent_path(), ec);
  if (ec) return fail("Couldn't create " + p.parent_path().string() + ": " + ec.message() + ".");
  fs::path tmp = p;
  tmp += ".lark-tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return fail("Couldn't write " + tmp.string() + ".");
  }
  // The temporary file is in the same folder as the target, so the rename replaces the target in
  // one step. If the rename fails, the temporary file is removed.
  fs::rename(tmp, p, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail("Couldn't replace " + p.string() + ".");
  }
  return {};
}

}  // namespace

Result<void> register_url_schemes(const SchemeRegistration& reg) {
  const std::string desktop_id = reg.app_id + ".url-handler.desktop";
  auto entry = xdg::handler_desktop_entry(reg.app_name, reg.executable.string(), reg.schemes);
  if (!entry) return fail("The program's path cannot be written into a desktop entry.");
  fs::path apps = fs::path(g_get_user_data_dir()) / "applications";
  if (auto r = write_if_changed(apps / desktop_id, *entry); !r) return r;

  fs::path list = fs::path(g_get_user_config_dir()) / "mimeapps.list";
  // A missing list starts empty. For example, app id "a" and scheme "s" give
  // x-scheme-handler/s=a.url-handler.desktop under Default Applications, and the same value with a
  // trailing ";" under Added Associations.
  std::string text = fs::exists(list) ? read_all(list) : std::string();
  std::string updated = text;
  for (const auto& s : reg.schemes) {
    updated = xdg::set_ini_value(updated, "Default Applications", "x-scheme-handler/" + s, desktop_id);
    updated = xdg::set_ini_value(updated, "Added Associations", "x-scheme-handler/" + s, desktop_id + ";");
  }
  // Rewrites only when some scheme's entry actually changed.
  if (updated == text) return {};
  return write_if_changed(list, updated);
}

}  // namespace lark::platform
