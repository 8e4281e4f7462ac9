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
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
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

// The vtable pointer must come first: no C++ virtual member here.
struct Object {
  Object(const void* const* table, const GUID* id, void (*destroy_fn)(Object*) = nullptr)
      : vtable(table), iid(id), destroy(destroy_fn) {}
  const void* const* vtable;
  std::atomic<long> refs{1};
  const GUID* iid;
  void (*destroy)(Object*);  // for objects with more than this
};

template <typename T>
void destroy_as(Object* o) {
  delete static_cast<T*>(o);
}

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
  if (left == 0) {
    if (self->destroy) {
      self->destroy(self);
    } else {
      delete self;
    }
  }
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

// ---- The released ids of what the stand-in hands out.

constexpr GUID kIidController = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
constexpr GUID kIidWebView = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
constexpr GUID kIidSettings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
constexpr GUID kIidResourceArgs = {0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
constexpr GUID kIidResourceRequest = {0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
constexpr GUID kIidResourceResponse = {0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};

constexpr GUID kIidNavigationArgs = {0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
constexpr GUID kIidNewWindowArgs = {0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
constexpr GUID kIidPermissionArgs = {0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
constexpr GUID kIidMessageArgs = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
constexpr GUID kIidProcessFailedArgs = {0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};

// ---- The one view's state, as the tests read it.

struct View {
  std::map<int, int> settings;  // Settings slot of a put_ → the value put
  std::vector<std::wstring> filters;
  std::vector<std::wstring> navigations;
  int visible = -1;
  RECT bounds{};
  int focus_moves = 0;
  int moves = 0;  // NotifyParentWindowPositionChanged
  bool closed = false;
  std::map<int, IUnknown*> handlers;  // WebView slot of an add_ → the program's handler
  std::wstring source;                // the current document's address
  std::vector<std::wstring> document_scripts;
  std::vector<std::wstring> scripts;  // ExecuteScript's, in order
  std::vector<std::wstring> posted;   // PostWebMessageAsJson's, in order
};
View g_view;
int g_controllers_made = 0;
int g_environments_made = 0;

LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) lstrcpyW(out, text.c_str());
  return out;
}

struct Response : Object {
  Response(const void* const* table) : Object(table, &kIidResourceResponse, &destroy_as<Response>) {}
  int status = 0;
  std::wstring headers;
  std::string body;
};

struct Request : Object {
  Request(const void* const* table) : Object(table, &kIidResourceRequest, &destroy_as<Request>) {}
  std::wstring uri;
};

struct ResourceArgs : Object {
  ResourceArgs(const void* const* table) : Object(table, &kIidResourceArgs, &destroy_as<ResourceArgs>) {}
  Request* request = nullptr;
  Response* response = nullptr;
};

HRESULT STDMETHODCALLTYPE request_get_uri(Request* self, LPWSTR* uri) {
  *uri = co_string(self->uri);
  return S_OK;
}
const auto g_request_vtable = make_vtable<10>({{3, reinterpret_cast<void*>(&request_get_uri)}});

HRESULT STDMETHODCALLTYPE args_get_request(ResourceArgs* self, IUnknown** request) {
  ++self->request->refs;
  *request = reinterpret_cast<IUnknown*>(self->request);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_put_response(ResourceArgs* self, IUnknown* response) {
  if (response) response->AddRef();
  if (self->response) reinterpret_cast<IUnknown*>(self->response)->Release();
  self->response = reinterpret_cast<Response*>(response);
  return S_OK;
}
const auto g_resource_args_vtable = make_vtable<8>(
    {{3, reinterpret_cast<void*>(&args_get_request)}, {5, reinterpret_cast<void*>(&args_put_response)}});

const auto g_response_vtable = make_vtable<10>({});

// Settings: every put_ (even slots 4..20) records its value; getters are placeholders.
template <int Slot>
HRESULT STDMETHODCALLTYPE settings_put(Object*, BOOL value) {
  g_view.settings[Slot] = value;
  return S_OK;
}
const auto g_settings_vtable = make_vtable<21>({
    {4, reinterpret_cast<void*>(&settings_put<4>)},   {6, reinterpret_cast<void*>(&settings_put<6>)},
    {8, reinterpret_cast<void*>(&settings_put<8>)},   {10, reinterpret_cast<void*>(&settings_put<10>)},
    {12, reinterpret_cast<void*>(&settings_put<12>)}, {14, reinterpret_cast<void*>(&settings_put<14>)},
    {16, reinterpret_cast<void*>(&settings_put<16>)}, {18, reinterpret_cast<void*>(&settings_put<18>)},
    {20, reinterpret_cast<void*>(&settings_put<20>)},
});

// ---- Event arguments: a text, a flag or number the program sets.

struct EventArgs : Object {
  EventArgs(const void* const* table, const GUID* id) : Object(table, id, &destroy_as<EventArgs>) {}
  std::wstring uri;
  int value = -1;  // Cancel, Handled or State as the program put it; the failure kind
};

HRESULT STDMETHODCALLTYPE event_get_uri(EventArgs* self, LPWSTR* uri) {
  *uri = co_string(self->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE event_put_value(EventArgs* self, int value) {
  self->value = value;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE event_get_value(EventArgs* self, int* value) {
  *value = self->value;
  return S_OK;
}
const auto g_navigation_args_vtable = make_vtable<10>(
    {{3, reinterpret_cast<void*>(&event_get_uri)}, {8, reinterpret_cast<void*>(&event_put_value)}});
const auto g_new_window_args_vtable = make_vtable<11>(
    {{3, reinterpret_cast<void*>(&event_get_uri)}, {6, reinterpret_cast<void*>(&event_put_value)}});
const auto g_permission_args_vtable = make_vtable<9>({{7, reinterpret_cast<void*>(&event_put_value)}});
// A web message: its source in `uri`, its text in `text` (value 1 when the
// page posted something other than a string).
struct MessageArgs : EventArgs {
  MessageArgs(const void* const* table) : EventArgs(table, &kIidMessageArgs) { destroy = &destroy_as<MessageArgs>; }
  std::wstring text;
};
HRESULT STDMETHODCALLTYPE message_try_get_string(MessageArgs* self, LPWSTR* text) {
  if (self->value == 1) {
    *text = nullptr;
    return E_INVALIDARG;
  }
  *text = co_string(self->text);
  return S_OK;
}
const auto g_message_args_vtable = make_vtable<6>(
    {{3, reinterpret_cast<void*>(&event_get_uri)}, {5, reinterpret_cast<void*>(&message_try_get_string)}});
const auto g_process_failed_args_vtable = make_vtable<4>({{3, reinterpret_cast<void*>(&event_get_value)}});

/// Raises the event whose add_ is at `slot` with `args`; the value the
/// program left in them, or -2 when it listens to no such event.
int raise(int slot, EventArgs* args) {
  auto handler = g_view.handlers.find(slot);
  int value = -2;
  if (handler != g_view.handlers.end()) {
    invoke(handler->second, static_cast<IUnknown*>(nullptr), reinterpret_cast<IUnknown*>(args));
    value = args->value;
  }
  reinterpret_cast<IUnknown*>(args)->Release();
  return value;
}

// ---- ICoreWebView2.

HRESULT STDMETHODCALLTYPE view_get_settings(Object*, IUnknown** settings) {
  *settings = reinterpret_cast<IUnknown*>(new Object(g_settings_vtable.data(), &kIidSettings));
  return S_OK;
}
void report_first_page(std::wstring uri);

HRESULT STDMETHODCALLTYPE view_navigate(Object*, LPCWSTR uri) {
  g_view.navigations.emplace_back(uri ? uri : L"");
  // A program started by a test (lark.exe) is watched through a file.
  if (g_view.navigations.size() == 1 && _wgetenv(L"LARK_STANDIN_REPORT")) report_first_page(uri ? uri : L"");
  return S_OK;
}
/// add_<event> at `Slot`: keeps the handler, hands out a token.
template <int Slot>
HRESULT STDMETHODCALLTYPE view_add_handler(Object*, IUnknown* handler, __int64* token) {
  if (!handler || !token) return E_POINTER;
  handler->AddRef();
  if (auto old = g_view.handlers.find(Slot); old != g_view.handlers.end()) old->second->Release();
  g_view.handlers[Slot] = handler;
  *token = Slot;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_filter(Object*, LPCWSTR uri, int context) {
  g_view.filters.push_back(std::wstring(uri ? uri : L"") + L" " + std::to_wstring(context));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_get_source(Object*, LPWSTR* uri) {
  *uri = co_string(g_view.source);
  return S_OK;
}
/// Keeps `script` in `list` and calls `handler` back later with `result`.
HRESULT keep_and_answer(std::vector<std::wstring>& list, LPCWSTR script, IUnknown* handler, std::wstring result) {
  list.emplace_back(script ? script : L"");
  if (handler) {
    handler->AddRef();
    post_later([handler, result] {
      invoke(handler, S_OK, static_cast<LPCWSTR>(result.c_str()));
      handler->Release();
    });
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_document_script(Object*, LPCWSTR script, IUnknown* handler) {
  return keep_and_answer(g_view.document_scripts, script, handler, std::to_wstring(g_view.document_scripts.size() + 1));
}
HRESULT STDMETHODCALLTYPE view_execute_script(Object*, LPCWSTR script, IUnknown* handler) {
  return keep_and_answer(g_view.scripts, script, handler, L"null");
}
HRESULT STDMETHODCALLTYPE view_post_json(Object*, LPCWSTR json) {
  g_view.posted.emplace_back(json ? json : L"");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_navigate_to_string(Object*, LPCWSTR html) {
  g_view.navigations.push_back(std::wstring(L"html:") + (html ? html : L""));
  return S_OK;
}
const auto g_view_vtable = make_vtable<61>({
    {3, reinterpret_cast<void*>(&view_get_settings)},
    {4, reinterpret_cast<void*>(&view_get_source)},
    {5, reinterpret_cast<void*>(&view_navigate)},
    {27, reinterpret_cast<void*>(&view_add_document_script)},
    {29, reinterpret_cast<void*>(&view_execute_script)},
    {32, reinterpret_cast<void*>(&view_post_json)},
    {34, reinterpret_cast<void*>(&view_add_handler<34>)},
    {6, reinterpret_cast<void*>(&view_navigate_to_string)},
    {7, reinterpret_cast<void*>(&view_add_handler<7>)},
    {17, reinterpret_cast<void*>(&view_add_handler<17>)},
    {23, reinterpret_cast<void*>(&view_add_handler<23>)},
    {25, reinterpret_cast<void*>(&view_add_handler<25>)},
    {44, reinterpret_cast<void*>(&view_add_handler<44>)},
    {59, reinterpret_cast<void*>(&view_add_handler<59>)},
    {55, reinterpret_cast<void*>(&view_add_handler<55>)},
    {57, reinterpret_cast<void*>(&view_add_filter)},
});

// ---- ICoreWebView2Controller.

HRESULT STDMETHODCALLTYPE controller_put_visible(Object*, BOOL visible) {
  g_view.visible = visible;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_bounds(Object*, RECT bounds) {
  g_view.bounds = bounds;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_move_focus(Object*, int) {
  ++g_view.focus_moves;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_parent_moved(Object*) {
  ++g_view.moves;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_close(Object*) {
  g_view.closed = true;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_view(Object*, IUnknown** view) {
  *view = reinterpret_cast<IUnknown*>(new Object(g_view_vtable.data(), &kIidWebView));
  return S_OK;
}
const auto g_controller_vtable = make_vtable<26>({
    {4, reinterpret_cast<void*>(&controller_put_visible)},
    {6, reinterpret_cast<void*>(&controller_put_bounds)},
    {12, reinterpret_cast<void*>(&controller_move_focus)},
    {23, reinterpret_cast<void*>(&controller_parent_moved)},
    {24, reinterpret_cast<void*>(&controller_close)},
    {25, reinterpret_cast<void*>(&controller_get_view)},
});

// ---- ICoreWebView2Environment: slots 3..7 of the released interface.

HRESULT STDMETHODCALLTYPE environment_create_controller(Object*, HWND parent, IUnknown* handler) {
  if (!handler) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  handler->AddRef();
  post_later([handler] {
    for (auto& [slot, h] : g_view.handlers) h->Release();
    g_view = View{};
    ++g_controllers_made;
    auto* controller = new Object(g_controller_vtable.data(), &kIidController);
    invoke(handler, S_OK, reinterpret_cast<IUnknown*>(controller));
    reinterpret_cast<IUnknown*>(controller)->Release();
    handler->Release();
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE environment_create_response(Object*, IStream* content, int status, LPCWSTR,
                                                      LPCWSTR headers, IUnknown** out) {
  auto* r = new Response(g_response_vtable.data());
  r->status = status;
  r->headers = headers ? headers : L"";
  if (content) {
    char chunk[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(chunk, sizeof chunk, &got)) && got > 0) r->body.append(chunk, got);
  }
  *out = reinterpret_cast<IUnknown*>(r);
  return S_OK;
}
const auto g_environment_vtable = make_vtable<8>({
    {3, reinterpret_cast<void*>(&environment_create_controller)},
    {4, reinterpret_cast<void*>(&environment_create_response)},
});

Object* new_environment() { return new Object(g_environment_vtable.data(), &kIidEnvironment); }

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
    ++g_environments_made;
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

/// How the view was set up: the value the program put through the Settings
/// slot `slot` (-1: never put).
__declspec(dllexport) int standin_setting(int slot) {
  auto it = g_view.settings.find(slot);
  return it == g_view.settings.end() ? -1 : it->second;
}

/// The `index`th resource filter as "<uri> <context>"; false past the last.
__declspec(dllexport) bool standin_filter(int index, wchar_t* text, int capacity) {
  if (index < 0 || static_cast<std::size_t>(index) >= g_view.filters.size()) return false;
  lstrcpynW(text, g_view.filters[static_cast<std::size_t>(index)].c_str(), capacity);
  return true;
}

/// The `index`th address the program navigated to; false past the last.
__declspec(dllexport) bool standin_navigation(int index, wchar_t* text, int capacity) {
  if (index < 0 || static_cast<std::size_t>(index) >= g_view.navigations.size()) return false;
  lstrcpynW(text, g_view.navigations[static_cast<std::size_t>(index)].c_str(), capacity);
  return true;
}

/// How often the program said its window moved.
__declspec(dllexport) int standin_moves() { return g_view.moves; }

/// The controller's state: visibility (-1: never set), bounds, focus moves, closed.
__declspec(dllexport) int standin_controller(RECT* bounds, int* focus_moves, int* closed) {
  *bounds = g_view.bounds;
  *focus_moves = g_view.focus_moves;
  *closed = g_view.closed ? 1 : 0;
  return g_view.visible;
}

/// The page asks for `uri`: the program's WebResourceRequested handler runs
/// now (on this, the view's thread). Returns the response's status (0: the
/// program set none, -1: no handler), its headers and its body.
__declspec(dllexport) int standin_request_resource(LPCWSTR uri, wchar_t* headers, int headers_capacity, char* body,
                                                   int body_capacity, int* body_size) {
  auto handler = g_view.handlers.find(55);
  if (handler == g_view.handlers.end()) return -1;
  auto* request = new Request(g_request_vtable.data());
  request->uri = uri;
  auto* args = new ResourceArgs(g_resource_args_vtable.data());
  args->request = request;
  invoke(handler->second, static_cast<IUnknown*>(nullptr), reinterpret_cast<IUnknown*>(args));
  int status = 0;
  if (Response* r = args->response) {
    status = r->status;
    lstrcpynW(headers, r->headers.c_str(), headers_capacity);
    *body_size = static_cast<int>(r->body.size());
    std::memcpy(body, r->body.data(), std::min<std::size_t>(r->body.size(), static_cast<std::size_t>(body_capacity)));
  }
  if (args->response) reinterpret_cast<IUnknown*>(args->response)->Release();
  reinterpret_cast<IUnknown*>(request)->Release();
  reinterpret_cast<IUnknown*>(args)->Release();
  return status;
}

/// The page (or one of its frames) starts to go to `uri`: 1 when the program
/// cancelled, 0 when it let it, -2 when it does not listen.
__declspec(dllexport) int standin_navigation_starting(LPCWSTR uri, bool frame) {
  auto* args = new EventArgs(g_navigation_args_vtable.data(), &kIidNavigationArgs);
  args->uri = uri;
  args->value = 0;
  return raise(frame ? 17 : 7, args);
}

/// The page asks for a new window at `uri`: 1 when the program handled it.
__declspec(dllexport) int standin_new_window(LPCWSTR uri) {
  auto* args = new EventArgs(g_new_window_args_vtable.data(), &kIidNewWindowArgs);
  args->uri = uri;
  args->value = 0;
  return raise(44, args);
}

/// The page asks for a permission: the state the program put (0 default,
/// 1 allow, 2 deny).
__declspec(dllexport) int standin_permission_requested() {
  auto* args = new EventArgs(g_permission_args_vtable.data(), &kIidPermissionArgs);
  args->value = 0;
  return raise(23, args);
}

/// A process of the runtime failed, of `kind` (0 browser, 1 page, 2 page
/// unresponsive): 0 when the program listens, -2 otherwise.
__declspec(dllexport) int standin_process_failed(int kind) {
  auto* args = new EventArgs(g_process_failed_args_vtable.data(), &kIidProcessFailedArgs);
  args->value = kind;
  return raise(25, args) == -2 ? -2 : 0;
}

/// The page called window.close(): 0 when the program listens, -2 otherwise.
__declspec(dllexport) int standin_window_close_requested() {
  auto handler = g_view.handlers.find(59);
  if (handler == g_view.handlers.end()) return -2;
  invoke(handler->second, static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(nullptr));
  return 0;
}

/// The view's current document is now at `uri`.
__declspec(dllexport) void standin_set_source(LPCWSTR uri) { g_view.source = uri; }

/// A document at `source` posts `text` (nullptr: something other than a
/// string): 0 when the program listens, -2 otherwise.
__declspec(dllexport) int standin_post_message(LPCWSTR source, LPCWSTR text) {
  auto* args = new MessageArgs(g_message_args_vtable.data());
  args->uri = source;
  args->value = text ? 0 : 1;
  args->text = text ? text : L"";
  return raise(34, args) == -2 ? -2 : 0;
}

/// The `index`th text the program handed over: `kind` 0 a script for every
/// document, 1 a script run now, 2 a web message (JSON). False past the last.
__declspec(dllexport) bool standin_text(int kind, int index, wchar_t* text, int capacity) {
  const auto& list = kind == 0 ? g_view.document_scripts : kind == 1 ? g_view.scripts : g_view.posted;
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return false;
  lstrcpynW(text, list[static_cast<std::size_t>(index)].c_str(), capacity);
  return true;
}

/// How many environments and controllers the program has had made.
__declspec(dllexport) int standin_made(int* controllers) {
  *controllers = g_controllers_made;
  return g_environments_made;
}

}  // extern "C"

namespace {

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

/// The page messages of the file LARK_STANDIN_REPLAY names (UTF-8, one
/// message a line, blank lines skipped); none without it.
std::vector<std::wstring> replay_requests() {
  std::vector<std::wstring> out;
  const wchar_t* path = _wgetenv(L"LARK_STANDIN_REPLAY");
  if (!path) return out;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return out;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), n);
    out.push_back(std::move(wide));
  }
  return out;
}

/// Writes the first page's report once `replies` bridge replies have been
/// posted or the clock passes `deadline`, looking again on each queue turn.
/// The messages of `replay` go out one at a time, each once every reply before
/// it has come back, as a document that awaits each answer sends them.
void write_report_when_answered(std::string report, std::size_t replies, std::vector<std::wstring> replay,
                                std::size_t replayed, ULONGLONG deadline) {
  post_later([report, replies, replay = std::move(replay), replayed, deadline]() mutable {
    std::size_t seen = 0;
    for (const auto& posted : g_view.posted) seen += posted.find(L"\"lark-bridge\":\"reply\"") != std::wstring::npos;
    const std::size_t asked = replies - replay.size() + replayed;  // requests out so far
    if (replayed < replay.size() && seen >= asked) {
      standin_post_message(g_view.source.c_str(), replay[replayed].c_str());
      ++replayed;
    }
    if (seen < replies && GetTickCount64() < deadline) {
      // The replies still missing come from the program's workers.
      Sleep(5);
      return write_report_when_answered(report, replies, std::move(replay), replayed, deadline);
    }
    std::string out = report + "document-scripts " + std::to_string(g_view.document_scripts.size()) + "\n";
    for (const auto& posted : g_view.posted) out += "posted " + utf8(posted) + "\n";
    const std::wstring path = _wgetenv(L"LARK_STANDIN_REPORT");
    const std::wstring partial = path + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  });
}

/// The first page of a program that knows nothing of this runtime, as its
/// document would meet it: once the program has navigated, the document at
/// that address is asked for through the program's filter, then the page asks
/// the shell for "app:version", "update_check" and "notification:permission"
/// through the bridge, then, one after the other, the messages of
/// LARK_STANDIN_REPLAY (a recorded first run's requests). Once every reply has
/// come back (the program delivers them on its own queue, some from its
/// workers), or 20 seconds (90 with a replay) have passed, the file LARK_STANDIN_REPORT names gets what came
/// back: "navigated <uri>", "status <n>", the response's headers,
/// "document-scripts <n>" and "posted <json>" per web message.
void report_first_page(std::wstring uri) {
  post_later([uri] {
    g_view.source = uri;
    std::vector<wchar_t> headers(16384);
    std::vector<char> body(1 << 20);
    int body_size = 0;
    const int status = standin_request_resource(uri.c_str(), headers.data(), static_cast<int>(headers.size()),
                                                body.data(), static_cast<int>(body.size()), &body_size);
    standin_post_message(uri.c_str(), L"{\"lark-bridge\":\"request\",\"id\":7,\"name\":\"app:version\",\"args\":{}}");
    standin_post_message(uri.c_str(), L"{\"lark-bridge\":\"request\",\"id\":8,\"name\":\"update_check\",\"args\":{}}");
    standin_post_message(uri.c_str(),
                         L"{\"lark-bridge\":\"request\",\"id\":9,\"name\":\"notification:permission\",\"args\":{}}");
    std::vector<std::wstring> replay = replay_requests();
    std::string report = "navigated " + utf8(uri) + "\nstatus " + std::to_string(status) + "\n" + utf8(headers.data()) +
                         "\nbody-bytes " + std::to_string(body_size) + "\n";
    const std::size_t replies = 3 + replay.size();
    const ULONGLONG deadline = GetTickCount64() + (replay.empty() ? 20000 : 90000);
    write_report_when_answered(report, replies, std::move(replay), 0, deadline);
  });
}

}  // namespace
