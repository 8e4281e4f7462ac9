#pragma once
// Finding the installed WebView2 runtime and starting its environment, without
// Microsoft's loader DLL (used when one ships beside the program):
//   1. WebView2Loader.dll beside the program: its documented function
//      CreateCoreWebView2EnvironmentWithOptions does the rest itself.
//   2. A fixed-version runtime whose folder the documented environment
//      variable WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names.
//   3. The Evergreen runtime: for each channel (stable, beta, dev, canary),
//      the per-user entry, then the per-machine entry in the registry's 32-bit
//      view, each `EdgeUpdate\ClientState\{channel}` value "EBWebView": the
//      runtime's versioned folder. An entry below the version floor, or whose
//      folder lost its DLL (an uninstall that left the key behind), is passed
//      over.
// The runtime's own DLL is `<folder>\EBWebView\x64\EmbeddedBrowserWebView.dll`,
// entered through its exported CreateWebViewEnvironmentWithOptionsInternal.
//
// Threads: find_runtime on any thread; create_environment on the thread
// that will own the window (the runtime calls back on it through its message
// queue).

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/webview2_abi.h"

namespace lark::platform::wv2 {

/// Where the runtime's environment comes from.
struct RuntimeLocation {
  enum class Via { loader_dll, fixed_folder, installed };
  Via via = Via::installed;
  /// The DLL to load: WebView2Loader.dll or EmbeddedBrowserWebView.dll.
  std::wstring module;
  /// The runtime's folder (the fixed-version folder, or the installed
  /// runtime's versioned folder); empty for the loader DLL.
  std::wstring folder;
  /// The installed runtime's version (its folder's name); empty otherwise.
  std::wstring version;
  /// Which registry entry: "user" or "machine", then the channel's name.
  std::string found_in;
};

/// What find_runtime looks at. The defaults are the real places; tests put
/// registry entries of their own under another `edge_update_key`.
struct RuntimeSearch {
  /// The program's folder, where WebView2Loader.dll may be.
  std::wstring program_folder;
  /// The value of WEBVIEW2_BROWSER_EXECUTABLE_FOLDER; empty when unset.
  std::wstring fixed_folder;
  /// The key under HKCU and HKLM (32-bit view) that holds ClientState.
  std::wstring edge_update_key = L"Software\\Microsoft\\EdgeUpdate";
  std::wstring minimum_version = kMinimumRuntimeVersion;
};

/// The real places for this process: its own folder and environment.
RuntimeSearch runtime_search_for_this_program();

/// The runtime this program would use, or nothing when none is installed.
std::optional<RuntimeLocation> find_runtime(const RuntimeSearch& search);

/// Loads the runtime (or the loader DLL) and asks it for an environment whose
/// profile lives in `user_data_folder`; `handler` is called later, through
/// this thread's message queue. A failure to load or to call is returned here
/// (and `handler` is never called).
HRESULT create_environment(const RuntimeLocation& where, const std::wstring& user_data_folder,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

/// Compares dotted version numbers ("120.0.2210.91") part by part, a missing
/// part counting as 0: negative, 0 or positive. Text that is not a version
/// sorts below every version.
int compare_versions(std::wstring_view a, std::wstring_view b);

/// The download page of the Evergreen runtime, for the "no runtime" message.
inline constexpr std::string_view kRuntimeDownloadUrl = "https://developer.microsoft.com/microsoft-edge/webview2/";

}  // namespace lark::platform::wv2
