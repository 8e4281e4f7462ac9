/*
 * Tests the desktop-entry helpers. exec_argument turns an executable path into a quoted, escaped
 * Exec value, or into nothing. handler_desktop_entry builds a hidden scheme-handler entry around
 * that value. set_ini_value changes one key in one INI group and keeps every other line as it was.
 */
#include "platform/xdg.h"

#include <gtest/gtest.h>

namespace lark::platform::xdg {
namespace {

TEST(DesktopEntryExec, QuotesAndEscapesThePath) {
  // A path with spaces or shell characters is wrapped in double quotes. Each of $, " and ` is
  // preceded by two backslashes, and a backslash becomes four. Percent signs are doubled instead
  // of quoted. A newline or tab gives no value at all.
  struct Case {
    std::string path;
    std::optional<std::string> exec;
  } cases[] = {
      {"/usr/bin/lark", "/usr/bin/lark"},
      {"/opt/My Apps/lark", "\"/opt/My Apps/lark\""},
      {"/opt/a$HOME/lark", "\"/opt/a\\\\$HOME/lark\""},
      {"/opt/say \"hi\"/lark", "\"/opt/say \\\\\"hi\\\\\"/lark\""},
      {"/opt/back`tick`/lark", "\"/opt/back\\\\`tick\\\\`/lark\""},
      {"/opt/a\\b/lark", "\"/opt/a\\\\\\\\b/lark\""},
      {"/opt/100%/lark", "/opt/100%%/lark"},
      {"/opt/%u/lark", "/opt/%%u/lark"},  // never a second field code
      {"/opt/x;rm -rf/lark", "\"/opt/x;rm -rf/lark\""},
      {"/opt/new\nline/lark", std::nullopt},
      {"/opt/tab\t/lark", std::nullopt},
  };
  // The path is streamed on failure so the failing case can be identified among the others.
  for (const auto& c : cases) EXPECT_EQ(exec_argument(c.path), c.exec) << c.path;
}

TEST(DesktopEntryExec, EntryPassesTheLinkAsOnlyArgument) {
  auto entry = handler_desktop_entry("Lark", "/opt/My Apps/lark", {"lark"});
  ASSERT_TRUE(entry);
  // Each search is framed by newlines, so each key must be a whole line, and the quoted path must
  // be followed only by the %u field code.
  EXPECT_NE(entry->find("\nExec=\"/opt/My Apps/lark\" %u\n"), std::string::npos);
  EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/lark;\n"), std::string::npos);
  EXPECT_NE(entry->find("\nNoDisplay=true\n"), std::string::npos);
  // When exec_argument rejects the path, the whole entry is absent rather than written with a bad
  // Exec line.
  EXPECT_FALSE(handler_desktop_entry("Lark", "/bad\npath", {"lark"}));
}

TEST(MimeAppsList, SetsOneKeyAndKeepsTheRest) {
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/lark=a.desktop\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\n",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/lark=a.desktop\n"},
      {"[Default Applications]\nx-scheme-handler/lark=old.desktop\ntext/html=f.desktop\n",
       "[Default Applications]\nx-scheme-handler/lark=a.desktop\ntext/html=f.desktop\n"},
      // The same key in another group is not ours to touch.
      {"[Added Associations]\nx-scheme-handler/lark=old.desktop;\n",
       "[Added Associations]\nx-scheme-handler/lark=old.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/lark=a.desktop\n"},
      // Added at the group's end, before the blank line and the next group.
      {"# mine\n[Default Applications]\ntext/html=f.desktop\n\n[Removed Associations]\nx=y\n",
       "# mine\n[Default Applications]\ntext/html=f.desktop\nx-scheme-handler/lark=a.desktop\n\n"
       "[Removed Associations]\nx=y\n"},
      {"[Default Applications]\n", "[Default Applications]\nx-scheme-handler/lark=a.desktop\n"},
  };
  // The cases cover several situations. An empty text gains the group. An existing key is replaced
  // where it stands. The same key under another group is left alone, and a new group is appended
  // after a blank line. A missing key is added after the group's last entry, before any blank
  // line.
  for (const auto& c : cases) {
    EXPECT_EQ(set_ini_value(c.before, "Default Applications", "x-scheme-handler/lark", "a.desktop"), c.after)
        << c.before;
  }
}

}  // namespace
}  // namespace lark::platform::xdg
