#pragma once
// The release manifest ("latest.json") and what the program reads from it:
// the version compared with the running one, the notes, the publication date
// and this platform's package address and signature.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lark::update {

/// Where this program runs, as the release side names it.
struct ReleaseTarget {
  std::string os;           // "windows", "linux"
  std::string arch;         // "x86_64", "aarch64"
  std::string bundle_type;  // the installer kind this copy was installed with
  std::string current_version;
};

/// A newer release for this platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

/// A semantic version, ordered by precedence (build metadata ignored).
struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};
std::optional<SemVer> parse_semver(std::string_view text);
/// -1, 0 or 1 by semantic-version precedence.
int compare(const SemVer& a, const SemVer& b);

/// Empty when `text` is an RFC 3339 date and time; otherwise why not.
std::optional<std::string> rfc3339_problem(std::string_view text);

/// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and
/// "{{bundle_type}}" replaced, in plain and in percent-encoded form.
std::string expand_endpoint(std::string_view endpoint, const ReleaseTarget& target);

/// Reads a manifest's text: the release when it is newer than the running
/// version, nothing when it is not, or the failure text.
Result<std::optional<Release>> read_manifest(std::string_view body, const ReleaseTarget& target);

}  // namespace lark::update
