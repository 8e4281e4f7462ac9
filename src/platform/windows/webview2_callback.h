#pragma once
// The two COM helpers the WebView2 window needs: a reference that releases
// what it holds, and one template that makes any of the runtime's one-method
// callbacks (an interface whose only method is Invoke) from a function.
//
// Threads: the runtime calls callbacks on the thread that made the
// environment (the main thread); the reference count is atomic all the same.

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

namespace lark::platform::wv2 {

/// Owns one reference to a COM object.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  /// Takes over a reference the caller owns (an out-parameter's).
  static ComRef adopt(T* p) {
    ComRef r;
    r.p_ = p;
    return r;
  }
  /// Adds a reference of its own.
  static ComRef share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  ComRef(const ComRef& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComRef& operator=(ComRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComRef() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  /// The out-parameter form: releases what is held and hands out the slot.
  T** put() {
    *this = ComRef();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

template <typename Interface, typename Method = decltype(&Interface::Invoke)>
class Callback;

/// A callback object of `Interface` that runs a function. It answers
/// QueryInterface for IUnknown and Interface::kIid only. Nothing thrown in the
/// function reaches the runtime: it answers E_FAIL instead.
template <typename Interface, typename... Args>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  /// A new callback with one reference, owned by the returned ComRef.
  static ComRef<Interface> make(Function fn) { return ComRef<Interface>::adopt(new Callback(std::move(fn))); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  explicit Callback(Function fn) : fn_(std::move(fn)) {}
  ~Callback() = default;

  std::atomic<ULONG> refs_{1};
  Function fn_;
};

/// Shorthand: `make_callback<ICoreWebView2...Handler>([](...) { ... })`.
template <typename Interface, typename F>
ComRef<Interface> make_callback(F&& fn) {
  return Callback<Interface>::make(std::forward<F>(fn));
}

}  // namespace lark::platform::wv2
