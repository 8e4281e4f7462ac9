// Real processes, sockets and files: the launcher, the port probe, the clean-up
// of a stale host on /proc, and the start procedure with a stand-in host.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "fakes.h"
#include "fakes/temp_dir.h"
#include "localhost/host_files.h"
#include "localhost/port_hygiene.h"
#include "localhost/real_seams.h"
#include "localhost/supervisor.h"
#include "platform/key_store.h"

namespace lark::localhost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An unreadable or missing file yields an empty string. alive() and the /proc polls below rely on
// this when a process has gone.
std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Waits (by sleeping) up to `limit` for `cond`.
template <typename F>
bool eventually(F cond, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  // The steady clock keeps the deadline unaffected by changes to the wall clock.
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // A final check after the deadline still counts a condition that became true during the last 20
  // ms sleep.
  return cond();
}

// A port nobody listens on right now.
std::uint16_t free_port() {
  // Binding to port 0 lets the kernel choose an unused loopback port, and getsockname reads it
  // back. The socket is closed so that the caller can bind that port itself.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // sin_port is in network byte order, so it is converted back before being returned.
  return ntohs(a.sin_port);
}

// A listening socket of this process on `addr` ("127.0.0.1", "0.0.0.0", "::1").
int listen_on(const std::string& addr, std::uint16_t port) {
  // A colon in the address is taken to mean an IPv6 address such as "::1".
  bool v6 = addr.find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets a port be bound again soon after an earlier socket on it was closed.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, addr.c_str(), &a.sin6_addr);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Returns -1 if either bind or listen fails; the caller asserts on it.
  if (rc != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool alive(int pid) {
  // A zombie still answers kill(0): look at its state.
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The command name sits in parentheses and may itself contain ')', so the last one is searched
  // for. The state letter follows after a single space, at paren + 2.
  auto paren = stat.rfind(')');
  // A missing stat file means the process is gone. A 'Z' state means it has exited but has not yet
  // been collected; both count as not alive.
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// ---- the launcher ------------------------------------------------------------

class LiveLauncher : public ::testing::Test {
 protected:
  lark::testing::TempDir temp_{"launch"};
  fs::path dir_ = temp_.path();
  // Each test gets its own temporary folder and a real launcher.
  std::unique_ptr<platform::ProcessLauncher> launcher_ = platform::make_process_launcher();
};

TEST_F(LiveLauncher, ArgumentsReachTheProgramAsGivenWithoutAShell) {
  // Each string would do something different if a shell parsed it; the $(touch ...) one would
  // create the file "pwned".
  const std::vector<std::string> tricky = {"two words", "$(touch " + (dir_ / "pwned").string() + ")",
                                           "; rm -rf /", "'\"`", "", "*"};
  platform::LaunchSpec launch_spec;
  launch_spec.program = "sh";
  // The script's next argument, "sh", becomes $0. The tricky strings are therefore $1 onwards, and
  // "$@" prints each on its own line, the empty one included.
  launch_spec.args = {"-c", "printf '%s\\n' \"$@\" > \"$OUT\"", "sh"};
  launch_spec.args.insert(launch_spec.args.end(), tricky.begin(), tricky.end());
  launch_spec.env_set = {{"OUT", (dir_ / "args").string()}};
  auto child = launcher_->launch(launch_spec);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child.value()->wait_for(10s), 0);
  std::string want;
  for (const auto& a : tricky) want += a + "\n";
  EXPECT_EQ(slurp(dir_ / "args"), want);
  // The absence of "pwned" shows the command substitution was never run.
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

// Variables are set in this process first so that the child inherits them. env_set then replaces
// or adds, and env_remove drops.
TEST_F(LiveLauncher, EnvironmentIsInheritedWithChangesAndRemovals) {
  ::setenv("LARK_TEST_KEEP", "kept", 1);
  ::setenv("LARK_TEST_DROP", "dropped", 1);
  ::setenv("LARK_TEST_REPLACE", "old", 1);
  platform::LaunchSpec launch_spec;
  // The value "new=value" checks that an '=' inside a value survives.
  launch_spec.env_set = {{"LARK_TEST_REPLACE", "new=value"}, {"LARK_TEST_ADDED", "added"}};
  launch_spec.env_remove = {"LARK_TEST_DROP"};
  launch_spec.null_stdio = false;
  // env prints to standard output: send it to a file through the working directory.
  launch_spec.program = "sh";
  launch_spec.args = {"-c", "env > env.txt"};
  // The working directory places the relative env.txt in the test folder.
  launch_spec.working_dir = dir_.string();
  auto child = launcher_->launch(launch_spec);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child.value()->wait_for(10s), 0);
  std::string env = slurp(dir_ / "env.txt");
  // The newlines on both sides match a whole line, so a longer variable name or value would not
  // count.
  EXPECT_NE(env.find("\nLARK_TEST_KEEP=kept\n"), std::string::npos);
  EXPECT_NE(env.find("\nLARK_TEST_REPLACE=new=value\n"), std::string::npos);
  EXPECT_EQ(env.find("LARK_TEST_REPLACE=old"), std::string::npos);
  EXPECT_NE(env.find("\nLARK_TEST_ADDED=added\n"), std::string::npos);
  EXPECT_EQ(env.find("LARK_TEST_DROP"), std::string::npos);
  for (const char* n : {"LARK_TEST_KEEP", "LARK_TEST_DROP", "LARK_TEST_REPLACE"}) ::unsetenv(n);
}

TEST_F(LiveLauncher, DetachedChildHasNullStdioOwnSessionAndNoInheritedDescriptors) {
  int leak[2];
  // The pipe is opened before the launch, so any descriptor the launcher forgot to close would
  // appear under the child's /proc/<pid>/fd.
  ASSERT_EQ(::pipe(leak), 0);  // no close-on-exec: exactly what a careless library leaves open
  platform::LaunchSpec launch_spec;
  launch_spec.program = "sleep";
  launch_spec.args = {"30"};
  auto child = launcher_->launch(launch_spec);
  ::close(leak[0]);
  ::close(leak[1]);
  ASSERT_TRUE(child.ok()) << child.error();
  auto& c = *child.value();
  const fs::path proc = "/proc/" + std::to_string(c.pid());
  // Once sleep has replaced the spawning code, its descriptors are final.
  ASSERT_TRUE(eventually([&] { return slurp(proc / "comm") == "sleep\n"; }));

  // null_stdio is left at its default here, and descriptors 0, 1 and 2 must all point at
  // /dev/null.
  for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(fs::read_symlink(proc / "fd" / fd).string(), "/dev/null");
  // The loader opens and closes libraries after exec; an inherited descriptor stays for good.
  std::vector<std::string> fds;
  eventually([&] {
    fds.clear();
    for (const auto& e : fs::directory_iterator(proc / "fd")) fds.push_back(e.path().filename().string());
    std::sort(fds.begin(), fds.end());
    return fds == std::vector<std::string>{"0", "1", "2"};
  }, 3s);
  // Checked again because the poll's own result is discarded; after 3 s only an inherited
  // descriptor can remain.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));

  std::string stat = slurp(proc / "stat");
  // After the last ')' the fields come in the order state, ppid, pgrp, session. A session id equal
  // to the pid means the child leads its own session.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session;
  rest >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, std::to_string(c.pid()));  // leads its own session

  EXPECT_TRUE(c.running());
  // wait_for returns nullopt while the child is still running after the given time.
  EXPECT_EQ(c.wait_for(100ms), std::nullopt);
  ASSERT_TRUE(c.terminate().ok());
  // terminate uses SIGKILL, and the exit is reported as 128 + 9 = 137.
  EXPECT_EQ(c.wait_for(10s), 128 + SIGKILL);
  EXPECT_FALSE(c.running());
  EXPECT_FALSE(c.terminate().ok());  // collected: the number is never signalled again
}

TEST_F(LiveLauncher, ExitCodesAndStartFailures) {
  platform::LaunchSpec launch_spec;
  launch_spec.program = "sh";
  launch_spec.args = {"-c", "exit 3"};
  auto child = launcher_->launch(launch_spec);
  ASSERT_TRUE(child.ok());
  // The child's exit code is passed through unchanged.
  EXPECT_EQ(child.value()->wait_for(10s), 3);

  // A bare name searched on PATH and a missing absolute path both report the text of ENOENT.
  for (std::string missing : {"lark-no-such-program", "/nonexistent/node"}) {
    SCOPED_TRACE(missing);
    launch_spec.program = missing;
    auto r = launcher_->launch(launch_spec);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory");
  }
  // Trying to run a directory fails with the text of EACCES.
  launch_spec.program = dir_.string();  // a directory
  auto r = launcher_->launch(launch_spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Permission denied");
}

// ---- the port probe ------------------------------------------------------------

TEST(LivePortProbe, OnlyIPv4LoopbackListenersCount) {
  const std::pair<const char*, bool> cases[] = {{"127.0.0.1", true}, {"0.0.0.0", true}, {"::1", false}};
  for (const auto& [addr, in_use] : cases) {
    SCOPED_TRACE(addr);
    std::uint16_t port = free_port();
    int fd = listen_on(addr, port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(tcp_port_in_use(port), in_use);
    ::close(fd);
    // With the listener closed and no connections ever made, the port must read as free at once.
    EXPECT_FALSE(tcp_port_in_use(port));
  }
}

// ---- stale-host clean-up on the real /proc -------------------------------------

// Starts `program args` detached and waits until it listens on 127.0.0.1 or the
// given address (seen through /proc/net/tcp, or tcp6 for "::1").
std::unique_ptr<platform::ChildProcess> start_listener(platform::ProcessLauncher& launcher, const std::string& program,
                                                       std::vector<std::string> args, std::uint16_t port,
                                                       const std::string& table = "tcp") {
  platform::LaunchSpec launch_spec;
  launch_spec.program = program;
  launch_spec.args = std::move(args);
  auto child = launcher.launch(launch_spec);
  if (!child) return nullptr;
  char suffix[8];
  // /proc/net/tcp writes the local port as four uppercase hex digits after the address; port 8080,
  // for example, appears as ":1F90". Eight bytes hold the colon, four digits and the terminator.
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  bool up = eventually([&] {
    std::istringstream rows(slurp("/proc/net/" + table));
    for (std::string line; std::getline(rows, line);) {
      std::istringstream row(line);
      std::string slot, local, remote, state;
      row >> slot >> local >> remote >> state;
      // In the kernel's table, state 0A is LISTEN. Only the port suffix is matched, so a listener
      // on any address of that table counts.
      if (local.ends_with(suffix) && state == "0A") return true;
    }
    return false;
  });
  // nullptr if the launch failed or no listener appeared within the 10 s default of eventually.
  return up ? std::move(child).value() : nullptr;
}

std::vector<std::string> node_listen(std::uint16_t port, const std::string& addr) {
  // A node one-liner whose server ends each connection, listening on the given port and address.
  return {"-e", "require('net').createServer(s=>s.end()).listen(" + std::to_string(port) + ",'" + addr + "')"};
}

TEST(LiveStaleHost, EndsNodeOnLoopbackButNeverOtherProgramsOrAddresses) {
  auto launcher = platform::make_process_launcher();
  auto table = make_proc_listener_table();
  struct Case {
    const char* name;
    std::string program;
    std::string addr;
    const char* proc_table;
    bool ended;
  };
  const Case cases[] = {
      {"node on 127.0.0.1", "node", "127.0.0.1", "tcp", true},
      {"python http.server on 127.0.0.1", "python3", "127.0.0.1", "tcp", false},
      {"node on 0.0.0.0", "node", "0.0.0.0", "tcp", false},
      {"node on ::1", "node", "::1", "tcp6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t port = free_port();
    auto args = c.program == "node" ? node_listen(port, c.addr)
                                    : std::vector<std::string>{"-m", "http.server", "--bind", c.addr,
                                                               std::to_string(port)};
    // ::1 listeners are looked for in tcp6, the others in tcp.
    auto child = start_listener(*launcher, c.program, args, port, c.proc_table);
    ASSERT_TRUE(child);
    stop_stale_host(port, *table);
    if (c.ended) {
      EXPECT_TRUE(child->wait_for(10s).has_value());
    } else {
      EXPECT_EQ(child->wait_for(300ms), std::nullopt);
      EXPECT_TRUE(child->running());
    }
    (void)child->terminate();
    child->wait_for(10s);
  }
}

// ---- the start procedure with a stand-in host -----------------------------------

class LiveLocalHost : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(root_ / "app" / "host" / "src");
    fs::copy_file(fs::path(LARK_LOCALHOST_FIXTURES) / "fake_host.js", root_ / "app" / "host" / "src" / "index.js");
    port_ = free_port();
    std::ofstream(home_ / "config.json") << "{\"port\": " << port_ << "}";
    // XDG_DATA_HOME is saved because some tests below change it and TearDown must restore it.
    if (const char* xdg = std::getenv("XDG_DATA_HOME")) saved_xdg_ = xdg;
    ::setenv("LARK_HOST_DIR", home_.c_str(), 1);
    ::setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:1", 1);
    // Every seam is a real implementation except secrets, whose fake records entries and write
    // calls.
    seams_.env = env_.get();
    seams_.fs = disk_.get();
    seams_.clock = clock_.get();
    seams_.probe = probe_.get();
    seams_.secrets = &secrets_;
    seams_.listeners = listeners_.get();
    seams_.random = random_.get();
    seams_.launcher = launcher_.get();
    seams_.resource_dir = root_ / "app";
    seams_.user = current_user_id();
  }
  void TearDown() override {
    // stop(true) ends any host the supervisor started. others_ holds processes the test started
    // itself, which the supervisor never records.
    state_.stop(true);
    for (auto& c : others_) {
      (void)c->terminate();
      c->wait_for(10s);
    }
    for (const char* n : {"LARK_HOST_DIR", "WEBKIT_INSPECTOR_SERVER", "FAKE_HOST_MODE", "FAKE_HOST_TOKEN_DELAY"})
      ::unsetenv(n);
    if (saved_xdg_) {
      ::setenv("XDG_DATA_HOME", saved_xdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  std::string seen_by(int pid) { return slurp(home_ / ("seen-" + std::to_string(pid) + ".json")); }

  lark::testing::TempDir temp_{"host"};
  fs::path root_ = temp_.path(), home_;
  std::optional<std::string> saved_xdg_;
  std::uint16_t port_ = 0;
  std::unique_ptr<platform::Environment> env_ = platform::make_process_environment();
  std::unique_ptr<FileSystem> disk_ = make_disk_file_system();
  std::unique_ptr<Clock> clock_ = make_steady_clock();
  std::unique_ptr<PortProbe> probe_ = make_tcp_probe();
  std::unique_ptr<ListenerTable> listeners_ = make_proc_listener_table();
  std::unique_ptr<platform::RandomSource> random_ = platform::make_system_random();
  std::unique_ptr<platform::ProcessLauncher> launcher_ = platform::make_process_launcher();
  testing::FakeSecrets secrets_;
  std::string first_key_;
  std::vector<std::unique_ptr<platform::ChildProcess>> others_;
  Seams seams_;
  // Declared after everything seams_ points at, so it is destroyed first.
  Supervisor state_;
};

TEST_F(LiveLocalHost, StartsTheHostAndReturnsTheTokenWrittenThreeSecondsLater) {
  ::setenv("FAKE_HOST_TOKEN_DELAY", "3000", 1);
  // A stale admin.token already exists. The expected "token-<pid>" below shows that the token came
  // from the new process instead.
  std::ofstream(home_ / "admin.token") << "left by a host ended by force\n";
  auto info = state_.ensure(seams_);
  ASSERT_TRUE(info.ok()) << info.error();
  ASSERT_TRUE(state_.started());
  const int pid = state_.started()->pid();
  EXPECT_EQ(info.value().base_url, "http://127.0.0.1:" + std::to_string(port_) + "/");
  EXPECT_EQ(info.value().admin_token, "token-" + std::to_string(pid));

  // The host saw the key and the script, and nothing of the test automation.
  std::string seen = seen_by(pid);
  // ensure stored the key in the secrets fake under "host:secret-key", and the host must have
  // received that same value.
  const std::string key = secrets_.entries.at("host:secret-key");
  EXPECT_NE(seen.find("\"secretKey\":\"" + key + "\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"inspector\":null"), std::string::npos) << seen;
  EXPECT_NE(seen.find((root_ / "app" / "host" / "src" / "index.js").string()), std::string::npos) << seen;

  // A second call reuses it: nothing new is started, the record is the same.
  auto again = state_.ensure(seams_);
  ASSERT_TRUE(again.ok()) << again.error();
  // The second ensure returns the same token and pid, so no second process was launched.
  EXPECT_EQ(again.value().admin_token, info.value().admin_token);
  EXPECT_EQ(state_.started()->pid(), pid);

  // At exit the host this shell started is ended and its port freed.
  state_.stop(false);
  EXPECT_FALSE(state_.started());
  EXPECT_TRUE(eventually([&] { return !tcp_port_in_use(port_); }));
  EXPECT_TRUE(eventually([&] { return !alive(pid); }));
}

// On the real disk: the same program and script, in a folder only the person
// can change and then in one that others can write (where another user could
// have put them), run from a current folder that holds a script of its own.
TEST_F(LiveLocalHost, TheHostRunsOnlyFromAFolderNoOneElseCanChange) {
  // The current folder holds its own host/src/index.js that exits with code 3. A script resolved
  // relative to the current folder would therefore fail the start.
  const fs::path cwd = root_ / "cwd";
  fs::create_directories(cwd / "host" / "src");
  std::ofstream(cwd / "host" / "src" / "index.js") << "process.exit(3)\n";
  const fs::path saved = fs::current_path();
  fs::current_path(cwd);
  const fs::path shared = root_ / "shared";
  fs::create_directories(shared);
  fs::copy(root_ / "app" / "host", shared / "host", fs::copy_options::recursive);
  // A world-writable folder without the sticky bit makes ensure refuse before launching anything.
  fs::permissions(shared, fs::perms::all);  // drwxrwxrwx, no sticky bit

  seams_.resource_dir = shared;
  auto refused = state_.ensure(seams_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Lark won't use " + (shared / "host" / "src" / "index.js").string() + ": the folder " +
                                 shared.string() + " can be changed by other users of this computer. Keep Lark in a "
                                 "folder only you can change, or connect to an existing host below.");
  EXPECT_FALSE(state_.started());
  // A refusal leaves nothing recorded and the port unbound.
  EXPECT_FALSE(tcp_port_in_use(port_));

  // Mode 0755: only the owner can change the folder, so the same files are now accepted.
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  auto started = state_.ensure(seams_);
  // The working directory is restored before the assertion, because a failing ASSERT returns at
  // once.
  fs::current_path(saved);
  ASSERT_TRUE(started.ok()) << started.error();
  // The host's record names the script in shared, not the one in the current folder.
  EXPECT_NE(seen_by(state_.started()->pid()).find((shared / "host" / "src" / "index.js").string()), std::string::npos);
}

// A host started directly by the test already listens on the configured port. ensure reuses it and
// reads its token, but does not record it as started.
TEST_F(LiveLocalHost, AHostFoundRunningIsLeftAloneAtExit) {
  platform::LaunchSpec launch_spec;
  launch_spec.program = "node";
  launch_spec.args = {(root_ / "app" / "host" / "src" / "index.js").string()};
  auto found = launcher_->launch(launch_spec);
  ASSERT_TRUE(found.ok());
  others_.push_back(std::move(found).value());
  ASSERT_TRUE(eventually([&] { return tcp_port_in_use(port_); }));

  auto info = state_.ensure(seams_);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info.value().admin_token, "token-" + std::to_string(others_[0]->pid()));
  EXPECT_FALSE(state_.started());  // reused, not recorded

  state_.stop(false);
  // stop(false) left the found host running, and the port stays in use.
  EXPECT_EQ(others_[0]->wait_for(500ms), std::nullopt);
  EXPECT_TRUE(tcp_port_in_use(port_));
}

TEST_F(LiveLocalHost, SecretKeyKeepsItsValueAcrossLaunches) {
  std::vector<std::string> keys;
  for (int launch = 0; launch < 2; ++launch) {
    auto info = state_.ensure(seams_);
    ASSERT_TRUE(info.ok()) << info.error();
    std::string seen = seen_by(state_.started()->pid());
    auto at = seen.find("\"secretKey\":\"");
    ASSERT_NE(at, std::string::npos) << seen;
    // 13 is the length of "secretKey":" with its quotes. 44 is the key length, also checked
    // against the real key store below.
    keys.push_back(seen.substr(at + 13, 44));
    // Within this loop, stop(true) ends the recorded host before the next launch.
    state_.stop(true);
    ASSERT_TRUE(eventually([&] { return !tcp_port_in_use(port_); }));
    // The stopped host's token is deleted so that each launch begins without one.
    fs::remove(home_ / "admin.token");
  }
  EXPECT_EQ(keys[0], keys[1]);
  // A single write shows that the key was created on the first launch and only read back on the
  // second.
  EXPECT_EQ(secrets_.write_calls, 1);
}

// PATH is pointed at a folder without node, then restored before any assertion can return early.
TEST_F(LiveLocalHost, AMissingNodeFailsAtOnceWithTheStartMessage) {
  const char* path = std::getenv("PATH");
  std::string saved = path ? path : "";
  ::setenv("PATH", root_.c_str(), 1);  // no node here
  auto info = state_.ensure(seams_);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(),
            "Couldn't start Lark on this computer (Node.js was not found: it is neither beside Lark nor on the "
            "system). Try reinstalling Lark, or connect to an existing host below.");
  EXPECT_FALSE(state_.started());
}

// The public procedure, as the start_local_host command runs it: the real key
// store (the session's Secret Service) and, in this build tree, the development
// host found from where the shell binary lives.
class LiveShellHost : public LiveLocalHost {
 protected:
  void SetUp() override {
    // Skipped without a session bus, because the real key store is used.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run under scripts/with-desktop.sh";
    LiveLocalHost::SetUp();
  }
  // Built from the shell binary's path; its ensure() takes no seams.
  Supervisor shell_host_{fs::path(LARK_BINARY_DIR) / "src" / "shell" / "lark"};
};

TEST_F(LiveShellHost, StartsTheDevelopmentHostWithAKeyKeptInTheKeyStore) {
  auto store = platform::make_key_store();
  std::vector<std::string> tokens;
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch);
    auto info = shell_host_.ensure();
    ASSERT_TRUE(info.ok()) << info.error();
    ASSERT_TRUE(shell_host_.started());
    EXPECT_EQ(info.value().base_url, "http://127.0.0.1:" + std::to_string(port_) + "/");
    auto written = parse_admin_token(slurp(home_ / "admin.token"));
    // The token returned equals admin.token's content after parse_admin_token trims it.
    EXPECT_EQ(info.value().admin_token, written);
    EXPECT_FALSE(info.value().admin_token.empty());
    tokens.push_back(info.value().admin_token);

    // Given no LARK_SECRET_KEY, the development host would make its own secret.key.
    EXPECT_FALSE(fs::exists(home_ / "secret.key"));
    auto kept = store->read(platform::key_store_entry("host:secret-key"));
    ASSERT_TRUE(kept.ok()) << kept.error();
    ASSERT_TRUE(kept.value());
    // The key is kept in the store as 44 characters, and its value must stay the same from one
    // launch to the next.
    EXPECT_EQ(kept.value()->size(), 44u);
    if (launch == 0) first_key_ = std::string(kept.value()->view());
    else EXPECT_EQ(kept.value()->view(), first_key_);

    shell_host_.stop(true);
    EXPECT_FALSE(shell_host_.started());
    ASSERT_TRUE(eventually([&] { return !tcp_port_in_use(port_); }));
  }
  // Each launch yields a fresh admin token even though the key stays the same.
  EXPECT_NE(tokens[0], tokens[1]);
}

using LiveSlowLocalHost = LiveLocalHost;

TEST_F(LiveSlowLocalHost, ATokenWrittenFivePointOneSecondsLaterIsTooLate) {
  ::setenv("FAKE_HOST_TOKEN_DELAY", "5100", 1);
  auto info = state_.ensure(seams_);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Lark started but its setup key was not created.");
  EXPECT_TRUE(state_.started());  // still recorded, still running
  EXPECT_TRUE(state_.started()->running());
}

TEST_F(LiveSlowLocalHost, AHostThatExitsAtOnceTimesOutAfterTwentySeconds) {
  ::setenv("FAKE_HOST_MODE", "exit", 1);
  auto started = std::chrono::steady_clock::now();
  auto info = state_.ensure(seams_);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Lark didn't start in time. Try again, or connect to an existing host below.");
  EXPECT_GE(waited, 20s);  // the whole start-up wait, though the process ended at once
  ASSERT_TRUE(state_.started());
  EXPECT_EQ(state_.started()->wait_for(0ms), 3);
}

TEST_F(LiveSlowLocalHost, AFormerHostThatIsNotNodeIsNeverEnded) {
  // The stale-host rule applies (former home has a token, the current one none),
  // but the port belongs to python.
  fs::path legacy = root_ / "data" / "Vale" / "host";
  fs::create_directories(legacy);
  std::ofstream(legacy / "admin.token") << "old";
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  // The python listener is started on the configured port before ensure.
  auto python = start_listener(*launcher_, "python3",
                               {"-m", "http.server", "--bind", "127.0.0.1", std::to_string(port_)}, port_);
  ASSERT_TRUE(python);
  auto info = state_.ensure(seams_);
  // python3 is not node, so the stale-host clean-up leaves it running.
  EXPECT_TRUE(python->running());
  ASSERT_FALSE(info.ok());  // taken as the host, which never writes a token
  EXPECT_EQ(info.error(), "Lark started but its setup key was not created.");
  // The running listener was taken as an existing host, so nothing is recorded. It goes to others_
  // for TearDown.
  EXPECT_FALSE(state_.started());
  others_.push_back(std::move(python));
}

TEST_F(LiveSlowLocalHost, AFormerNodeHostIsEndedAndReplaced) {
  // A former home with a token and a state.json, found through XDG_DATA_HOME/Vale/host, and a node
  // process listening on the port.
  fs::path legacy = root_ / "data" / "Vale" / "host";
  fs::create_directories(legacy);
  std::ofstream(legacy / "admin.token") << "old";
  std::ofstream(legacy / "state.json") << "{\"former\":true}";
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  auto former = start_listener(*launcher_, "node", node_listen(port_, "127.0.0.1"), port_);
  ASSERT_TRUE(former);
  auto info = state_.ensure(seams_);
  // The former node listener has exited within a second.
  EXPECT_TRUE(former->wait_for(1s).has_value());  // ended
  ASSERT_TRUE(info.ok()) << info.error();
  ASSERT_TRUE(state_.started());  // a new host was started in its place
  EXPECT_EQ(info.value().admin_token, "token-" + std::to_string(state_.started()->pid()));
  // state.json from the former home now appears in the new home with its content unchanged.
  EXPECT_EQ(slurp(home_ / "state.json"), "{\"former\":true}");  // migrated
}

}  // namespace
}  // namespace lark::localhost
