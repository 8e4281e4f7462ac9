// Where the host lives and what the shell reads from its files.

#include "localhost/host_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes.h"

namespace lark::localhost {
namespace {

using testing::FakeFs;

// Each row pairs raw config text with the port expected from it. Only a top-level object whose
// "port" is a number with an integral value in 1..65535 is accepted, so 8.08e3 gives 8080.
// Everything else gives 7421: 65536, 0, -0, fractions, strings, null, booleans, a nested or
// array-wrapped port, a bare number, cut-off JSON and empty text.
TEST(HostPort, ConfigJsonCases) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {R"({"port": 65535})", 65535},
      {R"({"port": 1})", 1},
      {R"({"port": 8080, "other": [1, 2]})", 8080},
      {R"({"port": 65536})", 7421},
      {R"({"port": 0})", 7421},
      {R"({"port": -1})", 7421},
      {R"({"port": 8080.5})", 7421},
      {R"({"port": 8080.0})", 8080},  // the host reads these as integers too
      {R"({"port": 8.08e3})", 8080},
      {R"({"port": 65535.5})", 7421},
      {R"({"port": 0.5})", 7421},
      {R"({"port": -0})", 7421},
      {R"({"port": "8080"})", 7421},
      {R"({"port": null})", 7421},
      {R"({"port": true})", 7421},
      {R"({"port": 18446744073709551617})", 7421},
      {R"({"nested": {"port": 9000}})", 7421},
      {R"([{"port": 9000}])", 7421},
      {R"(8080)", 7421},
      {R"({"port": 9000)", 7421},
      {"", 7421},
  };
  // One SCOPED_TRACE per row names the input that failed, since every row runs inside the same
  // test.
  for (const auto& [json, port] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(parse_host_port(json), port);
  }
}

// config_with_port takes the current file text, or nullopt when there is none. An object keeps its
// other keys in their order, and "port" is replaced where it stood. Anything that is not an object
// is replaced by {"port":7500}.
TEST(HostPort, ANewPortKeepsTheRestOfTheConfig) {
  const std::pair<std::optional<std::string_view>, const char*> cases[] = {
      {std::nullopt, R"({"port":7500})"},
      {R"({"engine": "local", "port": 7421, "extra": [1]})", R"({"engine":"local","port":7500,"extra":[1]})"},
      {R"({"engine": "local"})", R"({"engine":"local","port":7500})"},
      {"not json", R"({"port":7500})"},
      {"[1, 2]", R"({"port":7500})"},
  };
  for (const auto& [before, after] : cases) {
    const std::string written = config_with_port(before, 7500);
    // Parsing with ordered_json and dumping compactly compares key order and values but not
    // spacing. The written text is streamed on failure.
    EXPECT_EQ(nlohmann::ordered_json::parse(written).dump(), after) << written;
    // Round trip: whatever config_with_port writes must read back through parse_host_port as the
    // same port.
    EXPECT_EQ(parse_host_port(written), 7500);
  }
}

// read_host_port reads config.json inside the given home. A missing file falls back to the same
// 7421 as an unreadable config.
TEST(HostPort, ReadsConfigFromTheHomeOrFallsBack) {
  FakeFs fs;
  EXPECT_EQ(read_host_port(fs, "/home/h"), 7421);  // missing file
  fs.put("/home/h/config.json", R"({"port": 9123})");
  EXPECT_EQ(read_host_port(fs, "/home/h"), 9123);
}

// parse_admin_token gives nullopt for any bytes that are not valid UTF-8. Otherwise it strips
// leading and trailing Unicode white space and leaves inner characters untouched.
TEST(AdminToken, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"abc\r\n", "abc"},
      {"  abc\t", "abc"},
      {"a b\nc", "a b\nc"},                              // inner white space stays
      {"\xC2\xA0tok\xE2\x80\x83\xE3\x80\x80", "tok"},    // no-break, em and ideographic spaces
      {"\xE2\x80\x8Btok\xE2\x80\x8B", "\xE2\x80\x8Btok\xE2\x80\x8B"},  // zero-width space is not white space
      {"\xC2\x85tok\xE2\x80\xA8", "tok"},                // next line, line separator
      {"", ""},                                          // an empty token is accepted
      {" \r\n", ""},
      {"t\xC3\xA9st", "t\xC3\xA9st"},
      {"tok\xFF", std::nullopt},                         // not UTF-8: unreadable
      {"\xC0\xAFtok", std::nullopt},                     // overlong form
      {"\xED\xA0\x80", std::nullopt},                    // a surrogate
      {"tok\xE2\x80", std::nullopt},                     // cut short
  };
  for (const auto& [content, token] : cases) {
    SCOPED_TRACE(::testing::PrintToString(content));
    EXPECT_EQ(parse_admin_token(content), token);
  }
}

// home_state and legacy_state say whether state.json exists in the new and in the former home.
// copied says whether the former home's files must appear in the new one.
struct MigrationCase {
  const char* name;
  bool home_state, legacy_state;
  bool copied;
};

// Only the first row copies, because /new has no state.json and /old has one. In the second row
// the existing /new/state.json keeps its "new" content and nothing is copied.
TEST(Migration, CopiesTheFormerHomeOnlyOnce) {
  const MigrationCase cases[] = {
      {"fresh home, former home in use", false, true, true},
      {"home already in use", true, true, false},
      {"no former home", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFs fs;
    if (c.home_state) fs.put("/new/state.json", "new");
    if (c.legacy_state) {
      fs.put("/old/state.json", "old");
      fs.put("/old/skills/a.md", "skill");
      fs.put("/old/admin.token", "former host's token");
    }
    migrate_legacy_home(fs, "/old", "/new");
    EXPECT_EQ(fs.files.count("/new/skills/a.md"), c.copied ? 1u : 0u);
    EXPECT_EQ(fs.files.count("/new/state.json"), c.copied || c.home_state ? 1u : 0u);
    EXPECT_EQ(fs.files.count("/new/admin.token"), 0u);  // never taken for the new host's
    if (c.home_state) {
      EXPECT_EQ(fs.files["/new/state.json"], "new");
    }
  }
}

// fail_copy makes copying /old/b.json fail. Migration gives up there without an error, so a.json,
// which comes first, stays copied. state.json is left out, and its absence is what made the first
// row above copy.
TEST(Migration, AFailedCopyKeepsWhatWasCopiedAndIsIgnored) {
  FakeFs fs;
  fs.put("/old/a.json", "a");
  fs.put("/old/b.json", "b");
  fs.put("/old/state.json", "s");
  fs.fail_copy.insert("/old/b.json");
  migrate_legacy_home(fs, "/old", "/new");
  EXPECT_EQ(fs.files.count("/new/a.json"), 1u);  // listed before the failing file
  EXPECT_EQ(fs.files.count("/new/b.json"), 0u);
  EXPECT_EQ(fs.files.count("/new/state.json"), 0u);  // stopped at the first failure
}

}  // namespace
}  // namespace lark::localhost
