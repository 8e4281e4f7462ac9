// The start procedure over fakes: which host it reuses or starts, what the
// started process is given, what is recorded and every failure it reports.

#include "localhost/start_steps.h"
#include "localhost/supervisor.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "localhost/port_hygiene.h"

namespace lark::localhost {
namespace {

using namespace testing;
// The fixture below takes the plain name.
using HostSupervisor = localhost::Supervisor;

// The current host folder under the fixture's HOME; the token, config.json and state.json are
// looked for here.
constexpr const char* kHome = "/home/ann/.local/share/Lark/host";
// The former version's host folder. A token here while the port is held marks a stale host, and
// its state.json is migrated into kHome.
constexpr const char* kLegacy = "/home/ann/.local/share/Vale/host";
// The text a failed launch reports, with the launcher's own failure text in parentheses.
constexpr const char* kStartFailure =
    "Couldn't start Lark on this computer (No such file or directory). Try reinstalling Lark, or connect to an "
    "existing host below.";

class Supervisor : public ::testing::Test {
 protected:
  // Wires every seam to the fixture's fakes. The build tree pairs the resource folder with the
  // source root, so the host script is found at the source root's host/src/index.js. Node is found
  // on PATH at /usr/bin/node; both files are planted below.
  Supervisor() {
    env.vars = {{"HOME", "/home/ann"}, {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222"}, {"PATH", "/usr/bin"}};
    seams.env = &env;
    seams.fs = &fs;
    seams.clock = &clock;
    seams.probe = &probe;
    seams.secrets = &secrets;
    seams.listeners = &listeners;
    seams.random = &random;
    seams.launcher = &launcher;
    seams.resource_dir = "/home/ann/src/lark/build/src/shell";
    seams.build_tree = Seams::BuildTree{"/home/ann/src/lark/build/src/shell", "/home/ann/src/lark"};
    fs.put("/home/ann/src/lark/host/src/index.js", "");
    fs.put("/usr/bin/node", "");
  }

  /// A started host opens its port after `port_after` and writes its token after `token_after`.
  void host_behaves(std::uint16_t port, std::chrono::milliseconds port_after,
                    std::optional<std::chrono::milliseconds> token_after, std::string token = "tok\n") {
    // Runs at launch and schedules on the fake clock relative to that moment, so the host's delays
    // count from the launch, not from the test's start.
    launcher.on_launch = [=, this](const platform::LaunchSpec&) {
      clock.after(port_after, [=, this] { probe.open.insert(port); });
      if (token_after) clock.after(*token_after, [=, this] { fs.put(std::string(kHome) + "/admin.token", token); });
    };
  }

  Result<LocalHostInfo> run() { return state.ensure(seams); }

  // Returns one variable the first launch set for the child, or nullopt if it did not set it;
  // at(0) throws std::out_of_range when nothing was launched.
  std::optional<std::string> child_env(const std::string& name) const {
    for (const auto& [k, v] : launcher.launched.at(0).env_set)
      if (k == name) return v;
    return std::nullopt;
  }

  FakeLauncher launcher;  // before the state: recorded children log into it
  FakeEnv env;
  FakeFs fs;
  FakeClock clock;
  FakeProbe probe;
  FakeSecrets secrets;
  FakeListeners listeners;
  CountingRandom random;
  Seams seams;
  HostSupervisor state;
};

// The port opens at 1.2 s and the token arrives at 2 s after launch, both within their waits, so
// the start succeeds with the token stripped of its newline.
TEST_F(Supervisor, LaunchesTheHostHiddenWithItsKeyAndWaitsForIt) {
  host_behaves(7421, 1200ms, 2000ms);
  auto info = run();
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info.value().base_url, "http://127.0.0.1:7421/");
  EXPECT_EQ(info.value().admin_token, "tok");

  ASSERT_EQ(launcher.launched.size(), 1u);
  const auto& launch_spec = launcher.launched[0];
  EXPECT_EQ(launch_spec.program, "/usr/bin/node");
  EXPECT_EQ(launch_spec.args, std::vector<std::string>{"/home/ann/src/lark/host/src/index.js"});
  EXPECT_TRUE(launch_spec.null_stdio);
  EXPECT_TRUE(launch_spec.detach);
  EXPECT_FALSE(launch_spec.working_dir);  // inherited
  // The inspector variable in the parent environment is removed from the child's environment
  // rather than passed on.
  EXPECT_EQ(launch_spec.env_remove, std::vector<std::string>{"WEBKIT_INSPECTOR_SERVER"});
  auto key = child_env("LARK_SECRET_KEY");
  ASSERT_TRUE(key);
  // 32 bytes in base64 take 44 characters: 10 full 3-byte groups give 40, and the last 2 bytes
  // give 4 more ending in one padding '='.
  EXPECT_EQ(key->size(), 44u);
  EXPECT_EQ(key->back(), '=');
  // The key handed to the child is the one stored under host:secret-key.
  EXPECT_EQ(secrets.entries.at("host:secret-key"), *key);

  ASSERT_TRUE(state.started());
  // The launched host is recorded; 1000 is the pid the fake launcher gives its first child.
  EXPECT_EQ(state.started()->pid(), 1000);
}

TEST_F(Supervisor, ALeftOverTokenIsNotTakenForTheNewHosts) {
  // The previous host was ended by force and left its token; the new one listens
  // before it writes its own.
  fs.put(std::string(kHome) + "/admin.token", "left-over");
  // The port opens at 200 ms while the left-over token is still there; only the token written at
  // 600 ms may be returned.
  host_behaves(7421, 200ms, 600ms, "fresh");
  auto info = run();
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info.value().admin_token, "fresh");
}

// The port from config.json is both the one probed for the started host and the one put in the
// base URL.
TEST_F(Supervisor, UsesTheConfiguredPortForProbeAndAddress) {
  fs.put(std::string(kHome) + "/config.json", R"({"port": 9555})");
  host_behaves(9555, 300ms, 300ms);
  auto info = run();
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info.value().base_url, "http://127.0.0.1:9555/");
}

// A listener already present is reused when a token is there. White space on both sides of the
// token is trimmed, and nothing is launched, recorded or ended.
TEST_F(Supervisor, ReusesWhateverListensWithoutRecordingIt) {
  probe.open.insert(7421);
  fs.put(std::string(kHome) + "/admin.token", "  found-token\r\n");
  auto info = run();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().admin_token, "found-token");
  EXPECT_TRUE(launcher.launched.empty());
  EXPECT_FALSE(state.started());
  EXPECT_TRUE(listeners.ended.empty());
}

// With a listener but no token, the full 5 s token wait runs before the start fails, and no host
// is launched in its place.
TEST_F(Supervisor, AListenerWithoutTokenFailsAfterTheTokenWait) {
  probe.open.insert(7421);
  auto info = run();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Lark started but its setup key was not created.");
  EXPECT_TRUE(launcher.launched.empty());
  EXPECT_TRUE(listeners.asked_ports.empty());  // no token in either home: nothing is stopped
  EXPECT_GE(clock.elapsed(), 5000ms);
}

// A listener owned by another user is refused with the port-taken message, even though a token
// exists.
TEST_F(Supervisor, AnotherUsersListenerIsNeverTakenForTheHost) {
  probe.open.insert(7421);
  probe.foreign.insert(7421);
  fs.put(std::string(kHome) + "/admin.token", "stale-token");
  auto info = run();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Another program is using port 7421 on this computer, so Lark can't start its own host there.");
  EXPECT_TRUE(launcher.launched.empty());
  EXPECT_EQ(clock.elapsed(), 0ms);  // refused before any token wait
}

// After a launch, the port must be held by the started host, pid 1000. An unreadable table, seen
// as no rows, is accepted. A different pid of this user, or another user's listener, fails with
// port_taken_message.
TEST_F(Supervisor, ThePortMustBeHeldByTheHostJustStarted) {
  const struct {
    const char* name;
    bool foreign;
    std::vector<FakeListeners::Row> rows;
    bool ok;
  } cases[] = {
      {"the started host listens", false, {{"1000", true}}, true},
      {"the table cannot be read", false, {}, true},
      {"another program of this user took it", false, {{"4242", true}}, false},
      {"another user's program took it", true, {}, false},
  };
  for (const auto& c : cases) {
    FakeLauncher starter;  // before the supervisor, as in the fixture
    HostSupervisor fresh;
    FakeProbe ports;
    FakeListeners table;
    table.rows = c.rows;
    // Each case copies the fixture seams and swaps in its own probe, table and launcher; fs and
    // clock stay shared across cases.
    Seams s = seams;
    s.probe = &ports;
    s.listeners = &table;
    s.launcher = &starter;
    starter.on_launch = [&](const platform::LaunchSpec&) {
      clock.after(100ms, [&] {
        ports.open.insert(7421);
        if (c.foreign) ports.foreign.insert(7421);
      });
      clock.after(200ms, [&] { fs.put(std::string(kHome) + "/admin.token", "tok"); });
    };
    auto info = fresh.ensure(s);
    EXPECT_EQ(info.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(info.error(), port_taken_message(7421)) << c.name;
    }
    // The token is removed so the next case does not meet it as a left-over.
    fs.files.erase(std::string(kHome) + "/admin.token");
  }
}

// The configured port and the one above it are held by other users, so the move picks 7423. It
// writes that port into config.json, keeping the other keys in a two-space layout, then launches
// there.
TEST_F(Supervisor, MovingTheHostRecordsAFreePortAndStartsThere) {
  fs.put(std::string(kHome) + "/config.json", R"({"port": 7421, "engine": "local"})");
  probe.open = {7421, 7422};
  probe.foreign = {7421, 7422};
  host_behaves(7423, 300ms, 400ms);
  auto info = state.move_to_free_port(seams);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info.value().base_url, "http://127.0.0.1:7423/");
  EXPECT_EQ(fs.files.at(std::string(kHome) + "/config.json"), "{\n  \"port\": 7423,\n  \"engine\": \"local\"\n}\n");
  EXPECT_EQ(launcher.launched.size(), 1u);
}

// With the configured port free, the move launches on 7421 and writes no config.json.
TEST_F(Supervisor, MovingWithThePortFreeOnlyStartsTheHost) {
  host_behaves(7421, 300ms, 400ms);
  auto info = state.move_to_free_port(seams);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info.value().base_url, "http://127.0.0.1:7421/");
  EXPECT_FALSE(fs.exists(std::string(kHome) + "/config.json"));
}

// A config.json that cannot be replaced fails with its path and the file system's reason, before
// any launch.
TEST_F(Supervisor, MovingFailsClearlyAndChangesNothing) {
  probe.open.insert(7421);
  fs.fail_replace = "Read-only file system";
  auto info = state.move_to_free_port(seams);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), std::string("Lark couldn't record the new port in ") + kHome +
                              "/config.json (Read-only file system).");
  EXPECT_TRUE(launcher.launched.empty());

  fs.fail_replace.reset();
  // Marks 7421 and the kFreePortSearch ports above it as held, so the search finds nothing; that
  // failure writes no config.json either.
  for (int p = 7421; p <= 7421 + kFreePortSearch; ++p) probe.open.insert(static_cast<std::uint16_t>(p));
  info = state.move_to_free_port(seams);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Lark couldn't find a free port on this computer for its host.");
  EXPECT_FALSE(fs.exists(std::string(kHome) + "/config.json"));
}

// The search begins above the given port, so 7421 itself is skipped. After 65535 it goes on from
// 1024 and never returns a port below that. From 65534 it meets 65535 and 1024 taken and lands on
// 1025, and from 80 it also lands on 1025.
TEST(FreePort, SearchesUpwardAndWrapsBelowTheSystemRange) {
  FakeProbe probe;
  probe.open = {7422, 65535, 1024};
  EXPECT_EQ(find_free_port(7421, probe), 7423);
  EXPECT_EQ(find_free_port(65534, probe), 1025);  // 65535 and 1024 are taken
  EXPECT_EQ(find_free_port(80, probe), 1025);
}

// port_in_use, home_token and legacy_token set the state before the start; stopped is whether any
// listener is ended.
struct StaleCase {
  const char* name;
  bool port_in_use, home_token, legacy_token;
  bool stopped;
};

// A listener is ended only when the port is held, the current folder has no token and the former
// folder has one. A current token means the listener is reused, and a held port without a former
// token is not stopped.
TEST_F(Supervisor, StaleHostRuleEndsOnlyAFormerVersionsHost) {
  const StaleCase cases[] = {
      {"former host holds the port", true, false, true, true},
      {"current host holds the port", true, true, true, false},
      {"port held, no former token", true, false, false, false},
      {"port free", false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFs files;
    FakeProbe ports;
    FakeListeners table;
    FakeClock time;
    FakeLauncher starter;
    HostSupervisor st;
    Seams s = seams;
    s.fs = &files;
    s.probe = &ports;
    s.listeners = &table;
    s.clock = &time;
    s.launcher = &starter;
    if (c.port_in_use) ports.open.insert(7421);
    if (c.home_token) files.put(std::string(kHome) + "/admin.token", "new");
    if (c.legacy_token) files.put(std::string(kLegacy) + "/admin.token", "old");
    files.put("/home/ann/src/lark/host/src/index.js", "");
    files.put("/usr/bin/node", "");
    table.rows = {{"4242", true}};
    // Ending the former host frees the port; then the new one is started.
    table.on_end = [&](const std::string&) {
      ports.open.clear();
      table.rows.clear();
    };
    // The launch opens the port, puts pid 1000 in the table as its holder and writes a token, so
    // the holder check and the token wait pass at once.
    starter.on_launch = [&](const platform::LaunchSpec&) {
      ports.open.insert(7421);
      table.rows = {{"1000", true}};  // the started host
      files.put(std::string(kHome) + "/admin.token", "new");
    };
    auto info = st.ensure(s);
    EXPECT_EQ(!table.ended.empty(), c.stopped);
    if (c.stopped) {
      ASSERT_TRUE(info.ok());
      EXPECT_EQ(starter.launched.size(), 1u);  // the port came free, so a host was started
      EXPECT_EQ(info.value().admin_token, "new");
    }
  }
}

// The former host's token is present but its listener is not node, so nothing is ended. The free
// wait gives up at 5.1 s. The token wait that follows reads every 100 ms until 10.1 s, finds the
// token written at 7 s and takes the listener as the host.
TEST_F(Supervisor, AStaleHostThatIsNotNodeStaysAndIsTakenAsTheHost) {
  probe.open.insert(7421);
  fs.put(std::string(kLegacy) + "/admin.token", "old");
  listeners.rows = {{"31337", false}};
  clock.at(7000ms, [&] { fs.put(std::string(kHome) + "/admin.token", "late"); });
  auto info = run();
  EXPECT_TRUE(listeners.ended.empty());
  // 5 s of waiting for the port, then the token wait on the listener that stayed.
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info.value().admin_token, "late");
  EXPECT_TRUE(launcher.launched.empty());
}

// The former folder's state.json is copied into the current folder before the host starts.
TEST_F(Supervisor, MigratesTheFormerHomeBeforeStarting) {
  fs.put(std::string(kLegacy) + "/state.json", "{\"bots\":[]}");
  host_behaves(7421, 100ms, 100ms);
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(fs.files.at(std::string(kHome) + "/state.json"), "{\"bots\":[]}");
}

// The adopted child, pid 7, stays the record when the new launch fails, and the failure comes
// without any wait.
TEST_F(Supervisor, StartFailureLeavesTheRecordAlone) {
  launcher.failure = "No such file or directory";
  state.adopt(std::make_unique<FakeChild>(7, &launcher.log));
  auto info = run();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), kStartFailure);
  ASSERT_TRUE(state.started());
  EXPECT_EQ(state.started()->pid(), 7);
  EXPECT_EQ(clock.elapsed(), 0ms);  // at once, no waiting
}

// The port opens only at 30 s, past the 20 s ready wait, so the start times out within the same
// bounds as the ready wait. The launched host stays recorded.
TEST_F(Supervisor, AHostThatNeverListensTimesOutAndStaysRecorded) {
  host_behaves(7421, 30000ms, std::nullopt);
  auto info = run();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Lark didn't start in time. Try again, or connect to an existing host below.");
  EXPECT_GT(clock.elapsed(), 20000ms);
  EXPECT_LE(clock.elapsed(), 20150ms);
  ASSERT_TRUE(state.started());
  EXPECT_TRUE(state.started()->running());  // not ended by the failure
}

// The port opens at launch, but the token arrives at 5.3 s, too late for the token wait; the
// failure still keeps the launched host recorded.
TEST_F(Supervisor, TokenTooLateAfterTheStartFailsButKeepsTheRecord) {
  host_behaves(7421, 0ms, 5300ms);
  auto info = run();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Lark started but its setup key was not created.");
  EXPECT_TRUE(state.started());
}

// Launching a new host releases the adopted child's handle without stopping or terminating it, and
// records the new child.
TEST_F(Supervisor, ANewLaunchReleasesThePreviousHandleWithoutEndingIt) {
  state.adopt(std::make_unique<FakeChild>(7, &launcher.log));
  host_behaves(7421, 0ms, 0ms);
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(state.started()->pid(), 1000);
  EXPECT_EQ(launcher.log, std::vector<std::string>{"release 7"});
}

// stored is what the store holds before the calls; read_failure and write_failure make it fail;
// has_key and writes are the expected outcome.
struct KeyCase {
  const char* name;
  std::optional<std::string> stored;
  std::optional<std::string> read_failure, write_failure;
  bool has_key;
  int writes;
};

// Each case calls host_secret_key twice. A stored value, even an empty one, comes back as it is
// with no write. A missing key is made, written once and then read back. A failing read gives no
// key and writes nothing.
TEST_F(Supervisor, SecretKeyIsCreatedOnceAndNeverRotated) {
  const KeyCase cases[] = {
      {"kept value passed as it is", std::string("whatever-is-stored"), {}, {}, true, 0},
      {"empty kept value passed too", std::string(""), {}, {}, true, 0},
      {"created when missing", std::nullopt, {}, {}, true, 1},
      {"store unreadable: no key", std::nullopt, std::string("Couldn't access platform secure storage"), {}, false, 0},
      {"store refuses the new key: no key", std::nullopt, {}, std::string("Platform secure storage failure"), false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSecrets store;
    if (c.stored) store.entries["host:secret-key"] = *c.stored;
    store.read_failure = c.read_failure;
    store.write_failure = c.write_failure;
    CountingRandom rng;
    auto first = host_secret_key(&store, rng);
    auto second = host_secret_key(&store, rng);
    EXPECT_EQ(first.has_value(), c.has_key);
    if (c.has_key) {
      EXPECT_EQ(first, second);
    }
    if (c.stored) {
      EXPECT_EQ(first, c.stored);
    }
    // A refused write is not remembered, so each of the two calls tries again, giving 2 writes in
    // the refusal case.
    EXPECT_EQ(store.write_calls, c.writes * (c.write_failure ? 2 : 1));
  }
  CountingRandom rng;
  EXPECT_EQ(host_secret_key(nullptr, rng), std::nullopt);  // no store at all
}

TEST_F(Supervisor, NewSecretKeyIsBase64OfThirtyTwoRandomBytes) {
  FakeSecrets store;
  CountingRandom rng;  // gives 0, 1, 2, ...
  auto key = host_secret_key(&store, rng);
  EXPECT_EQ(key, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  // One draw from the random source supplies all 32 bytes.
  EXPECT_EQ(rng.calls, 1);
}

// A failing secret store does not stop the start: the host is launched without LARK_SECRET_KEY.
TEST_F(Supervisor, HostStartsWithoutKeyWhenTheStoreFails) {
  secrets.read_failure = "Couldn't access platform secure storage: no session bus";
  host_behaves(7421, 0ms, 0ms);
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(child_env("LARK_SECRET_KEY"), std::nullopt);
}

// Where node and the host script come from, with files planted by another
// user (uid 2000) in the places a shell once looked: the current directory
// and the folders above it, a shared folder, or a folder others can write.
TEST(FindHost, OnlyWhereLarkPutThemAndOnlyIfNoOneElseCouldHave) {
  // Owner ids: the running user's and another user's.
  constexpr std::uint32_t kAnn = 1000, kMallory = 2000;
  // The advice that every refusal of node must end with.
  constexpr std::string_view kKeep = " Keep Lark in a folder only you can change, or connect to an existing host below.";
  // A planted file or folder with its owner and whether others can write it or it carries the
  // sticky bit.
  struct Planted {
    std::string path;
    std::uint32_t user = kAnn;
    bool others_can_write = false;
    bool sticky = false;
  };
  // node and script hold the expected path, or the start of the expected error text; only that
  // prefix is compared.
  const struct {
    const char* name;
    std::optional<std::string> program_dir;
    std::vector<Planted> files;  // and folders, ending in '/'
    std::string node;            // or the refusal's first part
    std::string script;
  } cases[] = {
      {"the bundle: its node and script",
       "/home/ann/.local/share/lark",
       {{"/home/ann/.local/share/lark/node"}, {"/home/ann/.local/share/lark/host/src/index.js"}, {"/usr/bin/node", 0}},
       "/home/ann/.local/share/lark/node", "/home/ann/.local/share/lark/host/src/index.js"},
      {"the .deb: root's files, the system's node",
       "/usr/lib/lark",
       {{"/usr/lib/lark/host/src/index.js", 0}, {"/usr/bin/node", 0}, {"/usr/lib/", 0}, {"/usr/", 0}},
       "/usr/bin/node", "/usr/lib/lark/host/src/index.js"},
      {"the build tree: the source folder's host",
       "/home/ann/lark/build/src/shell",
       {{"/home/ann/lark/host/src/index.js"}, {"/usr/bin/node", 0}},
       "/usr/bin/node", "/home/ann/lark/host/src/index.js"},
      {"a program copied out of its bundle: nothing from the current folder or above it",
       "/home/ann/bin",
       {{"/home/ann/bin/lark"}, {"/usr/bin/node", 0}, {"/tmp/work/host/src/index.js", kMallory},
        {"/tmp/host/src/index.js", kMallory}, {"/home/host/src/index.js", kMallory}, {"/tmp/node", kMallory}},
       "/usr/bin/node", "Couldn't start Lark on this computer (its host program /home/ann/bin/host/src/index.js is missing)"},
      {"a program copied into the shared temporary folder",
       "/tmp",
       {{"/tmp/", 0, true, true}, {"/tmp/node", kMallory}, {"/tmp/host/", kMallory}, {"/tmp/host/src/index.js", kMallory}},
       "Lark won't use /tmp/node: it belongs to another user of this computer, who could have put it there.",
       "Lark won't use /tmp/host/src/index.js: the folder /tmp/host belongs to another user of this computer, who could have put it there."},
      {"a program in a folder others can write, every file the person's own",
       "/srv/shared",
       {{"/srv/shared/", kAnn, true}, {"/srv/shared/node"}, {"/srv/shared/host/src/index.js"}},
       "Lark won't use /srv/shared/node: the folder /srv/shared can be changed by other users of this computer.",
       "Lark won't use /srv/shared/host/src/index.js: the folder /srv/shared can be changed by other users of this computer."},
      {"the person's folder in the shared folder: the sticky bit keeps others out",
       "/tmp/ann-lark",
       {{"/tmp/", 0, true, true}, {"/tmp/ann-lark/node"}, {"/tmp/ann-lark/host/src/index.js"}},
       "/tmp/ann-lark/node", "/tmp/ann-lark/host/src/index.js"},
      {"a script others can change in place",
       "/opt/lark",
       {{"/opt/lark/host/src/index.js", kAnn, true}, {"/usr/bin/node", 0}},
       "/usr/bin/node", "Lark won't use /opt/lark/host/src/index.js: it can be changed by other users of this computer."},
      {"a node planted in a PATH folder others can write",
       "/opt/lark",
       {{"/opt/lark/host/src/index.js"}, {"/usr/local/bin/", kAnn, true}, {"/usr/local/bin/node", kMallory}, {"/usr/bin/node", 0}},
       "Lark won't use /usr/local/bin/node: the folder /usr/local/bin can be changed by other users of this computer.",
       "/opt/lark/host/src/index.js"},
      {"no node anywhere",
       "/opt/lark",
       {{"/opt/lark/host/src/index.js"}},
       "Couldn't start Lark on this computer (Node.js was not found: it is neither beside Lark nor on the system)",
       "/opt/lark/host/src/index.js"},
      {"the program's folder unknown", std::nullopt, {{"/usr/bin/node", 0}}, "/usr/bin/node",
       "Couldn't start Lark on this computer (the folder of the Lark program is unknown)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFs disk;
    disk.default_user = kAnn;
    // The root and /home belong to root and are not writable by others, so the folders above each
    // planted path pass the ownership check; unlisted paths belong to default_user.
    disk.owners["/"] = {0, false, false};
    disk.owners["/home"] = {0, false, false};
    for (const auto& f : c.files) {
      // A path ending in '/' is a folder; the result of creating it is ignored.
      if (f.path.back() == '/') disk.create_directories(f.path).ok();
      else disk.put(f.path, "");
      // parent_path drops the trailing '/', so a folder's owner is keyed under its plain name,
      // such as /tmp.
      const std::filesystem::path named = f.path.back() == '/' ? std::filesystem::path(f.path).parent_path() : std::filesystem::path(f.path);
      disk.owners[FakeFs::key(named)] = {f.user, f.others_can_write, f.sticky};
    }
    // PATH holds '.', a relative entry and an empty one before two absolute folders. In every case
    // the expected node is either beside the program or in an absolute folder.
    FakeEnv env{{"PATH", ".:bin::/usr/local/bin:/usr/bin"}};
    Seams s;
    s.fs = &disk;
    s.env = &env;
    s.user = kAnn;
    if (c.program_dir) s.resource_dir = *c.program_dir;
    s.build_tree = Seams::BuildTree{"/home/ann/lark/build/src/shell", "/home/ann/lark"};
    // Node and script are located independently, so one can fail while the other is found, as in
    // the last two cases.
    const auto node = find_node(s);
    const auto script = find_host_script(s);
    // A found path is compared as its string, a refusal as its error text.
    const auto text = [](const auto& r) { return r ? std::string(std::filesystem::path(r.value()).string()) : r.error(); };
    EXPECT_EQ(text(node).substr(0, c.node.size()), c.node);
    EXPECT_EQ(text(script).substr(0, c.script.size()), c.script);
    // Any refusal of node that begins with 'Lark won't' must also end with the kKeep advice.
    if (!node && node.error().starts_with("Lark won't")) EXPECT_TRUE(node.error().ends_with(kKeep));
  }
}

// Only the inspector and WebDriver variables are picked out. WEBKIT_DISABLE_COMPOSITING_MODE
// shares the prefix but is left out, and the names are sorted because their order is not part of
// the rule.
TEST(FindHost, OnlyAutomationVariablesAreKeptFromTheHost) {
  FakeEnv env{{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9"}, {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:8"},
              {"WEBDRIVER_PORT", "4444"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
              {"LARK_HOST_DIR", "/h"}, {"PATH", "/bin"}};
  auto names = automation_variables(env);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"WEBDRIVER_PORT", "WEBKIT_INSPECTOR_HTTP_SERVER",
                                             "WEBKIT_INSPECTOR_SERVER"}));
}

// Without HOME there is no host folder, so the start fails before any launch.
TEST_F(Supervisor, NoHomeFolderIsAStartFailure) {
  env.vars.clear();
  auto info = run();
  ASSERT_FALSE(info.ok());
  EXPECT_NE(info.error().find("Couldn't start Lark on this computer ("), std::string::npos);
  EXPECT_TRUE(launcher.launched.empty());
}

// A stop ends the start at once with kStartStoppedMessage and leaves nothing recorded. This holds
// whether it comes while waiting or during the launch before the host is recorded. The child just
// launched is the first thing stopped.
TEST_F(Supervisor, AStopDuringTheStartEndsItAtOnceAndTheHostItLaunched) {
  struct Case {
    const char* name;
    bool port_opens;  // at 200 ms; the token never comes
    bool before_recorded;  // the stop comes while the launch is under way
  };
  for (const auto& c : {Case{"waiting for the port", false, false}, Case{"waiting for the token", true, false},
                        Case{"before the host is recorded", false, true}}) {
    SCOPED_TRACE(c.name);
    HostSupervisor supervisor;
    FakeClock fresh_clock;
    // A fresh clock per case keeps earlier cases' time out of the 2 s bound.
    seams.clock = &fresh_clock;
    launcher.log.clear();
    launcher.on_launch = [&](const platform::LaunchSpec&) {
      if (c.port_opens) fresh_clock.after(200ms, [&] { probe.open.insert(7421); });
      if (c.before_recorded) supervisor.stop(false);
      else fresh_clock.after(1000ms, [&] { supervisor.stop(false); });
    };
    auto info = supervisor.ensure(seams);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), kStartStoppedMessage);
    EXPECT_LT(fresh_clock.elapsed(), 2000ms);  // long before the start's own time-outs
    EXPECT_FALSE(supervisor.started());
    // next_pid - 1 is the pid of the child this case launched.
    EXPECT_EQ(launcher.log.front(), "stop " + std::to_string(launcher.next_pid - 1));
    // The shared probe is reset so the next case starts with the port closed.
    probe.open.clear();
  }
}

// A stop leaves the supervisor able to start again: the next start launches and records a host.
TEST_F(Supervisor, AStartAfterAStopRunsAgain) {
  host_behaves(7421, 200ms, 400ms);
  state.stop(false);  // a failed update stopped the host; the person asks again
  auto info = run();
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_TRUE(state.started());
}

// stop asks the child to stop and waits for it once. A child that stays is terminated, and with
// wait set a second wait follows. Each path ends by releasing the handle and emptying the record.
TEST(StopLocalHost, AsksFirstKillsOnlyAHostThatStaysAndEmptiesTheRecord) {
  const struct {
    bool obeys_stop;
    bool wait;
    std::vector<std::string> log;
  } cases[] = {
      {true, false, {"stop 42", "wait 42", "release 42"}},
      {true, true, {"stop 42", "wait 42", "release 42"}},
      {false, false, {"stop 42", "wait 42", "terminate 42", "release 42"}},
      {false, true, {"stop 42", "wait 42", "terminate 42", "wait 42", "release 42"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "obeys stop " << c.obeys_stop << ", wait " << c.wait);
    std::vector<std::string> log;
    HostSupervisor state;
    state.stop(c.wait);  // empty record: returns at once
    EXPECT_TRUE(log.empty());
    // obeys_stop decides whether the fake child leaves after the first stop request.
    state.adopt(std::make_unique<FakeChild>(42, &log, c.obeys_stop));
    state.stop(c.wait);
    EXPECT_FALSE(state.started());
    EXPECT_EQ(log, c.log);
  }
}

}  // namespace
}  // namespace lark::localhost
