#!/usr/bin/python3
"""The same engine's floor for the quick-ask benchmark: a bare WebKitGTK web
view in a GTK window, its page holding one text field, hidden at start, that
Ctrl+Alt+Space (grabbed from the X server, as Lark grabs it) shows; the page
focuses its field when the window gets the focus. Closing the window hides
it again.

Timed as Lark is timed: the page's first frame with the field focused and
the document focused, read by a task queued from that frame's animation
callback. Prints "ready" once the page is loaded and the key is grabbed,
then for each press "painted <ms>" (the page's wall clock).
"""

import ctypes
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gdk, GLib, Gtk, WebKit2  # noqa: E402

PAGE = """<!doctype html><meta charset="utf-8"><title>Quick ask WebKit floor</title>
<style>body{margin:0;font:16px sans-serif}input{width:60%;margin:40vh 20%;font:inherit}</style>
<input id="field" aria-label="Ask">
<script>
const field = document.getElementById('field');
window.addEventListener('focus', () => field.focus());
window.arm = () => {
  document.activeElement?.blur?.();
  const look = () => {
    if (document.activeElement === field && document.hasFocus()) {
      setTimeout(() => window.webkit.messageHandlers.painted.postMessage(String(Date.now())), 0);
      return;
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
};
</script>"""

keybinder = ctypes.CDLL('libkeybinder-3.0.so.0')
keybinder.keybinder_bind.restype = ctypes.c_bool
keybinder.keybinder_get_current_event_time.restype = ctypes.c_uint32
Handler = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)

window = Gtk.Window(title='Quick ask WebKit floor')
window.set_default_size(1280, 820)
content = WebKit2.UserContentManager()
content.register_script_message_handler('painted')
content.connect('script-message-received::painted',
                lambda _m, result: print(f'painted {result.get_js_value().to_string()}', flush=True))
view = WebKit2.WebView.new_with_user_content_manager(content)
window.add(view)
view.show()
window.connect('delete-event', lambda w, _e: w.hide() or True)


def pressed(_keys, _data):
    view.evaluate_javascript('arm()', -1, None, None, None, None, None)
    window.present_with_time(keybinder.keybinder_get_current_event_time())
    view.grab_focus()


handler = Handler(pressed)


def loaded(_view, event):
    if event != WebKit2.LoadEvent.FINISHED:
        return
    keybinder.keybinder_init()
    if not keybinder.keybinder_bind(b'<Ctrl><Alt>space', handler, None):
        print('Ctrl+Alt+Space is taken', file=sys.stderr)
        sys.exit(1)
    # The grab reaches the X server with the next flush; a press before it would be lost.
    Gdk.Display.get_default().sync()
    print('ready', flush=True)


view.connect('load-changed', loaded)
view.load_html(PAGE, 'about:blank')
window.realize()
GLib.idle_add(lambda: False)
Gtk.main()
