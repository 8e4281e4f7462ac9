// One instance per session: a later launch (this test program started again)
// hands its arguments and directory to the running one and ends with 0;
// messages from other programs that are not a hand-over change nothing.
// Creates a message-only window: wine needs a display for it
// (scripts/with-desktop.sh gives one).

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/launch_handover.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/win32_forms.h"

namespace lark::platform {
namespace {

std::string identifier(DWORD pid) { return "io.fernwick.test-" + std::to_string(pid); }

const bool kLaterLaunchRan = [] {
  const char* parent = std::getenv("LARK_TEST_SECOND_OF");
  if (!parent) return false;
  auto app = make_application(identifier(static_cast<DWORD>(std::atoll(parent))));
  ExitProcess(static_cast<UINT>(app->run({"C:\\Lark\\lark.exe", "lark://pair?payload=abc"}, {})));
}();

std::string self_path() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return win32::to_utf8(std::u16string(reinterpret_cast<char16_t*>(buf), n));
}

// Ends the loop with `code` if the test has not ended it within a minute.
class Watchdog {
 public:
  explicit Watchdog(Application& app) : thread_([this, &app] {
    for (int i = 0; i < 600 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done_) post_main([&app] { app.quit(99); });
  }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(SingleInstance, LaterLaunchHandsOverItsArgumentsAndEndsWithZero) {
  const std::string id = identifier(GetCurrentProcessId());
  auto app = make_application(id);
  std::vector<LaunchRequest> handed;
  std::vector<LRESULT> foreign_answers;
  std::unique_ptr<ChildProcess> later;
  std::optional<int> later_exit;
  AppHandlers h;
  h.startup = [&](const LaunchRequest& own) -> Result<void> {
    EXPECT_EQ(own.args, (std::vector<std::string>{"C:\\Lark\\first.exe"}));
    const std::u16string cls = win32::to_utf16(id + ".instance");
    HWND me = FindWindowExW(HWND_MESSAGE, nullptr, reinterpret_cast<const wchar_t*>(cls.c_str()), nullptr);
    EXPECT_NE(me, nullptr);
    // What another program could send: garbage with our tag, and a real
    // block under another tag.
    char garbage[] = "hello";
    COPYDATASTRUCT bad{0x4C524B31, 5, garbage};
    std::string block = encode_launch_request({{"x.exe", "lark://evil"}, "C:\\"}).value();
    COPYDATASTRUCT untagged{7, static_cast<DWORD>(block.size()), block.data()};
    for (auto* d : {&bad, &untagged}) foreign_answers.push_back(SendMessageW(me, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(d)));

    LaunchSpec launch_spec;
    launch_spec.program = self_path();
    launch_spec.env_set = {{"LARK_TEST_SECOND_OF", std::to_string(GetCurrentProcessId())}};
    launch_spec.working_dir = "C:\\";
    auto launched = make_process_launcher()->launch(launch_spec);
    if (!launched) return fail(launched.error());
    later = std::move(launched.value());
    return {};
  };
  h.second_launch = [&](const LaunchRequest& req) {
    handed.push_back(req);
    app->quit(0);
  };
  int code = 0;
  {
    Watchdog watchdog(*app);
    code = app->run({"C:\\Lark\\first.exe"}, h);
  }
  EXPECT_EQ(code, 0) << "99: no hand-over arrived within a minute";
  EXPECT_EQ(foreign_answers, (std::vector<LRESULT>{FALSE, FALSE}));
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].args, (std::vector<std::string>{"C:\\Lark\\lark.exe", "lark://pair?payload=abc"}));
  EXPECT_EQ(handed[0].cwd, "C:\\");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->wait_for(std::chrono::seconds(30)), 0);
}

TEST(SingleInstance, FailedStartupEndsWithOneAfterSayingWhy) {
  auto app = make_application(identifier(GetCurrentProcessId()) + "-failing");
  std::string said;
  AppHandlers h;
  h.startup = [](const LaunchRequest&) -> Result<void> { return fail("error while building Lark: no tray"); };
  h.fatal = [&](const std::string& m) { said = m; };
  h.exit = [] { ADD_FAILURE() << "the exit step runs only after the loop"; };
  EXPECT_EQ(app->run({"lark.exe"}, h), 1);
  EXPECT_EQ(said, "error while building Lark: no tray");
}

}  // namespace
}  // namespace lark::platform
