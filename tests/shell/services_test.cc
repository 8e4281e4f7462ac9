// The shell's services own every thread they start: once they are gone, the
// process runs the threads it ran before (GLib's own, named gmain, gdbus and
// pool-*, are not ours and may stay).

#include "shell/services.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace lark::shell {
namespace {

// Threads named as the process is: the ones std::thread starts.
int own_threads() {
  std::ifstream self("/proc/self/comm");
  std::string name;
  std::getline(self, name);
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string t;
    std::getline(comm, t);
    if (t == name) ++count;
  }
  return count;
}

struct Replies {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<BridgeReply> got;
  ReplyFn fn() {
    return [this](BridgeReply r) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(r));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return got.size() >= n; });
  }
};

TEST(Services, JoinEveryThreadTheyStarted) {
  const int before = own_threads();
  Replies replies;
  {
    Services services("/nonexistent/lark", [](const std::string&, const Json&) {}, [] {});
    BridgeRouter router;
    services.register_into(router);
    services.start_background();
    EXPECT_GT(own_threads(), before);
    // One request for each kind of worker: a background command and a fetch.
    router.route("update_check", Json::object(), replies.fn());
    router.route("http:fetch", {{"url", "http://127.0.0.1:1/"}}, replies.fn());
    ASSERT_TRUE(replies.wait_for(2));
  }
  EXPECT_EQ(own_threads(), before);
  for (const auto& r : replies.got) EXPECT_FALSE(r.ok) << r.body;
}

}  // namespace
}  // namespace lark::shell
