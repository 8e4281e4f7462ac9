// What an update bundle says about itself before anything of it is unpacked:
// the member names tar lists (one per line) and the packaging file's text.
// Parts cut at "\n---\n": the listing, then the packaging text.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz.h"
#include "platform/bundle.h"
#include "platform/installation.h"

namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Any part of the name that is "..", whatever separates the parts.
bool climbs(std::string_view name) {
  for (std::size_t at = 0; at <= name.size();) {
    auto end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace p = lark::platform;
  const auto in = lark::fuzz::parts(lark::fuzz::as_text(data, size), 2);

  const auto members = lines_of(in[0]);
  const auto version = p::bundle_version(members);
  if (version) {
    const std::string& v = version.value();
    FUZZ_CHECK(!v.empty() && v.front() >= '0' && v.front() <= '9');
    FUZZ_CHECK(v.find_first_not_of("0123456789.+-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
               std::string::npos);
    // Every member lies in the one folder lark-<version>, named plainly.
    const std::string folder = "lark-" + v;
    for (const auto& name : members) {
      FUZZ_CHECK(!name.empty() && name.front() != '/' && name.find('\\') == std::string::npos);
      FUZZ_CHECK(!climbs(name));
      FUZZ_CHECK(name.substr(0, name.find('/')) == folder);
    }
  } else {
    FUZZ_CHECK(!version.error().empty());
  }

  // The packaging file: only the two exact words count.
  const std::string packaging(in[1]);
  const auto kind = p::installation_named(packaging);
  const auto word = trimmed(packaging);
  FUZZ_CHECK((kind == p::Installation::kBundle) == (word == "bundle"));
  FUZZ_CHECK((kind == p::Installation::kDeb) == (word == "deb"));
  FUZZ_CHECK(p::installation_named(std::nullopt) == p::Installation::kUnpackaged);
  return 0;
}
