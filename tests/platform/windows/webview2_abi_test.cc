// Our declarations of the WebView2 interfaces against the runtime's published
// facts: every method the window calls sits at the released SDK's vtable slot,
// and every interface id is the released one (a 2020 prerelease had other ids
// with the same method order, which a runtime of today refuses).
//
// GCC (Itanium C++ ABI) stores a pointer to a virtual member function as
// 1 + the method's byte offset in the vtable: the slot is read from it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/windows/webview2_abi.h"
#include "platform/windows/webview2_callback.h"

namespace lark::platform::wv2 {
namespace {

// Copies the pointer to member into two words and turns the first word into a slot index. For
// example, on a 64-bit build a method at slot 2 is stored as 17, and (17 - 1) / 8 = 2.
template <typename C, typename F>
std::size_t slot_of(F C::*method) {
  // The build stops where a pointer to member function is not two pointer-sized words, because the
  // reading below would mean nothing there.
  static_assert(sizeof(method) == 2 * sizeof(std::uintptr_t), "Itanium pointer to member function");
  std::uintptr_t raw[2];
  std::memcpy(raw, &method, sizeof method);
  // An even first word would be a plain function address, so a non-virtual method fails this
  // check.
  EXPECT_EQ(raw[0] % 2, 1U) << "not a virtual method";
  return (raw[0] - 1) / sizeof(void*);
}

// Formats a GUID as lowercase 8-4-4-4-12 hex without braces, the form the published ids are
// written in. Data1 is cast so that it matches %08lx.
std::string iid_text(const GUID& g) {
  // 36 characters plus the terminator fit in 40 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// One row holds the method's name for failure messages, the slot read from the declaration, and
// the slot expected.
struct SlotCase {
  const char* method;
  std::size_t declared;
  std::size_t published;
};

// Turns the interface and method into the text "Iface::Method" and takes the address of the
// declared member, so each row names what it checks.
#define LARK_SLOT(iface, method, slot) SlotCase{#iface "::" #method, slot_of(&iface::method), slot}

TEST(WebView2Interfaces, EveryCalledMethodSitsAtItsPublishedSlot) {
  // Slots count from zero across the whole vtable, inherited methods included. IUnknown's
  // QueryInterface, AddRef and Release take slots 0 to 2, so an interface's first method of its
  // own is at 3.
  const SlotCase cases[] = {
      LARK_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
      LARK_SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
      LARK_SLOT(ICoreWebView2Controller, put_IsVisible, 4),
      LARK_SLOT(ICoreWebView2Controller, put_Bounds, 6),
      LARK_SLOT(ICoreWebView2Controller, MoveFocus, 12),
      LARK_SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
      LARK_SLOT(ICoreWebView2Controller, Close, 24),
      LARK_SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
      LARK_SLOT(ICoreWebView2, get_Settings, 3),
      LARK_SLOT(ICoreWebView2, get_Source, 4),
      LARK_SLOT(ICoreWebView2, Navigate, 5),
      LARK_SLOT(ICoreWebView2, NavigateToString, 6),
      LARK_SLOT(ICoreWebView2, add_NavigationStarting, 7),
      LARK_SLOT(ICoreWebView2, add_FrameNavigationStarting, 17),
      LARK_SLOT(ICoreWebView2, add_PermissionRequested, 23),
      LARK_SLOT(ICoreWebView2, add_ProcessFailed, 25),
      LARK_SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
      LARK_SLOT(ICoreWebView2, ExecuteScript, 29),
      LARK_SLOT(ICoreWebView2, Reload, 31),
      LARK_SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
      LARK_SLOT(ICoreWebView2, add_WebMessageReceived, 34),
      LARK_SLOT(ICoreWebView2, add_NewWindowRequested, 44),
      LARK_SLOT(ICoreWebView2, OpenDevToolsWindow, 51),
      LARK_SLOT(ICoreWebView2, add_WebResourceRequested, 55),
      LARK_SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
      LARK_SLOT(ICoreWebView2, add_WindowCloseRequested, 59),
      LARK_SLOT(ICoreWebView2Settings, put_IsScriptEnabled, 4),
      LARK_SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6),
      LARK_SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled, 8),
      LARK_SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, 10),
      LARK_SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
      LARK_SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
      LARK_SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16),
      LARK_SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18),
      LARK_SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20),
      LARK_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
      LARK_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
      LARK_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
      LARK_SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
      LARK_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3),
      LARK_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
      LARK_SLOT(ICoreWebView2PermissionRequestedEventArgs, put_State, 7),
      LARK_SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3),
      LARK_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
      LARK_SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
      LARK_SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
      // Every callback's one method comes right after IUnknown's three.
      LARK_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
      LARK_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
      LARK_SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
      LARK_SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
      LARK_SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
      LARK_SLOT(ICoreWebView2PermissionRequestedEventHandler, Invoke, 3),
      LARK_SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke, 3),
      LARK_SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
      LARK_SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3),
      LARK_SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3),
      LARK_SLOT(ICoreWebView2WindowCloseRequestedEventHandler, Invoke, 3),
      // IUnknown's own, as a check of the reading itself.
      LARK_SLOT(IUnknown, AddRef, 1),
      LARK_SLOT(IUnknown, Release, 2),
  };
  // EXPECT keeps going after a failure, so every mismatched row is reported, not only the first.
  for (const auto& c : cases) EXPECT_EQ(c.declared, c.published) << c.method;
}

#undef LARK_SLOT

// One row holds the interface name, the id from the declaration, and the released id as text.
struct IidCase {
  const char* name;
  GUID declared;
  const char* published;
};

TEST(WebView2Interfaces, EveryInterfaceIdIsTheReleasedOne) {
  const IidCase cases[] = {
      {"ICoreWebView2Environment", ICoreWebView2Environment::kIid, "b96d755e-0319-4e92-a296-23436f46a1fc"},
      {"ICoreWebView2Controller", ICoreWebView2Controller::kIid, "4d00c0d1-9434-4eb6-8078-8697a560334f"},
      {"ICoreWebView2", ICoreWebView2::kIid, "76eceacb-0462-4d94-ac83-423a6793775e"},
      {"ICoreWebView2Settings", ICoreWebView2Settings::kIid, "e562e4f0-d7fa-43ac-8d71-c05150499f00"},
      {"ICoreWebView2NavigationStartingEventArgs", ICoreWebView2NavigationStartingEventArgs::kIid,
       "5b495469-e119-438a-9b18-7604f25f2e49"},
      {"ICoreWebView2WebMessageReceivedEventArgs", ICoreWebView2WebMessageReceivedEventArgs::kIid,
       "0f99a40c-e962-4207-9e92-e3d542eff849"},
      {"ICoreWebView2NewWindowRequestedEventArgs", ICoreWebView2NewWindowRequestedEventArgs::kIid,
       "34acb11c-fc37-4418-9132-f9c21d1eafb9"},
      {"ICoreWebView2PermissionRequestedEventArgs", ICoreWebView2PermissionRequestedEventArgs::kIid,
       "973ae2ef-ff18-4894-8fb2-3c758f046810"},
      {"ICoreWebView2ProcessFailedEventArgs", ICoreWebView2ProcessFailedEventArgs::kIid,
       "8155a9a4-1474-4a86-8cae-151b0fa6b8ca"},
      {"ICoreWebView2WebResourceRequestedEventArgs", ICoreWebView2WebResourceRequestedEventArgs::kIid,
       "453e667f-12c7-49d4-be6d-ddbe7956f57a"},
      {"ICoreWebView2WebResourceRequest", ICoreWebView2WebResourceRequest::kIid,
       "97055cd4-512c-4264-8b5f-e3f446cea6a5"},
      {"ICoreWebView2WebResourceResponse", ICoreWebView2WebResourceResponse::kIid,
       "aafcc94f-fa27-48fd-97df-830ef75aaec9"},
      {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::kIid, "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"},
      {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::kIid, "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"},
      {"ICoreWebView2NavigationStartingEventHandler", ICoreWebView2NavigationStartingEventHandler::kIid,
       "9adbe429-f36d-432b-9ddc-f8881fbd76e3"},
      {"ICoreWebView2WebMessageReceivedEventHandler", ICoreWebView2WebMessageReceivedEventHandler::kIid,
       "57213f19-00e6-49fa-8e07-898ea01ecbd2"},
      {"ICoreWebView2NewWindowRequestedEventHandler", ICoreWebView2NewWindowRequestedEventHandler::kIid,
       "d4c185fe-c81c-4989-97af-2d3fa7ab5651"},
      {"ICoreWebView2PermissionRequestedEventHandler", ICoreWebView2PermissionRequestedEventHandler::kIid,
       "15e1c6a3-c72a-4df3-91d7-d097fbec6bfd"},
      {"ICoreWebView2ProcessFailedEventHandler", ICoreWebView2ProcessFailedEventHandler::kIid,
       "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1"},
      {"ICoreWebView2WebResourceRequestedEventHandler", ICoreWebView2WebResourceRequestedEventHandler::kIid,
       "ab00b74c-15f1-4646-80e8-e76341d25d71"},
      {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler",
       ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::kIid, "b99369f3-9b11-47b5-bc6f-8e7895fcea17"},
      {"ICoreWebView2ExecuteScriptCompletedHandler", ICoreWebView2ExecuteScriptCompletedHandler::kIid,
       "49511172-cc67-4bca-9923-137112f4c4cc"},
      {"ICoreWebView2WindowCloseRequestedEventHandler", ICoreWebView2WindowCloseRequestedEventHandler::kIid,
       "5c19e9e0-092f-486b-affa-ca8231913039"},
  };
  // Each declared id is compared as text, so a failure shows both forms side by side.
  for (const auto& c : cases) EXPECT_EQ(iid_text(c.declared), c.published) << c.name;
}

TEST(WebView2Callback, AnswersItsOwnInterfaceAndCountsReferences) {
  int calls = 0;
  HRESULT seen = S_OK;
  // Wraps the lambda as an object of the handler interface. The lambda takes the same parameters
  // as that handler's Invoke.
  auto cb = make_callback<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT error, LPCWSTR) {
    ++calls;
    seen = error;
    return S_OK;
  });

  void* out = nullptr;
  // Asking for its own interface gives back the same object with one more reference.
  ASSERT_EQ(cb->QueryInterface(ICoreWebView2ExecuteScriptCompletedHandler::kIid, &out), S_OK);
  EXPECT_EQ(out, cb.get());
  // Release returns the count left. 1 means the query added exactly one reference on top of the
  // one cb holds.
  EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1U);
  // IUnknown is answered with the same object.
  ASSERT_EQ(cb->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1U);
  // Another callback's id (same shape, other interface) is refused.
  EXPECT_EQ(cb->QueryInterface(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::kIid, &out),
            E_NOINTERFACE);
  // A refused query sets the out pointer to null.
  EXPECT_EQ(out, nullptr);

  // Invoke passes its arguments on to the lambda and returns the lambda's result, so E_ABORT
  // arrives unchanged.
  EXPECT_EQ(cb->Invoke(E_ABORT, L"null"), S_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, E_ABORT);
}

TEST(WebView2Callback, AThrowingFunctionAnswersFailure) {
  auto cb = make_callback<ICoreWebView2WindowCloseRequestedEventHandler>(
      [](ICoreWebView2*, IUnknown*) -> HRESULT { throw std::runtime_error("boom"); });
  // The exception does not leave Invoke: it comes back as E_FAIL.
  EXPECT_EQ(cb->Invoke(nullptr, nullptr), E_FAIL);
}

}  // namespace
}  // namespace lark::platform::wv2
