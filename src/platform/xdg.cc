/*
 * Builds the text of a desktop entry that registers an executable as a URL-scheme handler, and
 * edits an ini-style file one key at a time. exec_argument puts one argument into the Exec form,
 * and handler_desktop_entry uses it for the executable before adding the link placeholder.
 * set_ini_value rewrites the file line by line.
 */
#include "platform/xdg.h"

#include <sstream>

namespace lark::platform::xdg {

std::optional<std::string> exec_argument(std::string_view arg) {
  // An empty argument still needs quotes, so it becomes "" rather than vanishing.
  bool needs_quotes = arg.empty();
  std::string quoted;
  for (unsigned char c : arg) {
    // Any control character, tab and newline included, rejects the whole argument.
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    switch (c) {
      case '"': case '`': case '$': case '\\':
        // Escaped inside the quoted argument.
        quoted += '\\';
        needs_quotes = true;
        break;
      case ' ': case '\'': case '>': case '<': case '~': case '|': case '&': case ';':
      case '*': case '?': case '#': case '(': case ')': case '=':
        needs_quotes = true;
        break;
      default:
        break;
    }
    // A literal percent sign is written twice in Exec, quoted or not.
    if (c == '%') quoted += '%';
    quoted += static_cast<char>(c);
  }
  // Example: /opt/my$app becomes /opt/my\$app above, then "/opt/my\$app" here, and the loop below
  // doubles that backslash.
  if (needs_quotes) quoted = '"' + quoted + '"';
  // The file's string syntax escapes every backslash once more.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> handler_desktop_entry(std::string_view name, std::string_view executable,
                                                 const std::vector<std::string>& schemes) {
  // The " %u" written after the executable passes each opened link as one further argument.
  auto exec = exec_argument(executable);
  if (!exec) return std::nullopt;
  // A control character in the name, a line break above all, would start a new line and so a new
  // key in the entry.
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  std::ostringstream o;
  o << "[Desktop Entry]\n"
    << "Type=Application\n"
    << "Name=" << name << "\n"
    << "Exec=" << *exec << " %u\n"
    << "Terminal=false\n"
    << "NoDisplay=true\n"
    << "MimeType=";
  for (const auto& s : schemes) o << "x-scheme-handler/" << s << ";";
  o << "\n";
  return o.str();
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string set_ini_value(std::string_view ini, std::string_view group, std::string_view key,
                          std::string_view value) {
  std::vector<std::string> lines;
  {
    size_t start = 0;
    // A trailing newline adds no empty last line, since the loop stops once start reaches the end;
    // the output adds a newline after every line.
    while (start < ini.size()) {
      size_t nl = ini.find('\n', start);
      if (nl == std::string_view::npos) nl = ini.size();
      lines.emplace_back(ini.substr(start, nl - start));
      start = nl + 1;
    }
  }
  const std::string header = "[" + std::string(group) + "]";
  const std::string entry = std::string(key) + "=" + std::string(value);
  bool in_group = false;
  bool found_group = false;
  size_t insert_at = std::string::npos;  // after the group's last non-blank line
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string_view t = trim(lines[i]);
    if (!t.empty() && t.front() == '[') {
      // Only the first section named `group` is searched, because the next header after it ends
      // the scan.
      if (in_group) break;
      in_group = t == header;
      if (in_group) {
        found_group = true;
        insert_at = i + 1;
      }
      continue;
    }
    if (!in_group) continue;
    // insert_at follows the last non-blank line, so for "[A]\nx=1\n\n[B]\n" a new y=2 lands at
    // index 2, before the blank line above [B].
    if (!t.empty()) insert_at = i + 1;
    size_t eq = t.find('=');
    // Keys are compared after trimming; only the first matching line is replaced, and it loses its
    // old spacing.
    if (eq != std::string_view::npos && trim(t.substr(0, eq)) == key) {
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    if (found_group) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
    } else {
      // A new group is set off by one blank line unless the file already ends with one.
      if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
      lines.push_back(header);
      lines.push_back(entry);
    }
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace lark::platform::xdg
