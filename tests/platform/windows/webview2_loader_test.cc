// Finding the WebView2 runtime against the wine prefix's real registry and
// file system: each case writes its own EdgeUpdate entries (per user, per
// machine in the 32-bit or the 64-bit view) under a key of its own, and
// runtime folders under a temp folder of its own.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/webview2_callback.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/webview2_test_support.h"

namespace lark::platform::wv2 {
namespace {

namespace fs = std::filesystem;
using standin::pump_until;
using standin::standin_export;
using standin::standin_folder;

// Each channel's id names a subkey under ClientState, where add() writes that channel's EBWebView
// value.
constexpr const wchar_t* kStable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kBeta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const wchar_t* kCanary = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

// user writes under HKEY_CURRENT_USER with no view flag; the machine kinds write under
// HKEY_LOCAL_MACHINE through the 32-bit or the 64-bit registry view.
enum class Where { user, machine32, machine64 };

struct Entry {
  Where where;
  const wchar_t* channel;
  const wchar_t* version;  // the versioned folder's name
  bool has_dll = true;     // false: an uninstall left the key behind
};

// One lookup: the entries written before it and what find_runtime should report; found_in and
// version are compared only when found_in holds a value.
struct Case {
  const char* name;
  std::vector<Entry> entries;
  std::optional<std::string> found_in;  // nothing: no runtime
  const wchar_t* version = L"";
};

class RuntimeLookup : public ::testing::Test {
 protected:
  // Key and folder names carry the process id and the test name, so concurrent test processes and
  // separate tests never share entries. search_ is reset because the table-driven tests call SetUp
  // again for each case, and a fixed_folder or program_folder left from the case before would
  // change the lookup.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Widens the test name one char at a time, which keeps ASCII names as they are.
    key_ = L"Software\\LarkTests\\EdgeUpdate-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::wstring(info->name(), info->name() + std::strlen(info->name()));
    root_ = fs::temp_directory_path() / ("lark-wv2-" + std::to_string(GetCurrentProcessId()) + "-" + info->name());
    // Clears a folder that an earlier run stopped part way may have left under the same name.
    fs::remove_all(root_);
    fs::create_directories(root_);
    search_ = RuntimeSearch{};
    search_.edge_update_key = key_;
  }
  // Every result is ignored, so it can run when nothing was written, as the case loops do; the
  // error_code overload keeps remove_all from throwing.
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    delete_machine_tree(KEY_WOW64_32KEY);
    delete_machine_tree(KEY_WOW64_64KEY);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  /// A runtime folder named `version`, with or without its DLL.
  fs::path runtime_folder(const std::wstring& name, bool with_dll) {
    const fs::path folder = root_ / name;
    // The layout find_runtime is checked against:
    // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll, three levels below the folder. The DLL
    // holds only the two bytes "MZ", so it exists but cannot be loaded.
    fs::create_directories(folder / "EBWebView" / "x64");
    if (with_dll) std::ofstream(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
    return folder;
  }

  void add(const Entry& e) {
    // Folders are named channel\version, so the same version under two channels gets two folders,
    // and the version string is the folder's last name.
    const fs::path folder = runtime_folder(std::wstring(e.channel) + L"\\" + e.version, e.has_dll);
    HKEY root = e.where == Where::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    REGSAM view = e.where == Where::machine32 ? KEY_WOW64_32KEY : e.where == Where::machine64 ? KEY_WOW64_64KEY : 0;
    const std::wstring subkey = key_ + L"\\ClientState\\" + e.channel;
    HKEY key = nullptr;
    // The view flag in the access mask picks which registry view the key is made in. A failed
    // ASSERT here returns from add only, not from the calling test.
    ASSERT_EQ(RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = folder.wstring();
    // REG_SZ size is in bytes and includes the terminating null: a 20-character path takes 42
    // bytes.
    ASSERT_EQ(RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // RegDeleteTreeW takes no view flag, so the parent is opened in the wanted view and the test's
  // key is deleted relative to it; a missing parent means there is nothing to delete.
  void delete_machine_tree(REGSAM view) {
    HKEY parent = nullptr;
    const std::wstring parent_path = L"Software\\LarkTests";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent_path.c_str(), 0, KEY_ALL_ACCESS | view, &parent) != ERROR_SUCCESS)
      return;
    // Strips "Software\LarkTests\" (19 characters) from key_, leaving "EdgeUpdate-<pid>-<test>";
    // this needs key_ to start with parent_path, as SetUp makes it.
    RegDeleteTreeW(parent, key_.substr(parent_path.size() + 1).c_str());
    RegCloseKey(parent);
  }

  std::wstring key_;
  fs::path root_;
  RuntimeSearch search_;
};

TEST_F(RuntimeLookup, RegistryEntriesByScopeChannelFloorAndLeftovers) {
  const Case cases[] = {
      {"nothing installed", {}, std::nullopt},
      {"per user", {{Where::user, kStable, L"120.0.2210.91"}}, "user stable", L"120.0.2210.91"},
      {"per machine, 32-bit view", {{Where::machine32, kStable, L"119.0.1.2"}}, "machine stable", L"119.0.1.2"},
      {"per machine, 64-bit view only: not where the runtime writes",
       {{Where::machine64, kStable, L"119.0.1.2"}},
       std::nullopt},
      {"per user before per machine",
       {{Where::machine32, kStable, L"119.0.1.2"}, {Where::user, kStable, L"118.0.0.1"}},
       "user stable",
       L"118.0.0.1"},
      {"a stable channel before a per-user beta",
       {{Where::user, kBeta, L"121.0.0.1"}, {Where::machine32, kStable, L"119.0.1.2"}},
       "machine stable",
       L"119.0.1.2"},
      {"canary alone is used", {{Where::user, kCanary, L"122.0.0.1"}}, "user canary", L"122.0.0.1"},
      {"an entry left behind by an uninstall is passed over",
       {{Where::user, kStable, L"120.0.0.1", false}, {Where::machine32, kStable, L"119.0.1.2"}},
       "machine stable",
       L"119.0.1.2"},
      {"only a left-behind entry", {{Where::user, kStable, L"120.0.0.1", false}}, std::nullopt},
      {"below the version floor", {{Where::user, kStable, L"85.0.564.40"}}, std::nullopt},
      {"at the version floor", {{Where::user, kStable, L"86.0.616.0"}}, "user stable", L"86.0.616.0"},
      {"a folder name that is no version", {{Where::user, kStable, L"Application"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty key and folder; gtest's own TearDown after the loop removes
    // the last case's.
    TearDown();
    SetUp();
    for (const auto& e : c.entries) add(e);
    const auto found = find_runtime(search_);
    // A mismatch here ends the whole test; the trace names the case.
    ASSERT_EQ(found.has_value(), c.found_in.has_value());
    if (!found) continue;
    EXPECT_EQ(found->via, RuntimeLocation::Via::installed);
    EXPECT_EQ(found->found_in, *c.found_in);
    EXPECT_EQ(found->version, c.version);
    EXPECT_TRUE(fs::is_regular_file(found->module));
    // x64, then EBWebView, then the runtime folder: module must sit in the layout runtime_folder
    // makes.
    EXPECT_EQ(fs::path(found->module).parent_path().parent_path().parent_path(), fs::path(found->folder));
  }
}

TEST_F(RuntimeLookup, TheFixedVersionFolderWinsOverTheRegistry) {
  add({Where::user, kStable, L"120.0.2210.91"});
  const fs::path fixed = runtime_folder(L"fixed", true);
  // The trailing backslash is added on purpose: the comparison below passes only if the returned
  // folder equals fixed without it.
  search_.fixed_folder = fixed.wstring() + L"\\";
  auto found = find_runtime(search_);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->via, RuntimeLocation::Via::fixed_folder);
  EXPECT_EQ(fs::path(found->folder), fixed);

  // A variable that names a folder without a runtime is not replaced by the
  // installed one: the person asked for that folder.
  search_.fixed_folder = runtime_folder(L"empty", false).wstring();
  EXPECT_FALSE(find_runtime(search_));
}

TEST_F(RuntimeLookup, ALoaderDllBesideTheProgramIsUsedFirst) {
  add({Where::user, kStable, L"120.0.2210.91"});
  search_.fixed_folder = runtime_folder(L"fixed", true).wstring();
  const fs::path program = root_ / "program";
  fs::create_directories(program);
  search_.program_folder = program.wstring();
  // Without the loader DLL the program folder alone does not decide the route.
  EXPECT_NE(find_runtime(search_)->via, RuntimeLocation::Via::loader_dll);

  // Only the file's presence beside the program matters here; it is never loaded.
  std::ofstream(program / "WebView2Loader.dll") << "MZ";
  auto found = find_runtime(search_);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->via, RuntimeLocation::Via::loader_dll);
  EXPECT_EQ(fs::path(found->module), program / "WebView2Loader.dll");
}

TEST_F(RuntimeLookup, ThisProgramsSearchReadsItsFolderAndTheEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\runtime\\fixed"));
  const auto search = runtime_search_for_this_program();
  // Passing nullptr deletes the variable, so later reads, including the one below, see none.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  EXPECT_EQ(search.fixed_folder, L"C:\\runtime\\fixed");
  EXPECT_TRUE(fs::is_directory(search.program_folder));
  EXPECT_EQ(search.edge_update_key, L"Software\\Microsoft\\EdgeUpdate");
  EXPECT_TRUE(runtime_search_for_this_program().fixed_folder.empty());
}

TEST_F(RuntimeLookup, AModuleThatIsNoRuntimeFailsWithoutCallingBack) {
  add({Where::user, kStable, L"120.0.2210.91"});
  const auto found = find_runtime(search_);
  ASSERT_TRUE(found);
  bool called = false;
  auto handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT, ICoreWebView2Environment*) {
        called = true;
        return S_OK;
      });
  // The "MZ" file cannot be loaded as a runtime, so create_environment must fail at once and the
  // handler must never run.
  EXPECT_TRUE(FAILED(create_environment(*found, L"", handler.get())));
  EXPECT_FALSE(called);
}

TEST_F(RuntimeLookup, TheFoundRuntimeCallsBackLaterThroughTheMessageQueue) {
  struct Route {
    const char* name;
    bool fixed;
    int runtime_kind;
  };
  const Route routes[] = {{"fixed-version folder", true, 1}, {"installed, per user", false, 0}};
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    TearDown();
    SetUp();
    if (route.fixed) {
      search_.fixed_folder = standin_folder();
    } else {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (key_ + L"\\ClientState\\" + kStable).c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      const std::wstring value = standin_folder();
      RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
    }
    const auto found = find_runtime(search_);
    ASSERT_TRUE(found);

    ComRef<ICoreWebView2Environment> environment;
    // E_PENDING marks the handler as not yet called: the handler replaces it, so still seeing it
    // right after create_environment shows the callback was deferred.
    HRESULT result = E_PENDING;
    auto handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT error, ICoreWebView2Environment* created) {
          result = error;
          environment = ComRef<ICoreWebView2Environment>::share(created);
          return S_OK;
        });
    ASSERT_EQ(create_environment(*found, L"C:\\lark-profile", handler.get()), S_OK);
    EXPECT_EQ(result, E_PENDING) << "called back before the message queue ran";
    ASSERT_TRUE(pump_until([&] { return result != E_PENDING; }));
    EXPECT_EQ(result, S_OK);
    ASSERT_TRUE(environment);

    auto last_request = standin_export<int (*)(int*, wchar_t*, int)>("standin_last_environment_request");
    ASSERT_NE(last_request, nullptr);
    int check_running = -1;
    wchar_t folder[MAX_PATH] = {};
    EXPECT_EQ(last_request(&check_running, folder, MAX_PATH), route.runtime_kind);
    EXPECT_EQ(check_running, 1);
    EXPECT_STREQ(folder, L"C:\\lark-profile");

    // The environment answers its own released id and no other interface's.
    void* out = nullptr;
    // A successful QueryInterface adds a reference, which the next line gives back.
    ASSERT_EQ(environment->QueryInterface(ICoreWebView2Environment::kIid, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(environment->QueryInterface(ICoreWebView2Controller::kIid, &out), E_NOINTERFACE);
  }
}

TEST(RuntimeVersions, CompareByNumberPartByPart) {
  struct VersionCase {
    const wchar_t* a;
    const wchar_t* b;
    int sign;
  };
  // Parts compare as numbers (616 < 1000, 120 > 86), and missing trailing parts count as zero. A
  // string that is not numbers joined by single dots ranks below the valid version it is compared
  // with: the empty string, an empty part, a trailing space and a word all do.
  const VersionCase cases[] = {
      {L"120.0.2210.91", L"120.0.2210.91", 0}, {L"120.0.2210.91", L"86.0.616.0", 1},
      {L"86.0.616.0", L"86.0.1000.0", -1},     {L"86.0.616", L"86.0.616.0", 0},
      {L"86.1", L"86.0.616.0", 1},             {L"Application", L"1.0", -1},
      {L"1.0", L"", 1},                        {L"86..616", L"86.0.616", -1},
      {L"86.0.616.0 ", L"86.0.616.0", -1},
  };
  for (const auto& c : cases) {
    const int got = compare_versions(c.a, c.b);
    // Only the sign is checked: a result of 34 becomes 1, -7 becomes -1, and 0 stays 0.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << std::string(c.a, c.a + wcslen(c.a)) << " vs "
                                              << std::string(c.b, c.b + wcslen(c.b));
  }
}

}  // namespace
}  // namespace lark::platform::wv2
