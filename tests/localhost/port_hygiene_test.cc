// The timed waits on a fake clock, and the clean-up rule on captured tool
// output (the /proc form is in proc_listeners_test.cc).

#include "localhost/port_hygiene.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace lark::localhost {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// Probes come 150 ms apart, at 0, 150, …, 19950 and 20100 ms. 19950 is the last probe within the
// 20 s deadline and 20100 the first past it, so a port opening at 20100 is still caught. One
// opening at 20200 is not, because the wait has already given up at 20100.
TEST(PortWaits, ReadyAsSoonAsThePortOpensWithinTwentySeconds) {
  const std::pair<milliseconds, bool> cases[] = {
      {0ms, true}, {1000ms, true}, {19950ms, true}, {20100ms, true},  // the probe just past the deadline still counts
      {20200ms, false}, {60000ms, false},
  };
  for (const auto& [opens_at, ready] : cases) {
    SCOPED_TRACE(opens_at.count());
    FakeClock clock;
    FakeProbe probe;
    clock.at(opens_at, [&] { probe.open.insert(7421); });
    // An opening at 0 ms is also made at once, so the first probe, taken before any sleep, already
    // sees the port.
    if (opens_at == 0ms) probe.open.insert(7421);
    EXPECT_EQ(wait_port_ready(7421, probe, clock), ready);
    if (!ready) {
      // Gave up once past the deadline, by sleeping 150 ms between probes.
      EXPECT_GT(clock.elapsed(), 20000ms);
      EXPECT_LE(clock.elapsed(), 20150ms);
      // One probe comes before the first sleep and one after each sleep; a wait that gives up at
      // 20100 ms makes 135 probes and 134 sleeps.
      EXPECT_EQ(probe.probes, clock.sleeps() + 1);
    }
  }
}

// The free wait also probes every 150 ms, against a 5 s limit. A release at 1000 ms is seen by the
// probe at 1050 (7 × 150), and a port that stays held ends the wait at 5100 (34 × 150).
TEST(PortWaits, FreeWaitEndsWhenReleasedOrAfterFiveSeconds) {
  const std::pair<std::optional<milliseconds>, milliseconds> cases[] = {
      {0ms, 0ms},
      {1000ms, 1050ms},  // seen at the next probe
      {std::nullopt, 5100ms},  // still held: gives up at the first probe at or past 5 s
  };
  for (const auto& [freed_at, returns_at] : cases) {
    FakeClock clock;
    FakeProbe probe;
    probe.open.insert(7421);
    if (freed_at) clock.at(*freed_at, [&] { probe.open.erase(7421); });
    // For a release at 0 ms the port is emptied before the wait begins, so the wait returns
    // without sleeping.
    if (freed_at == 0ms) probe.open.clear();
    wait_port_free(7421, probe, clock);
    EXPECT_EQ(clock.elapsed(), returns_at);
  }
}

// The token file is read every 100 ms against a 5 s limit, with a final read at 5100. A token
// written at 5100 is seen by that last read; one written at 5101 is not.
TEST(TokenWait, ReturnsTheTrimmedTokenWrittenInTime) {
  const std::pair<milliseconds, bool> cases[] = {
      {0ms, true}, {3000ms, true}, {5000ms, true}, {5100ms, true},  // the read just past the deadline still counts
      {5101ms, false}, {5200ms, false},
  };
  for (const auto& [written_at, found] : cases) {
    SCOPED_TRACE(written_at.count());
    FakeClock clock;
    FakeFs fs;
    // The trailing CR LF must be stripped: the expected value is the bare text.
    auto write = [&] { fs.put("/h/admin.token", "secret-token\r\n"); };
    if (written_at == 0ms) write();
    else clock.at(written_at, write);
    auto token = wait_for_admin_token("/h", fs, clock);
    ASSERT_EQ(token.ok(), found);
    if (found) {
      EXPECT_EQ(token.value(), "secret-token");
    } else {
      EXPECT_EQ(token.error(), "Lark started but its setup key was not created.");
      EXPECT_EQ(fs.reads, 52);  // every 100 ms from 0 to 5.1 s
    }
  }
}

// The stamp taken before the wait marks the file as left over. A rewrite with the same text still
// counts, so the wait goes by the stamp and not the content; without a rewrite it times out.
TEST(TokenWait, ALeftOverFileCountsOnlyOnceRewritten) {
  for (bool rewritten : {false, true}) {
    SCOPED_TRACE(rewritten);
    FakeClock clock;
    FakeFs fs;
    fs.put("/h/admin.token", "same");
    auto left_over = fs.stamp("/h/admin.token");
    // Same text, new stamp.
    if (rewritten) clock.at(1000ms, [&] { fs.put("/h/admin.token", "same"); });  // a host keeping its token
    auto token = wait_for_admin_token("/h", fs, clock, left_over);
    EXPECT_EQ(token.ok(), rewritten);
  }
}

// Content that does not decode is not returned; reads go on until the complete token written at
// 400 ms is read.
TEST(TokenWait, KeepsReadingPastAnUndecodableToken) {
  FakeClock clock;
  FakeFs fs;
  fs.put("/h/admin.token", "half\xE2");
  clock.at(400ms, [&] { fs.put("/h/admin.token", "whole"); });
  auto token = wait_for_admin_token("/h", fs, clock);
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(token.value(), "whole");
}

// An empty file may have been created but not yet written, so it is read again. When it fills at
// 50 ms the later read returns its text; when it stays empty, the empty token is accepted. Both
// cases finish well under a second.
TEST(TokenWait, AnEmptyFileIsReadAgainBeforeItCountsAsAnEmptyToken) {
  struct Case {
    const char* name;
    bool filled;  // the host fills the file after creating it
    const char* token;
  };
  for (const auto& c : {Case{"caught between create and write", true, "tok"},
                        Case{"a host whose token is empty", false, ""}}) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeFs fs;
    fs.put("/h/admin.token", "");
    if (c.filled) clock.at(50ms, [&] { fs.put("/h/admin.token", "tok\n"); });
    auto token = wait_for_admin_token("/h", fs, clock);
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_EQ(token.value(), c.token);
    EXPECT_LT(clock.elapsed(), 1s);
  }
}

// Each row is a pid and whether it is node. Only node rows are ended, in table order and once per
// row, so pid 100 is ended twice. The table is asked about the port exactly once.
TEST(StaleHost, EndsOnlyNodeListenersAndEveryMatchingRow) {
  FakeListeners table;
  table.rows = {{"100", true}, {"200", false}, {"100", true}, {"300", true}};
  stop_stale_host(7421, table);
  EXPECT_EQ(table.ended, (std::vector<std::string>{"100", "100", "300"}));
  EXPECT_EQ(table.asked_ports, std::vector<std::uint16_t>{7421});
}

// Captured `netstat -ano -p TCP` output of a Windows machine (English and German).
constexpr const char* kNetstat =
    "\r\n"
    "Active Connections\r\n"
    "\r\n"
    "  Proto  Local Address          Foreign Address        State           PID\r\n"
    "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1024\r\n"
    "  TCP    0.0.0.0:7421           0.0.0.0:0              LISTENING       5100\r\n"
    "  TCP    127.0.0.1:7421         0.0.0.0:0              LISTENING       4242\r\n"
    "  TCP    127.0.0.1:7421         127.0.0.1:50122        ESTABLISHED     4242\r\n"
    "  TCP    127.0.0.1:50122        127.0.0.1:7421         ESTABLISHED     7777\r\n"
    "  TCP    127.0.0.1:74210        0.0.0.0:0              LISTENING       6000\r\n"
    "  TCP    127.0.0.1:742          0.0.0.0:0              LISTENING       6001\r\n"
    "  TCP    [::1]:7421             [::]:0                 LISTENING       6200\r\n"
    "  TCP    127.0.0.1:7421         0.0.0.0:0              ABH\xC3\x96REN         4343\r\n"
    "  TCP    127.0.0.1:7421         0.0.0.0:0              ABH\xD6REN\r\n"  // four fields, bad UTF-8
    "  TCP    127.0.0.1:7421         0.0.0.0:0              LISTENING       /IM\r\n"  // no process number
    "  TCP    127.0.0.1:7421         0.0.0.0:0              LISTENING       -1\r\n"
    "  TCP    127.0.0.1:7421         0.0.0.0:0              LISTENING       \xD9\xA4\r\n"  // Arabic-Indic 4
    "  TCP\t127.0.0.1:7421\xE2\x80\x83" "0.0.0.0:0 LISTENING 4444";     // tab and em space, no final newline

TEST(Netstat, MatchesOnlyListenersOnLoopbackAtExactlyThePort) {
  EXPECT_EQ(parse_netstat_listeners(kNetstat, 7421), (std::vector<std::string>{"4242", "4343", "4444"}));
  EXPECT_EQ(parse_netstat_listeners(kNetstat, 742), std::vector<std::string>{"6001"});
  EXPECT_TRUE(parse_netstat_listeners(kNetstat, 135).empty());  // 0.0.0.0 listener never matches
  EXPECT_TRUE(parse_netstat_listeners("", 7421).empty());
}

// The first CSV field is compared with node.exe regardless of case. The INFO line tasklist prints
// when nothing matches, and empty output, both mean not node.
TEST(Tasklist, RecognisesNodeInCsvOutput) {
  const std::pair<const char*, bool> cases[] = {
      {"\"node.exe\",\"4242\",\"Console\",\"1\",\"45,108 K\"\r\n", true},
      {"\"NODE.EXE\",\"4242\",\"Console\",\"1\",\"45,108 K\"\r\n", true},
      {"\"python.exe\",\"4242\",\"Console\",\"1\",\"12,000 K\"\r\n", false},
      {"INFO: No tasks are running which match the specified criteria.\r\n", false},
      {"", false},
  };
  for (const auto& [out, node] : cases) {
    SCOPED_TRACE(out);
    EXPECT_EQ(tasklist_shows_node(out), node);
  }
}

// Each netstat match gets its own tasklist check. Only if that check shows node is the process
// ended with taskkill /F, before the next pid is checked. 4343, whose tasklist cannot start, and
// 4444, with no matching task, are left alone.
TEST(WindowsTools, RunsTheToolsWithTheirExactArgumentsAndEndsOnlyNode) {
  struct Tools final : ToolRunner {
    std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) override {
      std::vector<std::string> call{program};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(call);
      if (program == "netstat") return std::string(kNetstat);
      // args[1] is the filter argument, PID eq followed by the pid.
      if (program == "tasklist" && args[1] == "PID eq 4343") return std::nullopt;  // could not start
      if (program == "tasklist" && args[1] == "PID eq 4444")
        return std::string("INFO: No tasks are running which match the specified criteria.");
      if (program == "tasklist") return std::string("\"node.exe\",\"4242\",\"Console\",\"1\",\"45,108 K\"");
      // Any other program, here only taskkill, gets empty output.
      return std::string();
    }
    std::vector<std::vector<std::string>> calls;
  } tools;
  auto table = make_windows_tool_listener_table(tools);
  stop_stale_host(7421, *table);
  const auto& calls = tools.calls;
  const std::vector<std::vector<std::string>> want = {
      {"netstat", "-ano", "-p", "TCP"},
      {"tasklist", "/FI", "PID eq 4242", "/FO", "CSV", "/NH"},
      {"taskkill", "/PID", "4242", "/F"},
      {"tasklist", "/FI", "PID eq 4343", "/FO", "CSV", "/NH"},
      {"tasklist", "/FI", "PID eq 4444", "/FO", "CSV", "/NH"},
  };
  EXPECT_EQ(calls, want);
}

// When netstat cannot start there is no pid to check, so the single netstat call is the only tool
// run.
TEST(WindowsTools, NothingIsEndedWhenNetstatCannotStart) {
  struct NoTools final : ToolRunner {
    std::optional<std::string> run(const std::string&, const std::vector<std::string>&) override {
      ++calls;
      return std::nullopt;
    }
    int calls = 0;
  } tools;
  auto table = make_windows_tool_listener_table(tools);
  stop_stale_host(7421, *table);
  EXPECT_EQ(tools.calls, 1);
}

}  // namespace
}  // namespace lark::localhost
