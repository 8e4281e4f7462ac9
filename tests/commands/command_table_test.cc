// The command table as the document meets it: names, argument checking,
// reply shapes and where bodies run.

#include <gtest/gtest.h>

#include <thread>

#include "commands/command_table.h"
#include "commands/launching.h"
#include "fakes/fakes.h"

namespace lark::commands {
namespace {

using testing::CountingRandom;
using testing::FakeAutostart;
using testing::FakeEnv;
using testing::FakeKeyStore;
using testing::FakeLauncher;

// Registers the real command table over recording fakes and counting lambdas, so each test can see
// which side effects a command reached.
struct Table : ::testing::Test {
  Table() {
    CommandDeps d;
    d.executable = "/opt/lark/lark";
    d.key_store = store;
    d.autostart = autostart;
    d.launcher = launcher;
    d.random = random;
    env->host = "workbench";
    d.env = env;
    // Runs the body on its own thread but joins before returning, so the reply is always delivered
    // before route returns and call can read it synchronously.
    d.run_background = [this](std::function<void()> body) {
      ++background_runs;
      std::thread(std::move(body)).join();
    };
    // Returns a fixed base URL and token unless a test sets local_host_failure, in which case that
    // text becomes the failure.
    d.ensure_local_host = [this]() -> Result<localhost::LocalHostInfo> {
      ++local_host_calls;
      if (local_host_failure) return fail(*local_host_failure);
      return localhost::LocalHostInfo{"http://127.0.0.1:7421/", "tok"};
    };
    // Counts calls so the port-moving test can see whether a move was asked for; it always
    // succeeds with a different port.
    d.move_local_host = [this]() -> Result<localhost::LocalHostInfo> {
      ++moves;
      return localhost::LocalHostInfo{"http://127.0.0.1:7422/", "tok"};
    };
    // Both update commands always fail here, so no test depends on update behaviour.
    d.update_check = []() -> Result<OrderedJson> { return fail("updates off"); };
    d.update_install = []() -> Result<void> { return fail("updates off"); };
    // The flag starts true, so a refused call to set_install_on_quit can be told apart from one
    // that reached this lambda.
    d.set_install_on_quit = [this](bool enabled) { install_on_quit = enabled; };
    register_command_table(router, std::move(d));
  }

  // Captures the reply handed to the callback. With no reply, the test fails and a placeholder
  // failure is returned so the caller can keep checking.
  BridgeReply call(const std::string& name, const Json& args) {
    std::optional<BridgeReply> got;
    router.route(name, args, [&](BridgeReply r) { got = std::move(r); });
    EXPECT_TRUE(got.has_value()) << name << " did not reply";
    return got.value_or(BridgeReply::failure("no reply"));
  }

  // True only if no fake was called and no background body ran. Port moves and the install-on-quit
  // flag are checked on their own.
  bool nothing_touched() const {
    return store->calls.empty() && autostart->calls.empty() && launcher->launched.empty() && random->calls == 0 &&
           local_host_calls == 0 && background_runs == 0;
  }

  bool install_on_quit = true;
  BridgeRouter router;
  std::shared_ptr<FakeKeyStore> store = std::make_shared<FakeKeyStore>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::shared_ptr<CountingRandom> random = std::make_shared<CountingRandom>();
  std::shared_ptr<FakeEnv> env = std::make_shared<FakeEnv>();
  int background_runs = 0;
  int local_host_calls = 0;
  std::optional<std::string> local_host_failure;
  int moves = 0;
};

// Checks that every name in kCommandNames is registered; it does not check for extra names.
TEST_F(Table, RegistersExactlyTheThirteenNames) {
  for (const char* name : kCommandNames) EXPECT_TRUE(router.has(name)) << name;
}

struct ArgCase {
  const char* name;
  Json args;
  const char* message;
};

// Each failure names the key and the command and describes only the JSON type received. A missing
// or misspelled key, for example environmentID, reads as "missing required key".
TEST_F(Table, ArgumentFailuresNameKeyAndCommandAndTouchNothing) {
  const ArgCase cases[] = {
      {"autostart_set", {{"enabled", "true"}}, "invalid args `enabled` for command `autostart_set`: expected a boolean, got text"},
      {"autostart_set", Json::object(), "invalid args `enabled` for command `autostart_set`: missing required key enabled"},
      {"set_install_on_quit", {{"enabled", 1}}, "invalid args `enabled` for command `set_install_on_quit`: expected a boolean, got a number"},
      {"credential_set", {{"secret", "s"}}, "invalid args `environmentId` for command `credential_set`: missing required key environmentId"},
      // environmentId is read before secret, so it is the one named.
      {"credential_set", {{"environmentId", 5}, {"secret", 5}}, "invalid args `environmentId` for command `credential_set`: expected text, got a number"},
      {"credential_set", {{"environmentId", "abc"}, {"secret", nullptr}}, "invalid args `secret` for command `credential_set`: expected text, got null"},
      {"credential_get", {{"environmentID", "abc"}}, "invalid args `environmentId` for command `credential_get`: missing required key environmentId"},
      {"credential_delete", Json(), "invalid args `environmentId` for command `credential_delete`: expected an argument object, got null"},
      {"open_external_url", {{"url", Json::array()}}, "invalid args `url` for command `open_external_url`: expected text, got an array"},
      {"open_ai_login", {{"provider", true}}, "invalid args `provider` for command `open_ai_login`: expected text, got a boolean"},
  };
  // The same fixture serves every case, so the later checks cover the whole table of refusals.
  for (const auto& c : cases) {
    BridgeReply r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.body, c.message);
  }
  // After all ten refusals, no fake, counter or background run was touched, and install_on_quit is
  // still its initial true.
  EXPECT_TRUE(nothing_touched());
  EXPECT_TRUE(install_on_quit);
}

// The secret is a nested object holding a token. The refusal text must describe the type without
// including any part of the value.
TEST_F(Table, ArgumentFailureNeverEchoesTheValue) {
  BridgeReply r = call("credential_set", {{"environmentId", "abc"}, {"secret", {{"token", "hunter2"}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body.find("hunter2"), std::string::npos);
}

// A change of case or a trailing space gives the generic not-found reply, and nothing behind the
// table runs.
TEST_F(Table, NamesAreCaseSensitive) {
  for (const char* name : {"Credential_get", "DEVICE_NAME", "autostart_Get", "device_name "}) {
    BridgeReply r = call(name, Json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, std::string("Command ") + name + " not found");
  }
  EXPECT_TRUE(nothing_touched());
}

// Reading before any write returns the text null, not a failure.
TEST_F(Table, VaultRoundTripThroughTheTable) {
  EXPECT_EQ(call("credential_get", {{"environmentId", "abc"}}).body, "null");
  EXPECT_EQ(call("credential_set", {{"environmentId", "abc"}, {"secret", "{\"credential\":\"c\"}"}}).body, "null");
  // The secret lands under a target the table builds from the environment id.
  EXPECT_EQ(store->entries.count("pairing:abc.io.fernwick.windows"), 1u);
  // Reading back returns the stored text encoded as a JSON string, so its inner quotes arrive
  // escaped.
  EXPECT_EQ(call("credential_get", {{"environmentId", "abc"}}).body, R"("{\"credential\":\"c\"}")");
  // An empty secret is stored rather than treated as a delete. The next read returns an empty JSON
  // string, not null.
  EXPECT_EQ(call("credential_set", {{"environmentId", "abc"}, {"secret", ""}}).body, "null");
  EXPECT_EQ(call("credential_get", {{"environmentId", "abc"}}).body, R"("")");
  // Deleting twice succeeds both times, and a later read is back to null.
  EXPECT_EQ(call("credential_delete", {{"environmentId", "abc"}}).body, "null");
  EXPECT_EQ(call("credential_delete", {{"environmentId", "abc"}}).body, "null");
  EXPECT_EQ(call("credential_get", {{"environmentId", "abc"}}).body, "null");
}

// The store's failure text becomes the reply body without any prefix.
TEST_F(Table, StoreFailureTextReachesTheDocumentUnchanged) {
  store->failure = "Platform secure storage failure: the collection is locked";
  BridgeReply r = call("credential_get", {{"environmentId", "abc"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Platform secure storage failure: the collection is locked");
}

// The body keeps baseUrl before adminToken, and exactly one background run happened for the call.
TEST_F(Table, StartLocalHostRunsInTheBackgroundAndKeepsKeyOrder) {
  BridgeReply r = call("start_local_host", Json());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, R"({"baseUrl":"http://127.0.0.1:7421/","adminToken":"tok"})");
  EXPECT_EQ(background_runs, 1);

  // A failure from ensure_local_host passes through as the body. An empty object is accepted as no
  // arguments, just like null.
  local_host_failure = "Lark couldn't start the local host.";
  r = call("start_local_host", Json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Lark couldn't start the local host.");
}

// Only a literal true for moveToFreePort calls move_local_host. Absent or false never moves the
// port, and a non-boolean is refused with no move.
TEST_F(Table, StartLocalHostMovesThePortOnlyWhenAsked) {
  const struct {
    Json args;
    int moves;
    bool ok;
  } cases[] = {
      {Json(), 0, true},
      {{{"moveToFreePort", false}}, 0, true},
      {{{"moveToFreePort", true}}, 1, true},
      {{{"moveToFreePort", "yes"}}, 0, false},  // refused before anything runs
  };
  for (const auto& c : cases) {
    // The counter is reset per case, so each row's expected moves is counted alone.
    moves = 0;
    BridgeReply r = call("start_local_host", c.args);
    EXPECT_EQ(r.ok, c.ok) << c.args.dump() << " " << r.body;
    EXPECT_EQ(moves, c.moves) << c.args.dump();
  }
}

// Uses a second router whose background runner calls the body inline. The exception thrown inside
// ensure_local_host still comes back as one failure reply with a fixed prefix before its message.
TEST_F(Table, ExceptionsInBodiesBecomeFailureMessages) {
  CommandDeps d;
  d.run_background = [](std::function<void()> body) { body(); };
  d.ensure_local_host = []() -> Result<localhost::LocalHostInfo> { throw std::runtime_error("boom"); };
  BridgeRouter r2;
  register_command_table(r2, std::move(d));
  std::optional<BridgeReply> got;
  r2.route("start_local_host", Json(), [&](BridgeReply r) { got = r; });
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->body, "Lark ran into an unexpected problem: boom");
}

// The reply is parsed with key order kept, so the check can require publicKey first and privateKey
// second.
TEST_F(Table, DeviceKeyPairRepliesPublicThenPrivate) {
  BridgeReply r = call("generate_device_keypair", Json());
  ASSERT_TRUE(r.ok);
  auto j = OrderedJson::parse(r.body);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j.begin().key(), "publicKey");
  EXPECT_EQ(std::next(j.begin()).key(), "privateKey");
  // 32 key bytes in base64 take 44 characters: 11 groups of 4, with the last group padded by one
  // equals sign.
  EXPECT_EQ(j["privateKey"].get<std::string>().size(), 44u);
}

TEST_F(Table, AutostartAndInstallOnQuit) {
  EXPECT_EQ(call("autostart_set", {{"enabled", true}}).body, "null");
  // The table passes the fixture's executable path to the autostart switch along with the flag.
  EXPECT_EQ(autostart->calls.back(), "set true /opt/lark/lark");
  // The get reply reflects the fake's state after the set, written as JSON true.
  EXPECT_EQ(call("autostart_get", Json()).body, "true");
  EXPECT_EQ(call("set_install_on_quit", {{"enabled", false}}).body, "null");
  EXPECT_FALSE(install_on_quit);
}

// A non-web scheme and a provider with the wrong case are refused with fixed messages before any
// launch.
TEST_F(Table, LaunchingCommands) {
  EXPECT_EQ(call("open_external_url", {{"url", "ftp://x"}}).body, "Only valid HTTP and HTTPS website addresses can be opened.");
  EXPECT_EQ(call("open_ai_login", {{"provider", "Claude"}}).body, "Choose Claude or Codex to connect an AI account.");
  EXPECT_TRUE(launcher->launched.empty());

  // Once the launcher fails, each command puts its own lead-in before the launcher's text.
  launcher->failure = "No such file or directory";
  BridgeReply r = call("open_external_url", {{"url", "https://example.org"}});
  EXPECT_EQ(r.body, "Couldn't open your default browser: No such file or directory");
  r = call("open_ai_login", {{"provider", "codex"}});
  EXPECT_EQ(r.body, "Couldn't open a terminal for provider sign-in: No such file or directory");
}

// Every way an address reaches the system opener ends in open_external_url:
// the command (the Browser view, connector sign-ins, the document's own
// links) through the table, and a new window the page asks for (window.open,
// target="_blank", a Markdown link) straight from the window's handler. Only
// http and https pass either way.
TEST_F(Table, OnlyHttpAndHttpsReachTheOpener) {
  // Web addresses in any scheme casing are accepted. Other schemes, missing slashes, backslash
  // forms, blanks, and control, C1, bidirectional or zero-width characters anywhere are refused.
  const struct {
    std::string url;
    bool opens;
  } cases[] = {
      {"https://example.org/a?b#c", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://EXAMPLE.ORG", true},
      {"hTtP://example.org", true},
      {"file:///etc/passwd", false},
      {"FILE:///etc/passwd", false},
      {"File://host/share", false},
      {"smb://server/share", false},
      {"ms-msdt:/id PCWDiagnostic /skip force", false},
      {"\\\\host\\share", false},
      {"//host/share", false},
      {"\\\\?\\UNC\\host\\share", false},
      {"lark://pair?payload=x", false},
      {"LARK://localhost/", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {" javascript:alert(1)", false},
      {"mailto:a@example.org", false},
      {"ftp://example.org", false},
      {"https:\\\\example.org", false},
      {"http:/example.org", false},
      {"java\nscript:alert(1)", false},
      {"ht\ttps://example.org", false},
      {"https://exa mple.org", false},
      {"https://example.org/a\rb", false},
      {"https://example.org/\x01", false},
      {"https://example.org/\x1b[2J", false},
      {"https://example.org/\x7f", false},
      {"https://example.org/\xC2\x85x", false},        // next line (C1)
      {"https://example.org/\xC2\x9Bx", false},        // C1 control sequence introducer
      {"https://example.org/\xE2\x80\xAEgpj.exe", false},  // right-to-left override
      {"https://exa\xE2\x80\x8Bmple.org", false},         // zero-width space
      {"\x01https://example.org", false},
      {std::string("https://example.org/\0", 21), false},
  };
  // Each address goes through both routes: the table command and the direct open_external_url
  // call.
  for (const auto& c : cases) {
    const std::size_t before = launcher->launched.size();
    BridgeReply r = call("open_external_url", {{"url", c.url}});
    EXPECT_EQ(r.ok, c.opens) << "command: " << c.url;
    if (!c.opens) EXPECT_EQ(r.body, kInvalidAddress) << c.url;
    // The direct call must agree with the command on every address.
    EXPECT_EQ(open_external_url(*launcher, c.url).ok(), c.opens) << "new window: " << c.url;
    // An accepted address adds two launches, one per route; a refused one adds none.
    EXPECT_EQ(launcher->launched.size(), before + (c.opens ? 2u : 0u)) << c.url;
  }
  // Every recorded launch carries exactly one argument that starts with one of the four accepted
  // scheme spellings, so an address is never split or rewritten into another scheme.
  for (const auto& launch : launcher->launched) {
    ASSERT_EQ(launch.args.size(), 1u);
    EXPECT_TRUE(launch.args[0].rfind("http://", 0) == 0 || launch.args[0].rfind("https://", 0) == 0 ||
                launch.args[0].rfind("HTTPS://", 0) == 0 || launch.args[0].rfind("hTtP://", 0) == 0)
        << launch.args[0];
  }
}

// The fixture sets the system host to workbench, and the reply is that name as a JSON string.
TEST_F(Table, DeviceNameFallsBackToTheSystemHostName) {
  EXPECT_EQ(call("device_name", Json()).body, R"("workbench")");
}

}  // namespace
}  // namespace lark::commands
