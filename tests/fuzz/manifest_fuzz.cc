// The release manifest and the versions in it. Input: the manifest text, then
// two version texts (parts cut at "\n---\n"). A release that is offered is
// newer than the running version; version order is a total order.
#include <string>

#include "fuzz.h"
#include "update/manifest.h"
#include "update/update.h"

namespace {

using lark::update::compare;
using lark::update::parse_semver;

const lark::update::ReleaseTarget kTarget{"linux", "x86_64", "bundle", "1.2.3"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = lark::fuzz::parts(lark::fuzz::as_text(data, size), 3);

  const auto read = lark::update::read_manifest(in[0], kTarget);
  if (read && read.value()) {
    const auto& release = *read.value();
    const auto offered = parse_semver(release.version);
    FUZZ_CHECK(offered.has_value());
    FUZZ_CHECK(compare(*offered, *parse_semver(kTarget.current_version)) > 0);
    if (release.pub_date) FUZZ_CHECK(!lark::update::rfc3339_problem(*release.pub_date));
    FUZZ_CHECK(!lark::update::freshness_problem(release.version, kTarget.current_version, std::nullopt));
  } else if (!read) {
    FUZZ_CHECK(!read.error().empty());
  }

  const auto a = parse_semver(in[1]);
  const auto b = parse_semver(in[2]);
  if (a) {
    FUZZ_CHECK(compare(*a, *a) == 0);
    FUZZ_CHECK(!a->pre.empty() || in[1].find('-') == std::string_view::npos || in[1].find('+') < in[1].find('-'));
  }
  if (a && b) {
    const int ab = compare(*a, *b);
    FUZZ_CHECK(ab >= -1 && ab <= 1);
    FUZZ_CHECK(ab == -compare(*b, *a));
    // Build metadata never counts.
    const auto a_built = parse_semver(std::string(in[1].substr(0, in[1].find('+'))) + "+build.7");
    FUZZ_CHECK(a_built && compare(*a_built, *b) == ab);
    const auto problem = lark::update::freshness_problem(in[1], in[2], std::nullopt);
    FUZZ_CHECK(problem.has_value() == (ab <= 0));
  }
  (void)lark::update::rfc3339_problem(in[1]);
  (void)lark::update::expand_endpoint(in[1], kTarget);
  return 0;
}
