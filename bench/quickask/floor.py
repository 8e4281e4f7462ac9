#!/usr/bin/python3
"""The floor for the quick-ask benchmark: a bare GTK window holding one text
entry, hidden at start, that Ctrl+Alt+Space (grabbed from the X server, as
Lark grabs it) shows and focuses. Closing the window hides it again.

Prints "ready" once the key is grabbed, then for each press the wall-clock
time in milliseconds of the first frame painted with the window active and
the entry focused: "painted <ms>".
"""

import ctypes
import sys
import time

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

keybinder = ctypes.CDLL('libkeybinder-3.0.so.0')
keybinder.keybinder_bind.restype = ctypes.c_bool
keybinder.keybinder_get_current_event_time.restype = ctypes.c_uint32
Handler = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)

window = Gtk.Window(title='Quick ask floor')
window.set_default_size(1280, 820)
entry = Gtk.Entry()
window.add(entry)
entry.show()
window.connect('delete-event', lambda w, _e: w.hide() or True)
armed = {'on': False}


def pressed(_keys, _data):
    armed['on'] = True
    window.present_with_time(keybinder.keybinder_get_current_event_time())
    entry.grab_focus()


def painted(_clock):
    if armed['on'] and window.is_active() and entry.has_focus():
        armed['on'] = False
        print(f'painted {time.time() * 1000:.3f}', flush=True)


handler = Handler(pressed)
window.realize()
window.get_frame_clock().connect('after-paint', painted)
keybinder.keybinder_init()
if not keybinder.keybinder_bind(b'<Ctrl><Alt>space', handler, None):
    print('Ctrl+Alt+Space is taken', file=sys.stderr)
    sys.exit(1)


def ready():
    # The grab reaches the X server with the next flush; a press before it would be lost.
    Gdk.Display.get_default().sync()
    print('ready', flush=True)
    return False


GLib.idle_add(ready)
Gtk.main()
