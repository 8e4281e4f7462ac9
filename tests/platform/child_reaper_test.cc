// The reaper collects the programs the shell starts and does not wait for,
// so none stays behind as a zombie, and stops its worker when it goes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"

namespace lark::platform {
namespace {

using namespace std::chrono_literals;

bool proc_entry_exists(int pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(ChildReaper, CollectsEndedProgramsAndKeepsRunningOnes) {
  auto launcher = make_process_launcher();
  auto quick = launcher->launch({.program = "true"});
  auto slow = launcher->launch({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(quick && slow);
  const int quick_pid = quick.value()->pid();
  ChildProcess* slow_child = slow.value().get();
  const int slow_pid = slow_child->pid();
  {
    ChildReaper reaper;
    reaper.adopt(std::move(quick).value());
    reaper.adopt(std::move(slow).value());
    EXPECT_TRUE(eventually([&] { return reaper.pending() == 1; }));
    // Collected: not even a zombie entry is left.
    EXPECT_FALSE(proc_entry_exists(quick_pid));
    EXPECT_TRUE(proc_entry_exists(slow_pid));
    // Ended from outside, the remaining one is collected too.
    ASSERT_TRUE(slow_child->terminate());
    EXPECT_TRUE(eventually([&] { return reaper.pending() == 0; }));
  }
  EXPECT_FALSE(proc_entry_exists(slow_pid));
}

}  // namespace
}  // namespace lark::platform
