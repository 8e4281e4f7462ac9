// Starting and ending outside programs on Windows with CreateProcessW. No
// shell is involved: the arguments are quoted so that the program's parser
// reads each back as given (platform/win32_forms.h). When the child gets our
// handles (null device, an output pipe), exactly those are passed to it, so a
// launch on another thread never leaks a pipe end into this child and no
// child holds another's pipe open.

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

#include "platform/key_store.h"
#include "platform/process.h"
#include "platform/win32_forms.h"
#include "platform/windows/system_error_win32.h"

namespace lark::platform {

std::string system_error_text(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = win32::to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) CloseHandle(h);
  }
  HANDLE release() {
    HANDLE v = h;
    h = nullptr;
    return v;
  }
};

// Variable names are compared without regard to letter case, as Windows does.
bool same_name(std::u16string_view entry, std::u16string_view name) {
  if (entry.size() <= name.size() || entry[name.size()] != u'=') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::towupper(static_cast<wint_t>(entry[i])) != std::towupper(static_cast<wint_t>(name[i]))) return false;
  }
  return true;
}

// The child's environment block: the inherited one without the removed and
// replaced names, then the replacements; empty when nothing changes.
std::u16string environment_block(const LaunchSpec& launch_spec) {
  if (launch_spec.env_set.empty() && launch_spec.env_remove.empty()) return {};
  std::vector<std::u16string> drop;
  for (const auto& n : launch_spec.env_remove) drop.push_back(win32::to_utf16(n));
  for (const auto& kv : launch_spec.env_set) drop.push_back(win32::to_utf16(kv.first));
  std::u16string block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      std::u16string_view entry(reinterpret_cast<const char16_t*>(e), wcslen(e));
      if (std::any_of(drop.begin(), drop.end(), [&](const auto& n) { return same_name(entry, n); })) continue;
      block.append(entry);
      block += u'\0';
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : launch_spec.env_set) {
    block += win32::to_utf16(name + "=" + value);
    block += u'\0';
  }
  block += u'\0';
  return block;
}

DWORD console_flags(Console c) {
  switch (c) {
    case Console::hidden: return CREATE_NO_WINDOW;
    case Console::new_window: return CREATE_NEW_CONSOLE;
    case Console::inherited: break;
  }
  return 0;
}

HANDLE open_null(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     OPEN_EXISTING, 0, nullptr);
}

// Starts the program; with `stdio`, the three standard handles are those and
// only those are inherited.
Result<PROCESS_INFORMATION> start(const LaunchSpec& launch_spec, const HANDLE* stdio) {
  if (launch_spec.program.empty()) return fail(system_error_text(ERROR_FILE_NOT_FOUND));
  std::u16string line = win32::to_utf16(win32::command_line(launch_spec.program, launch_spec.args));
  std::u16string env = environment_block(launch_spec);
  std::u16string cwd = launch_spec.working_dir ? win32::to_utf16(*launch_spec.working_dir) : std::u16string();

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  std::vector<unsigned char> attr_storage;
  DWORD flags = console_flags(launch_spec.console) | CREATE_UNICODE_ENVIRONMENT;
  HANDLE inherit[3] = {};
  DWORD inherit_count = 0;
  if (stdio) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = stdio[0];
    si.StartupInfo.hStdOutput = stdio[1];
    si.StartupInfo.hStdError = stdio[2];
    for (int k = 0; k < 3; ++k) {
      if (std::find(inherit, inherit + inherit_count, stdio[k]) == inherit + inherit_count) inherit[inherit_count++] = stdio[k];
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attr_storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, inherit_count * sizeof(HANDLE),
                                  nullptr, nullptr)) {
      si.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr,
                                 stdio ? TRUE : FALSE, flags, env.empty() ? nullptr : env.data(),
                                 launch_spec.working_dir ? reinterpret_cast<const wchar_t*>(cwd.c_str()) : nullptr,
                                 &si.StartupInfo, &pi);
  const DWORD error = ok ? 0 : GetLastError();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  // The environment may hold the host's secret key.
  if (!env.empty()) secure_zero(env.data(), env.size() * sizeof(char16_t));
  if (!ok) return fail(system_error_text(error));
  CloseHandle(pi.hThread);
  pi.hThread = nullptr;
  return pi;
}

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  // Releasing the handle leaves the process running.
  ~WindowsChild() override { CloseHandle(process_); }

  int pid() const override { return static_cast<int>(pid_); }

  Result<void> terminate() override {
    if (!running()) return fail("The process has already ended.");
    if (!TerminateProcess(process_, 1)) return fail(system_error_text(GetLastError()));
    return {};
  }

  // A windowless program has no polite request to end on Windows: it is
  // ended at once, as a forced stop.
  Result<void> request_stop() override { return terminate(); }

  std::optional<int> wait_for(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      DWORD slice = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 60'000));
      if (WaitForSingleObject(process_, slice) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
      }
      if (left.count() <= static_cast<long long>(slice)) return std::nullopt;
    }
  }

  bool running() override { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

 private:
  const HANDLE process_;
  const DWORD pid_;
};

class WindowsLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> launch(const LaunchSpec& launch_spec) override {
    Result<PROCESS_INFORMATION> pi = fail("");
    if (launch_spec.null_stdio) {
      Handle in(open_null(false)), out(open_null(true));
      if (!in.h || !out.h) return fail(system_error_text(GetLastError()));
      const HANDLE stdio[3] = {in.h, out.h, out.h};
      pi = start(launch_spec, stdio);
    } else {
      pi = start(launch_spec, nullptr);
    }
    if (!pi) return fail(pi.error());
    return std::unique_ptr<ChildProcess>(std::make_unique<WindowsChild>(pi.value().hProcess, pi.value().dwProcessId));
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_process_launcher() { return std::make_unique<WindowsLauncher>(); }

std::optional<std::string> run_for_output(const LaunchSpec& launch_spec) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return std::nullopt;
  Handle reader(read_end), writer(write_end);
  // Only the child's end is inherited.
  SetHandleInformation(reader.h, HANDLE_FLAG_INHERIT, 0);
  Handle in(open_null(false)), err(open_null(true));
  if (!in.h || !err.h) return std::nullopt;
  LaunchSpec hidden = launch_spec;
  hidden.console = Console::hidden;
  const HANDLE stdio[3] = {in.h, writer.h, err.h};
  auto pi = start(hidden, stdio);
  // Our copy of the write end must go, or the read below never sees the end.
  CloseHandle(writer.release());
  if (!pi) return std::nullopt;
  Handle process(pi.value().hProcess);
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(reader.h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  WaitForSingleObject(process.h, INFINITE);
  return out;
}

}  // namespace lark::platform
