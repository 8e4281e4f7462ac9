// The release manifest: version precedence, dates, this platform's entry and
// the texts of every malformed manifest.

#include <gtest/gtest.h>

#include "update/manifest.h"

namespace lark::update {
namespace {

// In order, the fields are platform name, architecture, installer kind and current version.
// Together they fill the endpoint placeholders and choose a platforms entry.
const ReleaseTarget kLinux{"linux", "x86_64", "bin", "0.4.6"};

// compare returns -1, 0 or 1, and each pair is also checked reversed. Numeric fields compare as
// numbers, so 0.10.0 beats 0.9.9. A prerelease ranks below its release, numeric identifiers rank
// below alphanumeric ones and compare by value, and build metadata is ignored.
TEST(SemVer, Precedence) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.4.6", "0.4.6", 0},       {"0.4.7", "0.4.6", 1},          {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},     {"1.0.0-alpha", "1.0.0", -1},   {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},        {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Refused forms include fewer or more than three fields, a leading zero in a number or a numeric
  // prerelease part, an empty prerelease or build part, a prefix letter, and non-digit fields.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.x", "1.2.3+"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// A date needs a time and an offset, and lowercase t and z are accepted. The rejected rows check
// the month range, leap days (2024 has February 29 and 2025 does not), hour 24, a one-digit offset
// hour and a dot with no fraction digits.
TEST(Rfc3339, Dates) {
  for (const char* good : {"2026-12-16T11:30:00Z", "2026-12-16T11:30:00.123+01:00", "2024-02-29T00:00:00-05:30",
                           "2026-12-16t11:30:00z"}) {
    EXPECT_FALSE(rfc3339_problem(good)) << good;
  }
  for (const char* bad : {"2026-12-16", "2026-12-16T11:30:00", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                          "2026-12-16T24:00:00Z", "2026-12-16T11:30:00+1:00", "yesterday", "2026-12-16T11:30:00.Z"}) {
    EXPECT_TRUE(rfc3339_problem(bad)) << bad;
  }
}

// Placeholders are replaced both in literal brace form and in percent-encoded form, with hex
// digits in either case.
TEST(Endpoint, PlaceholdersInPlainAndEncodedForm) {
  EXPECT_EQ(expand_endpoint("https://r.example/{{target}}/{{arch}}/{{current_version}}?b=%7B%7Bbundle_type%7D%7D&c=%7b%7btarget%7d%7d",
                            kLinux),
            "https://r.example/linux/x86_64/0.4.6?b=bin&c=linux");
  EXPECT_EQ(expand_endpoint("https://r.example/latest.json", kLinux), "https://r.example/latest.json");
}

// The platform entry that names the installer kind wins over the plain target-arch entry. A
// manifest without platforms uses its top-level signature and url, and missing notes come back as
// an empty optional.
TEST(Manifest, ReadsTheNewerReleaseForThisPlatform) {
  auto read = read_manifest(R"({"version":"0.5.0","notes":"Faster","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"windows-x86_64":{"signature":"W","url":"https://r/w.exe"},
                 "linux-x86_64":{"signature":"L","url":"https://r/l"},
                 "linux-x86_64-bin":{"signature":"LB","url":"https://r/lb"}}})",
                            kLinux);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read.value());
  const Release& r = *read.value();
  EXPECT_EQ(r.version, "0.5.0");
  EXPECT_EQ(r.notes, "Faster");
  EXPECT_EQ(r.url, "https://r/lb");  // the entry naming the installer kind wins
  EXPECT_EQ(r.signature, "LB");

  auto top = read_manifest(R"({"version":"0.5.0","signature":"S","url":"https://r/any"})", kLinux);
  ASSERT_TRUE(top && top.value());
  EXPECT_EQ(top.value()->url, "https://r/any");
  EXPECT_FALSE(top.value()->notes);
}

TEST(Manifest, NoNewerRelease) {
  // An equal version, an older one, or a prerelease of the current version gives success with no
  // release, not an error.
  for (const char* version : {"0.4.6", "0.4.5", "0.4.6-rc.1"}) {
    auto read = read_manifest(std::string(R"({"version":")") + version + R"(","signature":"S","url":"u"})", kLinux);
    ASSERT_TRUE(read) << version << ": " << read.error();
    EXPECT_FALSE(read.value()) << version;
  }
}

// Error texts are compared whole. Anything that isn't an object with a version gets the same
// generic text. A platforms object lacking this target names the key that was looked for.
TEST(Manifest, FailureTexts) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {"<html>", "Could not fetch a valid release JSON from the remote"},
      {"[]", "Could not fetch a valid release JSON from the remote"},
      {R"({"notes":"x"})", "Could not fetch a valid release JSON from the remote"},
      {R"({"version":"0.5.0","url":"u"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"0.5.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.5.0","platforms":{"windows-x86_64":{"signature":"s","url":"u"}}})",
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.5.0","pub_date":"2026-02-30T00:00:00Z","signature":"s","url":"u"})",
       "invalid value for `pub_date`: day out of range"},
      {R"({"version":"five","signature":"s","url":"u"})", "invalid value for `version`: five is not a semantic version"},
  };
  for (const auto& c : cases) {
    auto read = read_manifest(c.body, kLinux);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace lark::update
