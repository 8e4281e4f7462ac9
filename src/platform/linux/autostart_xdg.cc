// Start at sign-in on Linux: an XDG autostart entry for the current user,
// $XDG_CONFIG_HOME/autostart/lark.desktop (~/.config when unset). Session
// managers skip an entry marked Hidden=true or X-GNOME-Autostart-enabled=false;
// enabled() honours both.

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/autostart.h"

namespace lark::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryName = "lark.desktop";

// True for an empty argument, so it is written as "" and still counts as one, and for any
// character in the set. For example, "/opt/my app/lark" is quoted because of its space, while
// "--minimized" is not.
bool needs_quotes(const std::string& arg) {
  if (arg.empty()) return true;
  for (char c : arg) {
    if (std::strchr(" \t\"'\\><~|&;$*?#()`=", c)) return true;
  }
  return false;
}

// Builds, for example, "Couldn't turn on start at sign-in: " followed by the error_code's own
// message.
Failure file_failure(const char* action, const std::error_code& ec) {
  std::string m = "Couldn't ";
  m.append(action).append(" start at sign-in: ").append(ec.message());
  return fail(std::move(m));
}

class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(fs::path dir) : dir_(std::move(dir)) {}

  // A missing entry means off and is not an error; only a failure to check for it, or to parse it,
  // is reported.
  Result<bool> enabled() override {
    const fs::path file = dir_ / kEntryName;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      if (ec) return file_failure("read", ec);
      return false;
    }
    GKeyFile* kf = g_key_file_new();
    GError* error = nullptr;
    bool loaded = g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, &error);
    if (!loaded) {
      std::string m = "Couldn't read start at sign-in: ";
      m += error ? error->message : "unreadable entry";
      if (error) g_error_free(error);
      g_key_file_free(kf);
      return fail(std::move(m));
    }
    // Gives nothing when the key is absent or its value is not a boolean, so the value_or defaults
    // below apply: not hidden, and enabled.
    auto flag = [&](const char* key) {
      GError* e = nullptr;
      gboolean v = g_key_file_get_boolean(kf, "Desktop Entry", key, &e);
      if (e) {
        g_error_free(e);
        return std::optional<bool>();
      }
      return std::optional<bool>(v);
    };
    const bool hidden = flag("Hidden").value_or(false);
    const bool gnome_enabled = flag("X-GNOME-Autostart-enabled").value_or(true);
    g_key_file_free(kf);
    return !hidden && gnome_enabled;
  }

  // Turning off removes the entry; turning on writes a full entry that replaces any existing one,
  // whatever its contents.
  Result<void> set(bool enabled, const fs::path& executable) override {
    const fs::path file = dir_ / kEntryName;
    std::error_code ec;
    if (!enabled) {
      // With an error_code, fs::remove on a missing file returns false without setting ec.
      fs::remove(file, ec);  // a missing entry counts as removed
      if (ec) return file_failure("turn off", ec);
      return {};
    }
    if (executable.empty()) return fail("Couldn't turn on start at sign-in: this program's own path is unknown.");
    auto text = xdg_autostart_entry(executable.string());
    if (!text) return fail(text.error());
    fs::create_directories(dir_, ec);
    if (ec) return file_failure("turn on", ec);
    // Write beside the entry, then rename: a reader never sees half an entry.
    std::string tmp_template = (dir_ / ".lark.desktop.XXXXXX").string();
    // mkstemp creates the file readable by its owner only, hence the later fchmod to 0644.
    int fd = mkstemp(tmp_template.data());
    if (fd < 0) return file_failure("turn on", std::error_code(errno, std::generic_category()));
    const std::string& body = text.value();
    std::size_t written = 0;
    // write may store fewer bytes than asked, so the loop resumes at the offset; an interrupted
    // call is retried.
    while (written < body.size()) {
      ssize_t n = ::write(fd, body.data() + written, body.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::error_code wec(errno, std::generic_category());
        ::close(fd);
        ::unlink(tmp_template.c_str());
        return file_failure("turn on", wec);
      }
      written += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0644);
    if (::close(fd) != 0) {
      std::error_code cec(errno, std::generic_category());
      ::unlink(tmp_template.c_str());
      return file_failure("turn on", cec);
    }
    // Renaming within one folder replaces an existing lark.desktop in a single step.
    fs::rename(tmp_template, file, ec);
    if (ec) {
      ::unlink(tmp_template.c_str());
      return file_failure("turn on", ec);
    }
    return {};
  }

 private:
  fs::path dir_;
};

fs::path default_autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The basedir rules ignore a relative XDG_CONFIG_HOME.
  if (config && config[0] == '/') return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  // g_get_home_dir is used only when HOME is unset.
  return fs::path(home ? home : g_get_home_dir()) / ".config" / "autostart";
}

}  // namespace

// Joins the arguments with spaces into an Exec value. For example, {"/opt/my app/lark",
// "--minimized"} becomes "/opt/my app/lark" --minimized with the first argument in double quotes,
// and "50%" becomes 50%%.
Result<std::string> desktop_entry_exec(const std::vector<std::string>& argv) {
  std::string exec;
  for (const std::string& arg : argv) {
    // Each argument must be valid UTF-8 before it is written into the entry.
    if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) {
      return fail("Couldn't turn on start at sign-in: this program's path is not valid UTF-8.");
    }
    for (unsigned char c : arg) {
      // Any control character is refused; a line feed, for instance, would end the Exec line
      // early.
      if (c < 0x20 || c == 0x7F) {
        return fail("Couldn't turn on start at sign-in: this program's path holds a control character.");
      }
    }
    if (!exec.empty()) exec += ' ';
    const bool quote = needs_quotes(arg);
    if (quote) exec += '"';
    for (char c : arg) {
      // Inside quotes ", `, $ and \ take a backslash; the key's own string
      // escaping then doubles every backslash. A literal % is written %%.
      if (quote && (c == '"' || c == '`' || c == '$')) exec += "\\\\";
      if (c == '\\') {
        exec += quote ? "\\\\\\\\" : "\\\\";
        continue;
      }
      if (c == '%') {
        exec += "%%";
        continue;
      }
      exec += c;
    }
    if (quote) exec += '"';
  }
  return exec;
}

Result<std::string> xdg_autostart_entry(const std::string& executable) {
  // The entry always passes --minimized after the program; an unwritable path fails here before
  // any file is touched.
  auto exec = desktop_entry_exec({executable, "--minimized"});
  if (!exec) return fail(exec.error());
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Lark\n"
      "Comment=Start Lark in the notification area\n"
      "Exec=";
  text += exec.value();
  text +=
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return text;
}

// Takes the folder explicitly. set() creates it when absent, while enabled() treats a missing
// folder as off.
std::unique_ptr<Autostart> make_xdg_autostart(fs::path autostart_dir) {
  return std::make_unique<XdgAutostart>(std::move(autostart_dir));
}

std::unique_ptr<Autostart> make_autostart() { return make_xdg_autostart(default_autostart_dir()); }

}  // namespace lark::platform
