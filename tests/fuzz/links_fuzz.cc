// Links as the shell meets them: a launch's argument (a "lark:" pairing link
// from the system or a second launch), the app-origin check on a page's
// address, an address the page asks the browser to open, and registering the
// link handler (the Exec argument and the user's mimeapps.list). Input: the
// link text, then a mimeapps.list text (parts cut at "\n---\n").
#include <array>
#include <string>
#include <vector>

#include "commands/launching.h"
#include "fuzz.h"
#include "platform/utf8.h"
#include "platform/xdg.h"
#include "shell/launch.h"

namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// C0 and C1 controls, DEL, and Unicode white space: none may reach the
// system's opener inside an address.
bool has_control_or_space(std::string_view text) {
  const auto cps = lark::platform::decode_utf8_strict(text);
  if (!cps) return true;
  for (char32_t c : *cps) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || lark::platform::is_unicode_white_space(c)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = lark::fuzz::parts(lark::fuzz::as_text(data, size), 2);
  const std::string link(in[0]);

  if (const auto scheme = lark::shell::url_scheme(link)) {
    FUZZ_CHECK(!scheme->empty());
    for (char c : *scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    FUZZ_CHECK(starts_with_ci(link, *scheme + ":"));
    for (unsigned char c : link) FUZZ_CHECK(c > 0x20 && c != 0x7F);
  }
  constexpr std::array<std::string_view, 1> kSchemes{"lark"};
  const std::vector<std::string> argv{"/opt/lark/lark", link};
  if (const auto given = lark::shell::link_from_args(argv, kSchemes)) {
    FUZZ_CHECK(*given == link);
    FUZZ_CHECK(starts_with_ci(link, "lark:"));
  }
  const std::vector<std::string> two{"/opt/lark/lark", link, link};
  FUZZ_CHECK(!lark::shell::link_from_args(two, kSchemes));

  if (lark::shell::is_app_url(link, "")) {
    FUZZ_CHECK(link.starts_with("lark://localhost"));
    FUZZ_CHECK(link.size() == 16 || link[16] == '/' || link[16] == '?' || link[16] == '#');
  }
  if (lark::shell::is_app_url(link, "http://127.0.0.1:5173/")) {
    FUZZ_CHECK(link.starts_with("lark://localhost") || link.starts_with("http://127.0.0.1:5173"));
  }

  if (const auto address = lark::commands::validate_external_url(link)) {
    FUZZ_CHECK(starts_with_ci(address.value(), "http://") || starts_with_ci(address.value(), "https://"));
    FUZZ_CHECK(!has_control_or_space(address.value()));
    FUZZ_CHECK(link.find(address.value()) != std::string::npos);
  }

  if (const auto exec = lark::platform::xdg::exec_argument(link)) {
    for (unsigned char c : *exec) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  } else {
    FUZZ_CHECK(has_control_or_space(link) || link.find_first_of("\x7f") != std::string::npos);
  }

  // Setting the handler is idempotent, and the key ends up set in its group.
  namespace xdg = lark::platform::xdg;
  const std::string once =
      xdg::set_ini_value(in[1], "Default Applications", "x-scheme-handler/lark", "lark.desktop");
  FUZZ_CHECK(once.find("x-scheme-handler/lark=lark.desktop\n") != std::string::npos);
  FUZZ_CHECK(once.find("[Default Applications]") != std::string::npos);
  FUZZ_CHECK(xdg::set_ini_value(once, "Default Applications", "x-scheme-handler/lark", "lark.desktop") == once);
  return 0;
}
