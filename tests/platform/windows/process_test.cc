// Real processes and sockets under Windows (wine): the launcher with its
// hidden console, null handles, environment and argument quoting; ending and
// waiting; capturing a tool's output; taskkill; the loopback port probe.
//
// The child programs are this test program itself: started with
// LARK_TEST_CHILD set, it does that one job before any test runs and exits.

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "localhost/port_hygiene.h"
#include "platform/installer.h"
#include "platform/loadable.h"
#include "platform/process.h"
#include "platform/tcp_probe.h"
#include "platform/win32_forms.h"

namespace lark::platform {
namespace {

// Reads this program's own full path and converts it from UTF-16 to UTF-8. n is the count of
// characters written without the terminator, so the string holds just the path. Each child below
// is started from this path, so every child is this same test binary.
std::string self_path() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return win32::to_utf8(std::u16string(reinterpret_cast<char16_t*>(buf), n));
}

// An unset variable and one set to the empty string both come back as "", so the result can go
// straight into streams and string building without a null check.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Splits the process's own command line with the system's parsing rules, which the launcher's
// quoting has to survive, and writes one "arg=" line per argument. Index 0 is the program name and
// is skipped, so only the given arguments are listed. The array comes back as one block, freed
// with LocalFree.
void report_arguments(std::ostream& out) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    out << "arg=" << win32::to_utf8(reinterpret_cast<const char16_t*>(argv[i])) << "\n";
  }
  LocalFree(argv);
}

// The child's report: one line per fact, read back by the parent.
void report_and_exit() {
  // The parent names the report file through LARK_TEST_REPORT. The lines written below must appear
  // in the same order as the expected list in the first Launcher test.
  std::ofstream out(env_or_empty("LARK_TEST_REPORT"), std::ios::binary);
  report_arguments(out);
  // The value is echoed as it arrived, so the parent can check that characters such as '+', '/'
  // and '=' pass through the environment unchanged.
  out << "secret=" << env_or_empty("LARK_SECRET_KEY") << "\n";
  // The parent sets this name in upper case but asks for its removal in lower case, so "absent"
  // shows that removal matched the name without regard to letter case.
  out << "removed=" << (std::getenv("LARK_TEST_REMOVE_ME") ? "present" : "absent") << "\n";
  // The null device: reading gives the end at once, writing takes everything.
  char byte;
  // n starts at 1 so that only a read that really reports zero bytes counts as "empty". A read
  // that fails leaves read_ok false and reports "other".
  DWORD n = 1;
  BOOL read_ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr);
  out << "stdin=" << (read_ok && n == 0 ? "empty" : "other") << "\n";
  DWORD written = 0;
  BOOL write_ok = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "x", 1, &written, nullptr);
  out << "stdout=" << (write_ok && written == 1 ? "writable" : "other") << "\n";
  // The launcher is expected to start the child without a console window of its own, which the
  // parent checks as "no".
  out << "console_window=" << (GetConsoleWindow() ? "yes" : "no") << "\n";
  out.close();
  // 7 differs from 0 and from the 1 that terminate gives, so a wait returning 7 shows that the
  // child reached the end of its report. ExitProcess ends the process here, before any test in
  // this binary runs.
  ExitProcess(7);
}

// This namespace-scope initializer runs before main, and so before any test. When LARK_TEST_CHILD
// names a mode, each branch does its job and ends the process. With no mode set it returns false
// and the binary runs its tests as usual.
const bool kChildRan = [] {
  const std::string mode = env_or_empty("LARK_TEST_CHILD");
  if (mode == "report") report_and_exit();
  // Only the arguments: standard input may be a console here, which a read
  // would wait on.
  if (mode == "arguments") {
    std::ofstream out(env_or_empty("LARK_TEST_REPORT"), std::ios::binary);
    report_arguments(out);
    // Only the file name is written, because the installer test compares it with the package or
    // its ".exe" copy, and the folder it runs from may differ.
    out << "program=" << std::filesystem::path(win32::to_utf16(self_path())).filename().string() << "\n";
    out.close();
    ExitProcess(0);
  }
  if (mode == "sleep") {
    // The child sleeps forever, so it ends only when something outside stops it, such as terminate
    // or taskkill.
    Sleep(INFINITE);
  }
  if (mode == "print") {
    const std::string text = env_or_empty("LARK_TEST_TEXT");
    // atoi gives 0 for a missing or non-numeric count, and then nothing is written.
    const int times = std::atoi(env_or_empty("LARK_TEST_TIMES").c_str());
    DWORD w = 0;
    // With the parent's values, 16 bytes written 8192 times makes 131072 bytes on standard output.
    for (int i = 0; i < times; ++i) WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), text.size(), &w, nullptr);
    ExitProcess(0);
  }
  return false;
}();

// Builds a launch of this binary with LARK_TEST_CHILD set to mode, which kChildRan acts on in the
// child. Callers append their own variables to env_set and set args themselves.
LaunchSpec child(const std::string& mode) {
  LaunchSpec launch_spec;
  launch_spec.program = self_path();
  launch_spec.env_set = {{"LARK_TEST_CHILD", mode}};
  return launch_spec;
}

// The file is read in binary mode, so a '\r' before '\n' would stay in the line and fail the
// comparison. A missing file gives an empty vector, which the installer test's polling treats as
// not written yet.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(Launcher, HiddenChildGetsNullHandlesItsEnvironmentAndEveryArgumentAsGiven) {
  // The process id in the name keeps the reports of runs sharing a folder apart.
  const std::string report = "lark-child-report-" + std::to_string(GetCurrentProcessId()) + ".txt";
  // Removal is by name in any letter case, as Windows compares names.
  SetEnvironmentVariableW(L"LARK_TEST_REMOVE_ME", L"1");
  auto launch_spec = child("report");
  launch_spec.env_set.push_back({"LARK_TEST_REPORT", report});
  launch_spec.env_set.push_back({"LARK_SECRET_KEY", "c2VjcmV0+/="});
  launch_spec.env_remove = {"lark_test_remove_me"};
  // The arguments cover the quoting cases: a space, an empty argument, an embedded quote, trailing
  // backslashes, a backslash before a space, and plain words. Each is expected back exactly as
  // given.
  launch_spec.args = {"plain", "with space", "", "q\"uote", "back\\slash\\", "trail\\ space\\", "PID eq 42"};
  auto launched = make_process_launcher()->launch(launch_spec);
  // The variable is cleared before the assert can return early, so a failed launch does not leave
  // it set in this process.
  SetEnvironmentVariableW(L"LARK_TEST_REMOVE_ME", nullptr);
  ASSERT_TRUE(launched) << launched.error();
  // wait_for returns the child's exit code, and 7 comes only from report_and_exit.
  EXPECT_EQ(launched.value()->wait_for(std::chrono::seconds(30)), 7);
  std::vector<std::string> expected;
  for (const auto& a : launch_spec.args) expected.push_back("arg=" + a);
  // These fixed lines follow the argument lines in the order report_and_exit writes them.
  for (const char* l : {"secret=c2VjcmV0+/=", "removed=absent", "stdin=empty", "stdout=writable", "console_window=no"}) {
    expected.emplace_back(l);
  }
  EXPECT_EQ(read_lines(report), expected);
  DeleteFileA(report.c_str());
}

TEST(Launcher, TerminatesAndWaits) {
  auto launched = make_process_launcher()->launch(child("sleep"));
  ASSERT_TRUE(launched) << launched.error();
  auto& p = *launched.value();
  EXPECT_GT(p.pid(), 0);
  EXPECT_TRUE(p.running());
  // The 50 ms wait on the sleeping child runs out and gives an empty result instead of an exit
  // code.
  EXPECT_FALSE(p.wait_for(std::chrono::milliseconds(50)));
  ASSERT_TRUE(p.terminate());
  // The terminated child's exit code is 1.
  EXPECT_EQ(p.wait_for(std::chrono::seconds(30)), 1);
  EXPECT_FALSE(p.running());
  EXPECT_FALSE(p.terminate()) << "an ended process is not ended twice";
}

TEST(Launcher, MissingProgramFailsWithTheSystemsText) {
  LaunchSpec launch_spec;
  launch_spec.program = "C:\\lark-no-such-dir\\no-such-program.exe";
  auto r = make_process_launcher()->launch(launch_spec);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // A bare name that a search cannot find must fail too, both in the launcher and in
  // run_for_output.
  launch_spec.program = "lark-no-such-program";
  EXPECT_FALSE(make_process_launcher()->launch(launch_spec));
  EXPECT_FALSE(run_for_output(launch_spec));
}

TEST(RunForOutput, CapturesAllOfItThroughThePipe) {
  auto launch_spec = child("print");
  launch_spec.env_set.push_back({"LARK_TEST_TEXT", "0123456789abcdef"});
  launch_spec.env_set.push_back({"LARK_TEST_TIMES", "8192"});  // more than a pipe holds at once
  auto out = run_for_output(launch_spec);
  ASSERT_TRUE(out);
  // 16 characters times 8192 writes is 131072 bytes. The exact count shows that every write
  // arrived, even though the output is more than the pipe holds at once.
  ASSERT_EQ(out->size(), 16u * 8192u);
  EXPECT_EQ(out->substr(0, 16), "0123456789abcdef");
}

TEST(SystemTools, TaskkillEndsAProcessByItsNumber) {
  auto launched = make_process_launcher()->launch(child("sleep"));
  ASSERT_TRUE(launched) << launched.error();
  auto tools = localhost::make_system_tool_runner();
  // /F forces the end. /PID takes the process number as the following, separate argument.
  EXPECT_TRUE(tools->run("taskkill", {"/PID", std::to_string(launched.value()->pid()), "/F"}));
  // A value here means the child ended. Its exit code is not checked.
  EXPECT_TRUE(launched.value()->wait_for(std::chrono::seconds(30)).has_value());
}

TEST(Installer, StartsAnExecutablePackageInPassiveModeAndRefusesOthers) {
  const std::string pid = std::to_string(GetCurrentProcessId());
  // The updater names its downloads without an extension: the system starts
  // a file by its extension, so that one is started as a copy named ".exe".
  const struct {
    // package is the file handed to install_release. started is the file name the running
    // installer reports as its own program.
    std::string package;
    std::string started;
  } cases[] = {
      {"lark-setup-" + pid + ".exe", "lark-setup-" + pid + ".exe"},
      {"package-" + pid, "package-" + pid + ".exe"},
  };
  for (const auto& c : cases) {
    // Absolute: the "open" action may start the installer in another folder.
    const std::string report = std::filesystem::absolute("lark-setup-report-" + pid + ".txt").string();
    // The package is a copy of this binary, so when started it runs the "arguments" mode that the
    // environment set next selects.
    ASSERT_TRUE(CopyFileA(self_path().c_str(), c.package.c_str(), FALSE));
    // The "open" action passes this environment on to the installer.
    SetEnvironmentVariableA("LARK_TEST_CHILD", "arguments");
    SetEnvironmentVariableA("LARK_TEST_REPORT", report.c_str());
    auto r = install_release(InstallerKind::kWindowsExecutable, std::filesystem::absolute(c.package), self_path(), true);
    SetEnvironmentVariableA("LARK_TEST_CHILD", nullptr);
    SetEnvironmentVariableA("LARK_TEST_REPORT", nullptr);
    ASSERT_TRUE(r) << c.package << ": " << r.error();
    std::vector<std::string> lines;
    // The installer runs on its own, so the report is polled every 100 ms, up to 300 times (about
    // 30 seconds), until its three lines are there.
    for (int i = 0; i < 300 && (lines = read_lines(report)).size() < 3; ++i) Sleep(100);
    ASSERT_EQ(lines.size(), 3u) << c.package;
    // The expected order is /P, then /UPDATE, then the program line written after the arguments.
    EXPECT_EQ(lines[0], "arg=/P") << c.package;
    EXPECT_EQ(lines[1], "arg=/UPDATE") << c.package;
    EXPECT_EQ(lines[2], "program=" + c.started) << c.package;
    EXPECT_TRUE(std::filesystem::exists(c.package)) << "the package itself stays where it is";
    Sleep(500);  // the installer's last writes and exit
    DeleteFileA(report.c_str());
    DeleteFileA(c.package.c_str());
    // In the ".exe" case this removes the copy. In the other case started equals package, which
    // was already deleted on the line before.
    DeleteFileA(c.started.c_str());
  }

  // A Linux bundle kind is refused with a fixed sentence.
  auto bundle = install_release(InstallerKind::kLinuxBundle, "x.tar.gz", self_path(), false);
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error(), "This update package is not a Windows installer.");
  auto missing = install_release(InstallerKind::kWindowsExecutable, std::filesystem::absolute("package-gone-" + pid),
                                 self_path(), false);
  ASSERT_FALSE(missing);
  // Error code 2 is the system's file-not-found code, because this package path was never created.
  EXPECT_EQ(missing.error(), "Couldn't prepare the installer: Windows error code 2.");
}

TEST(Loadable, ExecutableDirIsThisProgramsFolder) {
  // Both sides are filesystem paths built from UTF-16, so the comparison does not depend on the
  // narrow code page.
  EXPECT_EQ(executable_dir(), std::filesystem::path(win32::to_utf16(self_path())).parent_path());
}

// ---- The port probe ---------------------------------------------------------

struct Winsock {
  // Starts Winsock 2.2 for the scope of one test. The destructor pairs it with WSACleanup.
  Winsock() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
  ~Winsock() { WSACleanup(); }
};

struct Listener {
  SOCKET s = INVALID_SOCKET;
  std::uint16_t port = 0;
  explicit Listener(int backlog) {
    s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, backlog);
    int len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // ntohs turns the port from network byte order into the host number that loopback_port_accepts
    // takes.
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

TEST(PortProbe, OpenRefusedAndTimingOut) {
  Winsock ws;
  Listener open(16);
  EXPECT_TRUE(loopback_port_accepts(open.port, std::chrono::milliseconds(250)));

  std::uint16_t closed = 0;
  {
    Listener gone(1);
    closed = gone.port;
  }
  // Once gone is destroyed nothing listens on its port, so the connect is refused and the probe
  // answers false.
  EXPECT_FALSE(loopback_port_accepts(closed, std::chrono::milliseconds(250)));

  // A listener whose one backlog slot is taken leaves the next connect hanging.
  Listener full(0);
  SOCKET taker = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(full.port);
  // This first connect completes into the backlog, so the probe's own connect gets no answer and
  // has to give up at its 250 ms limit.
  ASSERT_EQ(::connect(taker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_FALSE(loopback_port_accepts(full.port, std::chrono::milliseconds(250)));
  closesocket(taker);
}

}  // namespace
}  // namespace lark::platform
