/*
 * Locates a WebView2 runtime and starts its environment. find_runtime checks a RuntimeSearch in a
 * fixed order: the loader DLL beside the program, then a fixed-version folder, then registry
 * entries by channel and scope. It returns the first one that passes its checks.
 * runtime_search_for_this_program fills that search from the process's own path and environment.
 * create_environment then loads the module that was found and calls the entry point that matches
 * how it was found.
 */
#include "platform/windows/webview2_loader.h"

#include <cwctype>
#include <vector>

namespace lark::platform::wv2 {
namespace {

// name goes into RuntimeLocation::found_in; id is the subkey under ClientState for that channel.
struct Channel {
  const char* name;
  const wchar_t* id;
};

// The runtime's channels in the order a program should prefer them.
constexpr Channel kChannels[] = {
    {"stable", L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {"beta", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {"dev", L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {"canary", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
};

constexpr const wchar_t* kRuntimeDllBelowFolder = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

bool is_file(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes every trailing slash or backslash, so a folder that ends in two separators loses both
// and a later append never doubles one.
std::wstring without_trailing_separators(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

std::wstring last_component(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

/// A REG_SZ value, or nothing (RegGetValueW expands a REG_EXPAND_SZ one).
std::optional<std::wstring> read_string(HKEY root, REGSAM view, const std::wstring& subkey, const wchar_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::wstring> out;
  DWORD bytes = 0;
  // The first call asks only for the size in bytes, terminator included; a size under one
  // character means there is nothing to read.
  if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) ==
          ERROR_SUCCESS &&
      bytes >= sizeof(wchar_t)) {
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) ==
        ERROR_SUCCESS) {
      // The second call sets bytes to what it wrote, and trailing nulls are trimmed: a stored
      // "1.2" with its terminator is 8 bytes, 4 characters, and comes back as 3.
      text.resize(bytes / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      out = std::move(text);
    }
  }
  RegCloseKey(key);
  return out;
}

std::wstring env_value(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring text(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, text.data(), n);
  // The second call returns the length without the terminator, so a 5-character value gives n 6
  // and got 5; got not below n means the value grew between the calls, and the result is then
  // empty.
  text.resize(got < n ? got : 0);
  return text;
}

/// Parses "a.b.c.d" into its numbers; nothing when a part is not a number.
std::optional<std::vector<unsigned long>> version_parts(std::wstring_view text) {
  std::vector<unsigned long> parts;
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  while (true) {
    unsigned long n = 0;
    std::size_t digits = 0;
    // At most 9 digits per part keeps n within 999999999, which fits an unsigned long; a tenth
    // digit then stops the loop, is not a dot, and makes the text not a version.
    while (i < text.size() && std::iswdigit(text[i]) && digits < 9) {
      n = n * 10 + static_cast<unsigned long>(text[i] - L'0');
      ++i;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    parts.push_back(n);
    if (i == text.size()) return parts;
    if (text[i] != L'.') return std::nullopt;
    ++i;
  }
}

}  // namespace

int compare_versions(std::wstring_view a, std::wstring_view b) {
  const auto pa = version_parts(a);
  const auto pb = version_parts(b);
  // When either text is not a version: both invalid give 0, only a valid gives 1, and only b valid
  // gives -1.
  if (!pa || !pb) return (pa ? 1 : 0) - (pb ? 1 : 0);
  const std::size_t n = pa->size() > pb->size() ? pa->size() : pb->size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned long x = i < pa->size() ? (*pa)[i] : 0;
    const unsigned long y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

RuntimeSearch runtime_search_for_this_program() {
  RuntimeSearch search;
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    // A return equal to the buffer size means the path was cut short, so the buffer doubles and
    // the call repeats: a 300-character path first fills 260 slots, then fits in 520.
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      path.clear();
      break;
    }
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto cut = path.find_last_of(L"\\/");
  search.program_folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
  search.fixed_folder = env_value(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  return search;
}

std::optional<RuntimeLocation> find_runtime(const RuntimeSearch& search) {
  if (!search.program_folder.empty()) {
    const std::wstring loader = without_trailing_separators(search.program_folder) + L"\\WebView2Loader.dll";
    if (is_file(loader)) return RuntimeLocation{RuntimeLocation::Via::loader_dll, loader, {}, {}, "beside the program"};
  }
  if (!search.fixed_folder.empty()) {
    // The variable names this runtime and no other: a wrong folder is not
    // quietly replaced by an installed runtime.
    const std::wstring folder = without_trailing_separators(search.fixed_folder);
    const std::wstring dll = folder + kRuntimeDllBelowFolder;
    if (!is_file(dll)) return std::nullopt;
    return RuntimeLocation{RuntimeLocation::Via::fixed_folder, dll, folder, {}, "fixed-version folder"};
  }
  struct Scope {
    const char* name;
    HKEY root;
    REGSAM view;
  };
  const Scope scopes[] = {{"user", HKEY_CURRENT_USER, 0}, {"machine", HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}};
  // Channel is the outer loop, so a per-machine stable runtime is preferred over a per-user beta
  // one.
  for (const auto& channel : kChannels) {
    for (const auto& scope : scopes) {
      const std::wstring subkey = search.edge_update_key + L"\\ClientState\\" + channel.id;
      const auto value = read_string(scope.root, scope.view, subkey, L"EBWebView");
      if (!value || value->empty()) continue;
      const std::wstring folder = without_trailing_separators(*value);
      const std::wstring version = last_component(folder);
      // A folder whose name is not a version sorts below a valid floor and is skipped, as is any
      // version under search.minimum_version.
      if (compare_versions(version, search.minimum_version) < 0) continue;
      const std::wstring dll = folder + kRuntimeDllBelowFolder;
      if (!is_file(dll)) continue;
      return RuntimeLocation{RuntimeLocation::Via::installed, dll, folder, version,
                             std::string(scope.name) + " " + channel.name};
    }
  }
  return std::nullopt;
}

HRESULT create_environment(const RuntimeLocation& where, const std::wstring& user_data_folder,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The runtime is loaded for the life of the process: its objects and
  // threads outlive any one call.
  HMODULE module = LoadLibraryExW(where.module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  const wchar_t* data = user_data_folder.empty() ? nullptr : user_data_folder.c_str();
  if (where.via == RuntimeLocation::Via::loader_dll) {
    auto create = reinterpret_cast<CreateEnvironmentWithOptionsFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create) return HRESULT_FROM_WIN32(GetLastError());
    return create(nullptr, data, nullptr, handler);
  }
  auto create = reinterpret_cast<CreateEnvironmentInternalFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return HRESULT_FROM_WIN32(GetLastError());
  // The internal entry point gets 1 for a fixed-version folder and 0 for an installed runtime; its
  // first argument is always true here.
  const int kind = where.via == RuntimeLocation::Via::fixed_folder ? 1 : 0;
  return create(true, kind, data, nullptr, handler);
}

}  // namespace lark::platform::wv2
