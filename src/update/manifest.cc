/*
 * Reads the release manifest and decides whether it offers something newer. read_manifest parses
 * the JSON, requires a semantic `version`, checks the optional `notes` and `pub_date` (the latter
 * against RFC 3339), picks this platform's entry for `signature` and `url`, and only then compares
 * versions with parse_semver and compare. expand_endpoint fills a release endpoint's placeholders
 * from the same ReleaseTarget.
 */
#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>

namespace lark::update {
namespace {

using Json = nlohmann::json;

// The shared failure text for unparsable JSON, a non-object body, a missing or non-string
// `version`, and a non-object `platforms`.
constexpr std::string_view kInvalidJson = "Could not fetch a valid release JSON from the remote";

// Empty is not numeric, so an empty identifier never passes as a number.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// "0" is accepted but "01" is not; from_chars reports overflow past unsigned long long, so an
// over-long part like twenty nines yields nullopt.
std::optional<unsigned long long> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Only ASCII letters, digits and '-'; rejecting empty makes "1.0.0-" and "1.0.0-a..b" fail.
bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// The search resumes after the inserted text, so a value containing the placeholder is not
// expanded again; callers pass only non-empty placeholders.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

/// The value of a manifest field that must be text when present.
Result<std::optional<std::string>> optional_text(const Json& manifest, const char* key) {
  // A missing key and a JSON null both mean absent; any other non-string type fails, naming the
  // key.
  auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`: expected a string");
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata is cut off first, so a '-' inside it is not read as a pre-release:
  // "1.0.0+build-7" has no pre-release. Its identifiers may have leading zeros, but none may be
  // empty.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (size_t start = plus + 1;;) {  // build metadata: checked, then ignored
      size_t dot = text.find('.', start);
      if (!identifier_ok(text.substr(start, dot - start))) return std::nullopt;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    text = text.substr(0, plus);
  }
  SemVer v;
  // The first '-' starts the pre-release, so later hyphens stay inside identifiers:
  // "1.0.0-alpha-1" gives the single identifier "alpha-1"; a numeric one with a leading zero, like
  // "01", is rejected.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (size_t start = dash + 1;;) {
      size_t dot = text.find('.', start);
      std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    text = text.substr(0, dash);
  }
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A version without pre-release identifiers ranks above one with them.
  if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Numbers never have leading zeros, so length decides first ("10" beats "9"), and equal
      // lengths compare as text.
      if (int c = cmp(x.size(), y.size())) return c;  // no leading zeros: longer is larger
      if (int c = cmp(x.compare(y), 0)) return c;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = cmp(x.compare(y), 0)) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list ranks higher: "alpha" < "alpha.1".
  return cmp(a.pre.size(), b.pre.size());
}

std::optional<std::string> rfc3339_problem(std::string_view t) {
  auto digits = [&](size_t at, size_t n) -> std::optional<int> {
    if (at + n > t.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  // `digits` refuses positions past the end, so once `second` parses the text has at least 19
  // characters and the separator checks cannot read out of range.
  if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':') {
    return "input is not in the form YYYY-MM-DDTHH:MM:SS followed by an offset";
  }
  // February allows 29 here, and the leap test below removes it for other years: 2000 is leap,
  // 1900 is not.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12) return "month out of range";
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*day < 1 || *day > kDays[*month - 1] || (*month == 2 && *day == 29 && !leap)) return "day out of range";
  // A second of 60 is allowed for a leap second.
  if (*hour > 23 || *minute > 59 || *second > 60) return "time out of range";
  size_t at = 19;
  // An optional fraction of any length, but with at least one digit.
  if (at < t.size() && t[at] == '.') {
    size_t start = ++at;
    while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
    if (at == start) return "fraction of a second without digits";
  }
  // The offset must end the text: "Z" or "z", or exactly "+HH:MM" / "-HH:MM", so "+05:30" passes
  // and "+0530" does not.
  if (at == t.size()) return "the offset is missing";
  if ((t[at] == 'Z' || t[at] == 'z') && at + 1 == t.size()) return std::nullopt;
  if ((t[at] == '+' || t[at] == '-') && at + 6 == t.size() && t[at + 3] == ':') {
    auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (oh && om && *oh <= 23 && *om <= 59) return std::nullopt;
  }
  return "invalid offset";
}

// os fills "target". With os "linux", arch "x86_64" and current version "1.2.0",
// "/{{target}}/{{arch}}/{{current_version}}" becomes "/linux/x86_64/1.2.0"; the brace forms
// written as %7B%7B…%7D%7D or %7b%7b…%7d%7d are replaced too.
std::string expand_endpoint(std::string_view endpoint, const ReleaseTarget& target) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {"current_version", target.current_version},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.bundle_type},
  };
  std::string out(endpoint);
  for (const auto& [name, value] : names) {
    const std::string n(name);
    for (const std::string& placeholder : {"{{" + n + "}}", "%7B%7B" + n + "%7D%7D", "%7b%7b" + n + "%7d%7d"}) {
      out = replace_all(std::move(out), placeholder, value);
    }
  }
  return out;
}

Result<std::optional<Release>> read_manifest(std::string_view body, const ReleaseTarget& target) {
  // Parsed with no callback and exceptions off, so a syntax error comes back as a discarded value
  // instead of throwing.
  Json manifest = Json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return fail(std::string(kInvalidJson));

  auto version_it = manifest.find("version");
  if (version_it == manifest.end() || !version_it->is_string()) return fail(std::string(kInvalidJson));
  std::string version = version_it->get<std::string>();
  auto offered = parse_semver(version);
  if (!offered) return fail("invalid value for `version`: " + version + " is not a semantic version");
  // The running version must parse too, so a bad build version is reported instead of every
  // comparison being skipped.
  auto running = parse_semver(target.current_version);
  if (!running) return fail("the running version " + target.current_version + " is not a semantic version");

  auto notes = optional_text(manifest, "notes");
  if (!notes) return fail(notes.error());
  auto pub_date = optional_text(manifest, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  if (pub_date.value()) {
    if (auto problem = rfc3339_problem(*pub_date.value())) return fail("invalid value for `pub_date`: " + *problem);
  }

  // This platform's entry, or the top-level pair that serves every platform.
  const Json* entry = &manifest;
  // The key tried first also has the bundle type: for os "linux", arch "x86_64" and bundle type B,
  // "linux-x86_64-B" comes first, then "linux-x86_64". Without `platforms`, the top-level
  // `signature` and `url` are used.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return fail(std::string(kInvalidJson));
    const std::string key = target.os + "-" + target.arch;
    auto found = platforms->find(key + "-" + target.bundle_type);
    if (found == platforms->end()) found = platforms->find(key);
    if (found == platforms->end() || !found->is_object()) {
      return fail("the platform `" + key + "` was not found in the response `platforms` object");
    }
    entry = &*found;
  }
  auto signature = entry->find("signature");
  if (signature == entry->end() || !signature->is_string()) {
    return fail("the `signature` field was not set on the updater response");
  }
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string()) return fail("the `url` field was not set on the updater response");

  // Every check above comes first, so a malformed manifest fails even when it is not newer; an
  // equal or older version gives an empty result, not a failure.
  if (compare(*offered, *running) <= 0) return std::optional<Release>{};
  return std::optional<Release>{Release{version, notes.value(), pub_date.value(), url->get<std::string>(),
                                        signature->get<std::string>()}};
}

}  // namespace lark::update
