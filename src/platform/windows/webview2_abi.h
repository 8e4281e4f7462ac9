/*
 * Declares, as abstract structs deriving from IUnknown, the WebView2 runtime interfaces that the
 * window calls, so a pointer the runtime hands out can be called straight through its vtable. The
 * types chain together: an environment-completed handler receives an ICoreWebView2Environment,
 * whose CreateCoreWebView2Controller reports to a controller-completed handler that receives an
 * ICoreWebView2Controller, and get_CoreWebView2 on that controller yields the ICoreWebView2 used
 * for navigation, scripts, settings and events. Each event is subscribed by passing a handler
 * object to an add_ method and getting an EventToken back. The runtime then calls that handler's
 * Invoke with an args interface, whose getters and setters pass the answer back.
 */
#pragma once
// Our declarations of the WebView2 runtime's COM interfaces: the part of its
// published binary interface that the window calls, written here because no
// package source these machines reach carries the SDK.
//
// Each interface lists its methods in the runtime's vtable order. Methods the
// window never calls keep their slot as a `reserved_<slot>` placeholder; the
// methods after the last one called are left out (a vtable may be longer than
// what a caller declares). Every interface and interface id below was read
// from the released SDK 1.0.1020.30 (webview2.idl) and checked unchanged in
// 1.0.2849.39: these are all interfaces of the runtime's first stable
// release, so any runtime at or above kMinimumRuntimeVersion has them.
// tests/platform/windows/webview2_abi_test.cc holds each called method's slot
// and each interface id against one table.
//
// Strings the runtime hands out (LPWSTR out-parameters) are the caller's to
// free with CoTaskMemFree.

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

namespace lark::platform::wv2 {

/// The oldest runtime whose interfaces match these declarations.
inline constexpr const wchar_t* kMinimumRuntimeVersion = L"86.0.616.0";

/// EventRegistrationToken of the runtime's add_/remove_ pairs.
struct EventToken {
  // Written by each add_ method through its out-pointer. The 64-bit field gives the struct the
  // size and alignment of the runtime's token, so the runtime can write it directly.
  __int64 value;
};

// Passed to ICoreWebView2PermissionRequestedEventArgs::put_State. The int base keeps the enum the
// size of the integer the runtime expects, and the values are spelled out so each name always
// equals the number sent.
enum PermissionState : int { kPermissionDefault = 0, kPermissionAllow = 1, kPermissionDeny = 2 };

// Read through get_ProcessFailedKind, where the runtime writes a plain integer, so each enumerator
// must carry exactly the number the runtime uses.
enum ProcessFailedKind : int {
  kBrowserProcessExited = 0,
  kRenderProcessExited = 1,
  kRenderProcessUnresponsive = 2,
  kFrameRenderProcessExited = 3,
};

// Only one context is named because it is the only value this code passes to
// AddWebResourceRequestedFilter.
enum WebResourceContext : int { kResourceContextAll = 0 };

// MoveFocus takes only this reason here.
enum MoveFocusReason : int { kMoveFocusProgrammatic = 0 };

// Forward declarations, because the handlers and the objects refer to each other by pointer before
// their bodies appear. Only pointers are used, so the incomplete types are enough.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;

// ---- Callbacks: one Invoke each, at slot 3. SDK 1.0.1020.30.

/// SDK 1.0.1020.30.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // A static constexpr member adds nothing to an object, so the struct still holds only its vtable
  // pointer. The id is what QueryInterface compares when the runtime asks whether this handler is
  // the interface it wants.
  static constexpr GUID kIid = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  // Invoke is at slot 3, directly after IUnknown's QueryInterface, AddRef and Release at 0 to 2.
  // That is why every callback below declares exactly one method. The HRESULT reports whether
  // creation worked, and the environment is the object the controller is then made from.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* result) = 0;
};

/// SDK 1.0.1020.30.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID kIid = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  // Receives the controller after ICoreWebView2Environment::CreateCoreWebView2Controller, which is
  // the second step of the chain.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* result) = 0;
};

/// SDK 1.0.1020.30. Also the handler of FrameNavigationStarting.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID kIid = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  // One handler type serves two events: add_NavigationStarting at slot 7 and
  // add_FrameNavigationStarting at slot 17 both take it. Its args expose the target URI and
  // put_Cancel.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

/// SDK 1.0.1020.30.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  // The args give the sender's source URI and, through TryGetWebMessageAsString, the posted text.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

/// SDK 1.0.1020.30.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
  // The args give the requested URI, and put_Handled marks the request as taken care of.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

/// SDK 1.0.1020.30.
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
  // The args let the handler decide the request through put_State with a PermissionState.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

/// SDK 1.0.1020.30.
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
  // The args say which kind of process failed, as a ProcessFailedKind.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

/// SDK 1.0.1020.30.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
  // Fires for requests that match a filter added with AddWebResourceRequestedFilter. The args
  // carry the request and accept a response made by the environment.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

/// SDK 1.0.1020.30.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr GUID kIid = {0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
  // `id` is an input string from the runtime, not one of the LPWSTR out-parameters that the caller
  // frees.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};

/// SDK 1.0.1020.30.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr GUID kIid = {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
  // The script's result arrives as JSON text, and `error` says whether the script ran.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result_as_json) = 0;
};

/// SDK 1.0.1020.30. The event's arguments are a bare IUnknown.
struct ICoreWebView2WindowCloseRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x5c19e9e0, 0x092f, 0x486b, {0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39}};
  // The args are typed only as IUnknown, so nothing beyond the three IUnknown slots is called on
  // them.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

// ---- The runtime's objects.

/// SDK 1.0.1020.30.
struct ICoreWebView2Environment : IUnknown {
  // Only two slots are declared. Later environment methods are left out, because a caller may
  // declare a shorter vtable than the real one.
  static constexpr GUID kIid = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  // Builds a response from a stream, a status code, a reason phrase and a header block. The result
  // goes back through ICoreWebView2WebResourceRequestedEventArgs::put_Response.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;  // 4
};

/// SDK 1.0.1020.30.
struct ICoreWebView2Controller : IUnknown {
  static constexpr GUID kIid = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  // Placeholders take no parameters. They are never called, so only their position matters: each
  // one moves the next declared method onto its slot.
  virtual HRESULT STDMETHODCALLTYPE reserved_3() = 0;  // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE reserved_5() = 0;  // get_Bounds
  // The bounds are passed by value as a RECT, in the parent window's coordinates.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE reserved_7() = 0;  // get_ZoomFactor
  virtual HRESULT STDMETHODCALLTYPE reserved_8() = 0;  // put_ZoomFactor
  virtual HRESULT STDMETHODCALLTYPE reserved_9() = 0;  // add_ZoomFactorChanged
  virtual HRESULT STDMETHODCALLTYPE reserved_10() = 0;  // remove_ZoomFactorChanged
  virtual HRESULT STDMETHODCALLTYPE reserved_11() = 0;  // SetBoundsAndZoomFactor
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE reserved_13() = 0;  // add_MoveFocusRequested
  virtual HRESULT STDMETHODCALLTYPE reserved_14() = 0;  // remove_MoveFocusRequested
  virtual HRESULT STDMETHODCALLTYPE reserved_15() = 0;  // add_GotFocus
  virtual HRESULT STDMETHODCALLTYPE reserved_16() = 0;  // remove_GotFocus
  virtual HRESULT STDMETHODCALLTYPE reserved_17() = 0;  // add_LostFocus
  virtual HRESULT STDMETHODCALLTYPE reserved_18() = 0;  // remove_LostFocus
  virtual HRESULT STDMETHODCALLTYPE reserved_19() = 0;  // add_AcceleratorKeyPressed
  virtual HRESULT STDMETHODCALLTYPE reserved_20() = 0;  // remove_AcceleratorKeyPressed
  virtual HRESULT STDMETHODCALLTYPE reserved_21() = 0;  // get_ParentWindow
  virtual HRESULT STDMETHODCALLTYPE reserved_22() = 0;  // put_ParentWindow
  // Slot 23 comes after the placeholders for slots 13 to 22, which are the focus, accelerator and
  // parent-window pairs.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;  // 23
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;  // 24
  // The last controller slot declared, and the way to reach the ICoreWebView2 that the rest of the
  // window works with.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;  // 25
};

/// SDK 1.0.1020.30.
struct ICoreWebView2 : IUnknown {
  static constexpr GUID kIid = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  // Returns the settings object whose put_ methods configure the view.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;  // 6
  // Subscribes to top-level navigations. Frame navigations need the separate
  // add_FrameNavigationStarting at slot 17, which uses the same handler type.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventToken* token) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE reserved_8() = 0;  // remove_NavigationStarting
  virtual HRESULT STDMETHODCALLTYPE reserved_9() = 0;  // add_ContentLoading
  virtual HRESULT STDMETHODCALLTYPE reserved_10() = 0;  // remove_ContentLoading
  virtual HRESULT STDMETHODCALLTYPE reserved_11() = 0;  // add_SourceChanged
  virtual HRESULT STDMETHODCALLTYPE reserved_12() = 0;  // remove_SourceChanged
  virtual HRESULT STDMETHODCALLTYPE reserved_13() = 0;  // add_HistoryChanged
  virtual HRESULT STDMETHODCALLTYPE reserved_14() = 0;  // remove_HistoryChanged
  virtual HRESULT STDMETHODCALLTYPE reserved_15() = 0;  // add_NavigationCompleted
  virtual HRESULT STDMETHODCALLTYPE reserved_16() = 0;  // remove_NavigationCompleted
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                EventToken* token) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE reserved_18() = 0;  // remove_FrameNavigationStarting
  virtual HRESULT STDMETHODCALLTYPE reserved_19() = 0;  // add_FrameNavigationCompleted
  virtual HRESULT STDMETHODCALLTYPE reserved_20() = 0;  // remove_FrameNavigationCompleted
  virtual HRESULT STDMETHODCALLTYPE reserved_21() = 0;  // add_ScriptDialogOpening
  virtual HRESULT STDMETHODCALLTYPE reserved_22() = 0;  // remove_ScriptDialogOpening
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                            EventToken* token) = 0;  // 23
  virtual HRESULT STDMETHODCALLTYPE reserved_24() = 0;  // remove_PermissionRequested
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventToken* token) = 0;  // 25
  virtual HRESULT STDMETHODCALLTYPE reserved_26() = 0;  // remove_ProcessFailed
  // Registers a script to run in each new document. The registration's id is reported later
  // through the completion handler.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  virtual HRESULT STDMETHODCALLTYPE reserved_28() = 0;  // RemoveScriptToExecuteOnDocumentCreated
  // Runs a script in the current document, and its result comes back as JSON through the handler.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
  virtual HRESULT STDMETHODCALLTYPE reserved_30() = 0;  // CapturePreview
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;  // 31
  // Sends JSON text to the page, which is the other direction from add_WebMessageReceived at slot
  // 34.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;  // 32
  virtual HRESULT STDMETHODCALLTYPE reserved_33() = 0;  // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventToken* token) = 0;  // 34
  virtual HRESULT STDMETHODCALLTYPE reserved_35() = 0;  // remove_WebMessageReceived
  virtual HRESULT STDMETHODCALLTYPE reserved_36() = 0;  // CallDevToolsProtocolMethod
  virtual HRESULT STDMETHODCALLTYPE reserved_37() = 0;  // get_BrowserProcessId
  virtual HRESULT STDMETHODCALLTYPE reserved_38() = 0;  // get_CanGoBack
  virtual HRESULT STDMETHODCALLTYPE reserved_39() = 0;  // get_CanGoForward
  virtual HRESULT STDMETHODCALLTYPE reserved_40() = 0;  // GoBack
  virtual HRESULT STDMETHODCALLTYPE reserved_41() = 0;  // GoForward
  virtual HRESULT STDMETHODCALLTYPE reserved_42() = 0;  // GetDevToolsProtocolEventReceiver
  virtual HRESULT STDMETHODCALLTYPE reserved_43() = 0;  // Stop
  // Slot 44 follows the placeholders for slots 35 to 43, so every one of those must stay in place.
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventToken* token) = 0;  // 44
  virtual HRESULT STDMETHODCALLTYPE reserved_45() = 0;  // remove_NewWindowRequested
  virtual HRESULT STDMETHODCALLTYPE reserved_46() = 0;  // add_DocumentTitleChanged
  virtual HRESULT STDMETHODCALLTYPE reserved_47() = 0;  // remove_DocumentTitleChanged
  virtual HRESULT STDMETHODCALLTYPE reserved_48() = 0;  // get_DocumentTitle
  virtual HRESULT STDMETHODCALLTYPE reserved_49() = 0;  // AddHostObjectToScript
  virtual HRESULT STDMETHODCALLTYPE reserved_50() = 0;  // RemoveHostObjectFromScript
  // A parameterless call at slot 51, placed after the host-object placeholders.
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;  // 51
  virtual HRESULT STDMETHODCALLTYPE reserved_52() = 0;  // add_ContainsFullScreenElementChanged
  virtual HRESULT STDMETHODCALLTYPE reserved_53() = 0;  // remove_ContainsFullScreenElementChanged
  virtual HRESULT STDMETHODCALLTYPE reserved_54() = 0;  // get_ContainsFullScreenElement
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventToken* token) = 0;  // 55
  virtual HRESULT STDMETHODCALLTYPE reserved_56() = 0;  // remove_WebResourceRequested
  // Takes a URI pattern and a resource context. Matching requests then reach the
  // WebResourceRequested handler added at slot 55.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                  WebResourceContext context) = 0;  // 57
  virtual HRESULT STDMETHODCALLTYPE reserved_58() = 0;  // RemoveWebResourceRequestedFilter
  // The last ICoreWebView2 slot declared, and every method past it is left out. The args of its
  // event come as a bare IUnknown.
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                             EventToken* token) = 0;  // 59
};

/// SDK 1.0.1020.30. Every getter is a placeholder: the window only sets.
struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID kIid = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  // Getters and setters alternate in this interface: each odd slot is a placeholder for the getter
  // and the following even slot holds its put_. Slot 3 pairs with 4, and so on up to 19 with 20.
  virtual HRESULT STDMETHODCALLTYPE reserved_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL on) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE reserved_5() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE reserved_7() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL on) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE reserved_9() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE reserved_11() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE reserved_13() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE reserved_15() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL on) = 0;  // 16
  virtual HRESULT STDMETHODCALLTYPE reserved_17() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) = 0;  // 18
  virtual HRESULT STDMETHODCALLTYPE reserved_19() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL on) = 0;  // 20
};

/// SDK 1.0.1020.30. The arguments of NavigationStarting and FrameNavigationStarting.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr GUID kIid = {0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
  // The URI being navigated to, as an out-string the caller frees.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE reserved_4() = 0;  // get_IsUserInitiated
  virtual HRESULT STDMETHODCALLTYPE reserved_5() = 0;  // get_IsRedirected
  virtual HRESULT STDMETHODCALLTYPE reserved_6() = 0;  // get_RequestHeaders
  virtual HRESULT STDMETHODCALLTYPE reserved_7() = 0;  // get_Cancel
  // Passing TRUE stops the navigation. Slot 7, the matching getter, is never called.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
};

/// SDK 1.0.1020.30.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
  // The URI of the document that posted the message.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE reserved_4() = 0;  // get_WebMessageAsJson
  /// Fails (E_INVALIDARG) when the page posted something other than a string.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;  // 5
};

/// SDK 1.0.1020.30.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE reserved_4() = 0;  // put_NewWindow
  virtual HRESULT STDMETHODCALLTYPE reserved_5() = 0;  // get_NewWindow
  // Slots 4 and 5, put_NewWindow and get_NewWindow, stay placeholders, so no new window object is
  // ever supplied through these declarations.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
};

/// SDK 1.0.1020.30.
struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
  virtual HRESULT STDMETHODCALLTYPE reserved_3() = 0;  // get_Uri
  virtual HRESULT STDMETHODCALLTYPE reserved_4() = 0;  // get_PermissionKind
  virtual HRESULT STDMETHODCALLTYPE reserved_5() = 0;  // get_IsUserInitiated
  virtual HRESULT STDMETHODCALLTYPE reserved_6() = 0;  // get_State
  // The state is passed as the int-based PermissionState, so the values 0 to 2 reach the runtime
  // unchanged.
  virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;  // 7
};

/// SDK 1.0.1020.30.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
  // The only slot declared. The kind is written into the caller's ProcessFailedKind variable.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;  // 3
};

/// SDK 1.0.1020.30.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
  // Returns the request, and ICoreWebView2WebResourceRequest::get_Uri reads its address from it.
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE reserved_4() = 0;  // get_Response
  // Slot 4, get_Response, is skipped. Only the setter is needed to hand back a response made by
  // CreateWebResourceResponse.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;  // 5
};

/// SDK 1.0.1020.30.
struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr GUID kIid = {0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
  // The address of the request, as an out-string the caller frees.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
};

/// SDK 1.0.1020.30. Handed back to the runtime as made; no method is called.
struct ICoreWebView2WebResourceResponse : IUnknown {
  // With no methods of its own, the struct still holds only the vtable pointer. The response
  // pointer is passed from CreateWebResourceResponse straight to put_Response, so IUnknown is all
  // that is needed.
  static constexpr GUID kIid = {0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
};

/// The runtime DLL's exported entry point (EmbeddedBrowserWebView.dll,
/// "CreateWebViewEnvironmentWithOptionsInternal"). `runtime_kind` is 0 for an
/// installed (Evergreen) runtime and 1 for a fixed-version folder.
using CreateEnvironmentInternalFn = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_kind, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

/// WebView2Loader.dll's documented function ("CreateCoreWebView2EnvironmentWithOptions").
using CreateEnvironmentWithOptionsFn = HRESULT(STDMETHODCALLTYPE*)(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace lark::platform::wv2
