// The clean-up rule on Linux: a captured /proc/net/tcp and a fixture /proc tree.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "fakes.h"
#include "localhost/port_hygiene.h"

namespace lark::localhost {
namespace {

/// Records the process numbers the table would end.
struct RecordingEnder final : ProcessEnder {
  void end(int pid) override { ended.push_back(pid); }
  std::vector<int> ended;
};

// Rows of a captured /proc/net/tcp (little-endian): 127.0.0.1:7421 listening
// (inode 111), 0.0.0.0:7421 listening (222), 127.0.0.1:7421 connected (333),
// 127.0.0.1:7422 listening (444), 127.0.0.2:7421 listening (555).
constexpr const char* kProcNetTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1CFD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0 100 0 0 10 0\n"
    "   1: 00000000:1CFD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 222 1 0 100 0 0 10 0\n"
    "   2: 0100007F:1CFD 0100007F:C3CA 01 00000000:00000000 00:00000000 00000000  1000        0 333 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:1CFE 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 444 1 0 100 0 0 10 0\n"
    "   4: 0200007F:1CFD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 555 1 0 100 0 0 10 0\n";

TEST(ProcNetTcp, MatchesOnlyLoopbackListenersAtExactlyThePort) {
  EXPECT_EQ(parse_proc_net_tcp(kProcNetTcp, 7421), std::vector<std::string>{"111"});
  EXPECT_EQ(parse_proc_net_tcp(kProcNetTcp, 7422), std::vector<std::string>{"444"});
  EXPECT_TRUE(parse_proc_net_tcp(kProcNetTcp, 7423).empty());
  EXPECT_TRUE(parse_proc_net_tcp("", 7421).empty());
}

// A small /proc tree: which process holds which socket, and what program it is.
class ProcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lark-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "net");
    std::ofstream(root_ / "net" / "tcp") << kProcNetTcp;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void process(const std::string& pid, std::vector<std::string> sockets, const char* exe, const char* comm) {
    auto dir = root_ / pid;
    std::filesystem::create_directories(dir / "fd");
    int n = 0;
    std::filesystem::create_symlink("/dev/null", dir / "fd" / std::to_string(n++));
    for (const auto& s : sockets) std::filesystem::create_symlink("socket:[" + s + "]", dir / "fd" / std::to_string(n++));
    if (exe) std::filesystem::create_symlink(exe, dir / "exe");
    std::ofstream(dir / "comm") << comm << "\n";
  }
  std::filesystem::path root_;
};

TEST_F(ProcFixture, EndsOnlyANodeProcessHoldingTheLoopbackListener) {
  process("100", {"111"}, "/usr/bin/node", "lark-host");  // the stale host (renamed itself)
  process("200", {"222"}, "/usr/bin/node", "node");       // node on 0.0.0.0
  process("300", {"444"}, "/usr/bin/node", "node");       // node on another port
  process("400", {"333"}, "/usr/bin/node", "node");       // a client connected to the port
  process("500", {"111"}, "/usr/bin/python3.11", "node"); // shares the listener, not node
  process("600", {"111"}, nullptr, "node");               // program unreadable: the kernel's name decides
  process("700", {"111"}, "/opt/node/bin/node (deleted)", "x");
  std::filesystem::create_directories(root_ / "self");    // not a process number
  RecordingEnder ender;
  std::vector<int>& ended = ender.ended;
  auto table = make_proc_listener_table(root_, &ender);
  stop_stale_host(7421, *table);
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<int>{100, 600, 700}));
}

TEST_F(ProcFixture, NothingHappensWithoutAReadableTable) {
  std::filesystem::remove(root_ / "net" / "tcp");
  process("100", {"111"}, "/usr/bin/node", "node");
  RecordingEnder ender;
  std::vector<int>& ended = ender.ended;
  auto table = make_proc_listener_table(root_, &ender);
  stop_stale_host(7421, *table);
  EXPECT_TRUE(ended.empty());
}

}  // namespace
}  // namespace lark::localhost
