// The local host's start on Windows: the home under %APPDATA%, the disk as the
// supervisor uses it, and the whole start procedure with a stand-in host
// (fake_host.exe, copied in as node.exe) under wine.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/fakes.h"
#include "fakes/temp_dir.h"
#include "localhost/host_files.h"
#include "localhost/supervisor.h"
#include "localhost/port_hygiene.h"
#include "localhost/real_seams.h"
#include "platform/key_store.h"
#include "platform/loadable.h"
#include "platform/win32_forms.h"

namespace lark::localhost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lark::testing::FakeEnv;

TEST(WindowsHostHome, AppDataUnlessOverriddenAndTheHostsOwnRuleWithoutIt) {
  const std::string bad_utf8 = "C:\\\xff\xfe";
  const struct {
    const char* name;
    FakeEnv env;
    std::string home, legacy;
  } cases[] = {
      {"app data", {{"APPDATA", "C:\\Users\\ann\\AppData\\Roaming"}},
       "C:\\Users\\ann\\AppData\\Roaming\\Lark\\windows-host", "C:\\Users\\ann\\AppData\\Roaming\\Vale\\windows-host"},
      {"a name outside the ANSI code page", {{"APPDATA", "C:\\Users\\\xE5\xBC\xA0\\AppData"}},
       "C:\\Users\\\xE5\xBC\xA0\\AppData\\Lark\\windows-host", "C:\\Users\\\xE5\xBC\xA0\\AppData\\Vale\\windows-host"},
      {"the override wins, the former home still follows APPDATA",
       {{"LARK_HOST_DIR", "D:\\h\xC3\xB4te"}, {"VALE_HOST_DIR", "D:\\vale"}, {"APPDATA", "C:\\A"}}, "D:\\h\xC3\xB4te",
       "C:\\A\\Vale\\windows-host"},
      {"the former override next", {{"VALE_HOST_DIR", "D:\\vale"}, {"APPDATA", "C:\\A"}}, "D:\\vale",
       "C:\\A\\Vale\\windows-host"},
      {"no APPDATA: relative, as the host resolves it", {}, "Lark\\windows-host", "Vale\\windows-host"},
      {"APPDATA not UTF-8 counts as empty", {{"APPDATA", bad_utf8}}, "Lark\\windows-host", "Vale\\windows-host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto home = host_home_dir(c.env);
    auto legacy = legacy_host_dir(c.env);
    ASSERT_TRUE(home && legacy);
    EXPECT_EQ(path_utf8(*home), c.home);
    EXPECT_EQ(path_utf8(*legacy), c.legacy);
  }
}

class WindowsDisk : public ::testing::Test {
 protected:
  lark::testing::TempDir temp_{"disk"};
  fs::path dir_ = temp_.path();
  std::unique_ptr<FileSystem> disk_ = make_disk_file_system();
};

TEST_F(WindowsDisk, ReplaceFileWritesBesideAndRenamesOver) {
  const fs::path file = dir_ / path_from_utf8("config \xC3\xA9t\xC3\xA9.json");
  ASSERT_TRUE(disk_->replace_file(file, "{\"port\": 1}").ok());
  const auto first = disk_->stamp(file);
  ASSERT_TRUE(disk_->replace_file(file, std::string(100000, 'x')).ok());
  EXPECT_EQ(disk_->read_file(file, 1 << 20), std::string(100000, 'x'));
  EXPECT_NE(disk_->stamp(file), first);
  // Nothing left beside it.
  auto entries = disk_->list_directory(dir_);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries.value().size(), 1u);
  EXPECT_EQ(entries.value()[0].name, "config \xC3\xA9t\xC3\xA9.json");

  // Into a folder that does not exist: the system's words, and no file.
  auto failed = disk_->replace_file(dir_ / "missing" / "config.json", "{}");
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error().empty());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(WindowsDisk, ReadsOnlyRegularFilesWithinTheLimit) {
  std::ofstream(dir_ / "token", std::ios::binary) << "abc\r\n";
  fs::create_directories(dir_ / "folder" / "inner");
  EXPECT_EQ(disk_->read_file(dir_ / "token", 5), "abc\r\n");
  EXPECT_EQ(disk_->read_file(dir_ / "token", 4), std::nullopt);
  EXPECT_EQ(disk_->read_file(dir_ / "folder", 100), std::nullopt);
  EXPECT_EQ(disk_->read_file(dir_ / "absent", 100), std::nullopt);
  EXPECT_EQ(disk_->read_file("NUL", 100), std::nullopt);  // a device, not a file
  EXPECT_TRUE(disk_->exists(dir_ / "folder"));
  EXPECT_FALSE(disk_->exists(dir_ / "absent"));
  EXPECT_EQ(disk_->stamp(dir_ / "absent"), std::nullopt);

  // The migration's copy: folders recursively, files replaced.
  std::ofstream(dir_ / "folder" / "inner" / "state.json") << "{}";
  std::ofstream(dir_ / "folder" / "a") << "new";
  fs::create_directories(dir_ / "copy");
  std::ofstream(dir_ / "copy" / "a") << "old";
  ASSERT_TRUE(copy_dir_recursive(*disk_, dir_ / "folder", dir_ / "copy").ok());
  EXPECT_EQ(disk_->read_file(dir_ / "copy" / "a", 100), "new");
  EXPECT_EQ(disk_->read_file(dir_ / "copy" / "inner" / "state.json", 100), "{}");
  EXPECT_FALSE(disk_->copy_file("NUL", dir_ / "copy" / "device").ok());
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

template <typename F>
bool eventually(F cond, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

void set_variable(const char* name, const std::optional<std::string>& value) {
  const std::u16string n = platform::win32::to_utf16(name);
  const std::u16string v = value ? platform::win32::to_utf16(*value) : std::u16string();
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(n.c_str()),
                          value ? reinterpret_cast<const wchar_t*>(v.c_str()) : nullptr);
}

// An application folder holding node.exe (the stand-in host) and the host
// script, a home with config.json naming a free port, and LARK_HOST_DIR
// pointing there, as the real host would be found.
class LiveWindowsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(root_ / "app" / "host" / "src");
    std::ofstream(root_ / "app" / "host" / "src" / "index.js") << "// the host";
    fs::copy_file(platform::executable_dir() / "fake_host.exe", root_ / "app" / "node.exe");
    port_ = free_port();
    std::ofstream(home_ / "config.json") << "{\"port\": " << port_ << "}";
    set_variable("LARK_HOST_DIR", path_utf8(home_));
    auto key = store_->read(key_entry_);
    had_key_ = key.ok() && key.value();
  }
  void TearDown() override {
    supervisor_.stop(true);
    set_variable("LARK_HOST_DIR", std::nullopt);
    // The prefix's entry as it was, for the key store's own test.
    if (!had_key_) (void)store_->erase(key_entry_);
    // The ended host's files may take a moment to be released (the folder's
    // own removal ignores a failure).
    eventually([&] {
      std::error_code ec;
      fs::remove_all(root_, ec);
      return !ec;
    }, 3s);
  }

  static std::uint16_t free_port() {
    // A port from the probe's own view: the first one after a random start that nothing takes.
    std::uint16_t candidate = static_cast<std::uint16_t>(20000 + GetCurrentProcessId() % 20000);
    while (tcp_port_in_use(candidate)) ++candidate;
    return candidate;
  }

  lark::testing::TempDir temp_{"host"};
  const fs::path root_ = temp_.path();
  fs::path home_;
  std::uint16_t port_ = 0;
  std::unique_ptr<platform::KeyStore> store_ = platform::make_key_store();
  const platform::KeyStoreEntry key_entry_ = platform::key_store_entry("host:secret-key");
  bool had_key_ = false;
  Supervisor supervisor_{root_ / "app" / "lark.exe"};
};

TEST_F(LiveWindowsHost, StartsTheHostHiddenWithItsKeyReusesItAndEndsIt) {
  // The supervisor as the start_local_host command runs it: real seams, the
  // prefix's own Credential Manager.
  Supervisor& supervisor = supervisor_;
  auto info = supervisor.ensure();
  ASSERT_TRUE(info.ok()) << info.error();
  ASSERT_TRUE(supervisor.started());
  const int pid = supervisor.started()->pid();
  EXPECT_EQ(info.value().base_url, "http://127.0.0.1:" + std::to_string(port_) + "/");
  EXPECT_EQ(info.value().admin_token, "token-" + std::to_string(pid));

  const std::string seen = slurp(home_ / ("seen-" + std::to_string(pid) + ".txt"));
  auto key = store_->read(key_entry_);
  ASSERT_TRUE(key.ok() && key.value()) << seen;
  EXPECT_NE(seen.find("secret=" + key.value()->str() + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("console_window=no\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("arg=" + path_utf8(root_ / "app" / "host" / "src" / "index.js") + "\n"), std::string::npos)
      << seen;

  // Found listening: reused, the record unchanged.
  auto again = supervisor.ensure();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value().admin_token, info.value().admin_token);
  EXPECT_EQ(supervisor.started()->pid(), pid);

  supervisor.stop(true);
  EXPECT_FALSE(supervisor.started());
  EXPECT_TRUE(eventually([&] { return !tcp_port_in_use(port_); }));
}

TEST_F(LiveWindowsHost, WithoutANodeProgramTheStartFailsAtOnce) {
  fs::remove(root_ / "app" / "node.exe");
  const auto path = platform::make_process_environment()->get("PATH");
  set_variable("PATH", path_utf8(root_));  // no node here either
  auto info = supervisor_.ensure();
  set_variable("PATH", path);
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(info.error().starts_with("Couldn't start Lark on this computer (")) << info.error();
  EXPECT_TRUE(info.error().ends_with("). Try reinstalling Lark, or connect to an existing host below.")) << info.error();
  EXPECT_FALSE(supervisor_.started());
}

}  // namespace
}  // namespace lark::localhost
