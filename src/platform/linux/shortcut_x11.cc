// The global shortcut as a passive key grab on the X11 root window. The grab
// is made once for each combination of the lock modifiers (Caps Lock, Num
// Lock, Scroll Lock) so their state does not matter; the pressed chord is
// checked once more against the exact modifier set before the handler runs.

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/shortcut.h"
#include "platform/threads.h"

namespace lark::platform {
namespace {

unsigned modifiers_from_x(unsigned state) {
  unsigned m = 0;
  if (state & ShiftMask) m |= kShift;
  if (state & ControlMask) m |= kControl;
  if (state & Mod1Mask) m |= kAlt;
  if (state & Mod4Mask) m |= kSuper;
  return m;
}

unsigned x_from_modifiers(unsigned m) {
  unsigned state = 0;
  if (m & kShift) state |= ShiftMask;
  if (m & kControl) state |= ControlMask;
  if (m & kAlt) state |= Mod1Mask;
  if (m & kSuper) state |= Mod4Mask;
  return state;
}

// The modifier bit a lock key is mapped to (Num Lock is usually Mod2).
unsigned lock_mask(Display* dpy, KeySym sym) {
  KeyCode code = XKeysymToKeycode(dpy, sym);
  if (code == 0) return 0;
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  for (int i = 0; i < 8 && mask == 0; ++i) {
    for (int j = 0; j < map->max_keypermod; ++j) {
      if (map->modifiermap[i * map->max_keypermod + j] == code) {
        mask = 1u << i;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// Whether the X server has hung up on this connection (it ended with the
// session). Asks the socket, not Xlib: a request on a dead connection goes to
// the I/O error handler, which ends the process.
bool server_gone(Display* dpy) {
  char byte;
  ssize_t n = recv(ConnectionNumber(dpy), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

class X11Shortcut final : public GlobalShortcut {
 public:
  X11Shortcut(Chord chord, std::function<void()> on_pressed) : chord_(chord), on_pressed_(std::move(on_pressed)) {}

  ~X11Shortcut() override {
    if (root_ == nullptr) return;
    gdk_window_remove_filter(root_, &X11Shortcut::filter, this);
    // A server that is gone took the grabs with it.
    if (server_gone(dpy_)) return;
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    for (unsigned extra : grabbed_) XUngrabKey(dpy_, keycode_, base_ | extra, xroot_);
    XFlush(dpy_);
    gdk_x11_display_error_trap_pop_ignored(gd);
  }

  Result<void> grab() {
    GdkDisplay* gd = gdk_display_get_default();
    if (gd == nullptr || !GDK_IS_X11_DISPLAY(gd)) {
      return fail("The global shortcut needs an X11 display.");
    }
    dpy_ = GDK_DISPLAY_XDISPLAY(gd);
    root_ = gdk_get_default_root_window();
    xroot_ = GDK_WINDOW_XID(root_);
    keycode_ = XKeysymToKeycode(dpy_, chord_.key);
    if (keycode_ == 0) return fail("The shortcut's key is not on this keyboard.");
    base_ = x_from_modifiers(chord_.modifiers);

    std::vector<unsigned> locks{LockMask};
    for (KeySym s : {static_cast<KeySym>(XK_Num_Lock), static_cast<KeySym>(XK_Scroll_Lock)}) {
      unsigned m = lock_mask(dpy_, s);
      if (m != 0 && m != base_) locks.push_back(m);
    }
    lock_bits_ = 0;
    for (unsigned m : locks) lock_bits_ |= m;
    // Every subset of the lock masks.
    std::vector<unsigned> extras{0};
    for (unsigned m : locks) {
      size_t n = extras.size();
      for (size_t i = 0; i < n; ++i) extras.push_back(extras[i] | m);
    }

    gdk_x11_display_error_trap_push(gd);
    for (unsigned extra : extras) {
      XGrabKey(dpy_, keycode_, base_ | extra, xroot_, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(dpy_, False);
    if (gdk_x11_display_error_trap_pop(gd) != 0) {
      // Someone else holds the chord: give back whatever we got.
      gdk_x11_display_error_trap_push(gd);
      for (unsigned extra : extras) XUngrabKey(dpy_, keycode_, base_ | extra, xroot_);
      XSync(dpy_, False);
      gdk_x11_display_error_trap_pop_ignored(gd);
      root_ = nullptr;
      return fail("Another program already uses this keyboard shortcut.");
    }
    grabbed_ = extras;
    // Held keys repeat as presses only, without releases in between, so a
    // press while the key is down is a repeat.
    XkbSetDetectableAutoRepeat(dpy_, True, nullptr);
    gdk_window_add_filter(root_, &X11Shortcut::filter, this);
    return {};
  }

 private:
  static GdkFilterReturn filter(GdkXEvent* xev, GdkEvent*, gpointer self) {
    auto* s = static_cast<X11Shortcut*>(self);
    auto* ev = static_cast<XEvent*>(xev);
    if ((ev->type != KeyPress && ev->type != KeyRelease) || ev->xkey.keycode != s->keycode_) {
      return GDK_FILTER_CONTINUE;
    }
    if (ev->type == KeyRelease) {
      s->down_ = false;
      return GDK_FILTER_REMOVE;
    }
    if (s->down_) return GDK_FILTER_REMOVE;
    s->down_ = true;
    Chord pressed{modifiers_from_x(ev->xkey.state & ~s->lock_bits_), s->chord_.key};
    if (chord_matches(s->chord_, pressed) && s->on_pressed_) s->on_pressed_();
    return GDK_FILTER_REMOVE;
  }

  Chord chord_;
  std::function<void()> on_pressed_;
  Display* dpy_ = nullptr;
  GdkWindow* root_ = nullptr;
  Window xroot_ = 0;
  KeyCode keycode_ = 0;
  unsigned base_ = 0;
  unsigned lock_bits_ = 0;
  std::vector<unsigned> grabbed_;
  bool down_ = false;
};

}  // namespace

Result<std::unique_ptr<GlobalShortcut>> register_global_shortcut(const Chord& chord,
                                                                 std::function<void()> on_pressed) {
  LARK_ASSERT_MAIN_THREAD();
  auto s = std::make_unique<X11Shortcut>(chord, std::move(on_pressed));
  Result<void> r = s->grab();
  if (!r) return fail(r.error());
  return std::unique_ptr<GlobalShortcut>(std::move(s));
}

}  // namespace lark::platform
