// A stand-in for the WebView2 runtime's DLL (EmbeddedBrowserWebView.dll), for
// tests only. It is written from the runtime's published facts on its own:
// every vtable is built from this file's slot tables, never from the
// program's declarations, so a slot the program gets wrong lands in a
// placeholder here, which records its number. It answers only the released
// interface ids, and calls back the way the runtime does: later, through the
// calling thread's message queue.
//
// Exported for the tests: standin_* below.

#include <windows.h>

#include <array>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- What the tests read back.

std::mutex g_lock;
std::vector<int> g_unimplemented;  // slot numbers, in call order
int g_runtime_kind = -1;
std::wstring g_user_data_folder;
bool g_check_running_instance = false;

void record_unimplemented(int slot) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_unimplemented.push_back(slot);
}

// ---- Later, through the caller's message queue.

constexpr UINT kRunTask = WM_APP + 1;

LRESULT CALLBACK queue_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == kRunTask) {
    auto* task = reinterpret_cast<std::function<void()>*>(lparam);
    (*task)();
    delete task;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

/// A message-only window on the calling thread, made on first use.
HWND queue_window() {
  static thread_local HWND hwnd = nullptr;
  if (hwnd) return hwnd;
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = queue_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LarkStandInRuntimeQueue";
    RegisterClassW(&wc);
  });
  hwnd = CreateWindowExW(0, L"LarkStandInRuntimeQueue", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
  return hwnd;
}

void post_later(std::function<void()> task) {
  PostMessageW(queue_window(), kRunTask, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// ---- Objects: a vtable pointer, a count, the interface id it answers.

struct Object {
  void* const* vtable;
  std::atomic<long> refs{1};
  const GUID* iid;
};

constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The released ids (SDK 1.0.1020.30 and later).
constexpr GUID kIidEnvironment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};

HRESULT STDMETHODCALLTYPE query_interface(Object* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualGUID(iid, kIidUnknown) || IsEqualGUID(iid, *self->iid)) {
    ++self->refs;
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE add_ref(Object* self) { return static_cast<ULONG>(++self->refs); }
ULONG STDMETHODCALLTYPE release(Object* self) {
  const long left = --self->refs;
  if (left == 0) delete self;
  return static_cast<ULONG>(left);
}

/// A slot this stand-in does not implement: records its number. Nothing of
/// the arguments is read, so any signature may land here.
template <int Slot>
HRESULT STDMETHODCALLTYPE unimplemented() {
  record_unimplemented(Slot);
  return E_NOTIMPL;
}

template <int... Slots>
constexpr std::array<void*, sizeof...(Slots)> placeholders(std::integer_sequence<int, Slots...>) {
  return {reinterpret_cast<void*>(&unimplemented<Slots>)...};
}

struct Slot {
  int index;
  void* fn;
};

/// A vtable of `size` slots: IUnknown's three, then `slots`, every other one
/// a recording placeholder.
template <std::size_t Size>
std::array<void*, Size> make_vtable(std::initializer_list<Slot> slots) {
  auto table = placeholders(std::make_integer_sequence<int, static_cast<int>(Size)>());
  table[0] = reinterpret_cast<void*>(&query_interface);
  table[1] = reinterpret_cast<void*>(&add_ref);
  table[2] = reinterpret_cast<void*>(&release);
  for (const auto& s : slots) table[static_cast<std::size_t>(s.index)] = s.fn;
  return table;
}

/// Calls slot 3 (Invoke) of a callback object of the program's.
template <typename... Args>
HRESULT invoke(IUnknown* callback, Args... args) {
  using Fn = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, Args...);
  auto vtable = *reinterpret_cast<Fn* const*>(callback);
  return vtable[3](callback, args...);
}

// ---- ICoreWebView2Environment: slots 3..7 of the released interface.

const auto g_environment_vtable = make_vtable<8>({});

Object* new_environment() { return new Object{g_environment_vtable.data(), {1}, &kIidEnvironment}; }

}  // namespace

extern "C" {

/// The runtime's entry point: hands a new environment to `handler` later.
__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_kind, LPCWSTR user_data_folder, IUnknown* /*options*/,
    IUnknown* handler) {
  if (!handler) return E_POINTER;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_check_running_instance = check_running_instance;
    g_runtime_kind = runtime_kind;
    g_user_data_folder = user_data_folder ? user_data_folder : L"";
  }
  handler->AddRef();
  post_later([handler] {
    Object* environment = new_environment();
    invoke(handler, S_OK, static_cast<IUnknown*>(static_cast<void*>(environment)));
    reinterpret_cast<IUnknown*>(environment)->Release();
    handler->Release();
  });
  return S_OK;
}

/// The slot numbers of placeholder calls since the last call; clears them.
/// Writes up to `capacity` of them to `slots` and returns how many there were.
__declspec(dllexport) int standin_take_unimplemented(int* slots, int capacity) {
  std::lock_guard<std::mutex> hold(g_lock);
  const int n = static_cast<int>(g_unimplemented.size());
  for (int i = 0; i < n && i < capacity; ++i) slots[i] = g_unimplemented[static_cast<std::size_t>(i)];
  g_unimplemented.clear();
  return n;
}

/// The arguments of the last CreateWebViewEnvironmentWithOptionsInternal:
/// the runtime kind, whether to check for a running instance, and the user
/// data folder (copied to `folder`, `capacity` characters with the null).
__declspec(dllexport) int standin_last_environment_request(int* check_running_instance, wchar_t* folder,
                                                           int capacity) {
  std::lock_guard<std::mutex> hold(g_lock);
  *check_running_instance = g_check_running_instance ? 1 : 0;
  lstrcpynW(folder, g_user_data_folder.c_str(), capacity);
  return g_runtime_kind;
}

}  // extern "C"
