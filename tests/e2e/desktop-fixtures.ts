// Stand-ins for the desktop around the real shell, on the private session bus
// and X display of scripts/with-desktop.sh: another X client that holds
// Ctrl+Alt+Space, a desktop portal whose GlobalShortcuts binds it and reports
// an activation when told to on its standard input, and a notification
// service whose buttons the test clicks. And the shell started with a host
// on this computer, which these tests share.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort } from './pairing-fixtures';
import { launchShell, sh, trayName, type Browser, type Session } from './shell-harness';
import { waitFor } from '../../scripts/lib/wait.mjs';

// XGrabKey on the root window for Ctrl+Alt+Space, with and without Caps and
// Num Lock, through libX11 itself; held until standard input closes.
const KEY_HOLDER = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
if not d:
    sys.exit('no display')
root = x.XDefaultRootWindow(d)
key = x.XKeysymToKeycode(d, 0x20)
for extra in (0, 2, 16, 18):  # none, Lock, Mod2 (Num Lock), both
    x.XGrabKey(d, key, 4 | 8 | extra, root, 0, 1, 1)  # ControlMask | Mod1Mask
x.XSync(d, 0)
print('held', flush=True)
sys.stdin.read()
`;

// org.freedesktop.portal.GlobalShortcuts as far as a client binding one
// shortcut uses it. Each BindShortcuts is one JSON line on standard output;
// a line "activate" on standard input sends Activated for every bound id.
const PORTAL = `
import json, sys
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
XML = """<node><interface name="org.freedesktop.portal.GlobalShortcuts">
<method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
<method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
<arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
<signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
<property name="version" type="u" access="read"/>
</interface></node>"""
PATH = '/org/freedesktop/portal/desktop'
bound = []
bus = None
def respond(path, results):
    bus.emit_signal(None, path, 'org.freedesktop.portal.Request', 'Response', GLib.Variant('(ua{sv})', (0, results)))
    return False
def call(conn, sender, path, iface, method, params, invocation):
    who = sender[1:].replace('.', '_')
    if method == 'CreateSession':
        options = params.unpack()[0]
        request = '%s/request/%s/%s' % (PATH, who, options['handle_token'])
        session = '%s/session/%s/%s' % (PATH, who, options['session_handle_token'])
        invocation.return_value(GLib.Variant('(o)', (request,)))
        GLib.idle_add(respond, request, {'session_handle': GLib.Variant('s', session)})
    elif method == 'BindShortcuts':
        session, shortcuts, parent, options = params.unpack()
        print(json.dumps({'session': session, 'shortcuts': shortcuts}), flush=True)
        request = '%s/request/%s/%s' % (PATH, who, options['handle_token'])
        for sid, _ in shortcuts:
            bound.append((session, sid))
        invocation.return_value(GLib.Variant('(o)', (request,)))
        out = [(sid, {'description': GLib.Variant('s', props.get('description', '')),
                      'trigger_description': GLib.Variant('s', 'Ctrl+Alt+Space')}) for sid, props in shortcuts]
        GLib.idle_add(respond, request, {'shortcuts': GLib.Variant('a(sa{sv})', out)})
    else:
        invocation.return_dbus_error('org.freedesktop.DBus.Error.UnknownMethod', method)
def prop(conn, sender, path, iface, name):
    return GLib.Variant('u', 1)
def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    if line.strip() == 'activate':
        for session, sid in bound:
            bus.emit_signal(None, PATH, 'org.freedesktop.portal.GlobalShortcuts', 'Activated',
                            GLib.Variant('(osta{sv})', (session, sid, 0, {})))
    return True
node = Gio.DBusNodeInfo.new_for_xml(XML)
loop = GLib.MainLoop()
def on_bus(conn, name):
    global bus
    bus = conn
    conn.register_object(PATH, node.interfaces[0], call, prop, None)
def on_name(conn, name):
    print('ready', flush=True)
def on_lost(conn, name):
    print('lost', flush=True)
    loop.quit()
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.portal.Desktop', Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
loop.run()
`;

export interface Helper {
  process: ChildProcess;
  /** Everything it wrote so far. */
  output(): string;
  stop(): void;
}

async function startHelper(python: string, script: string, what: string, ready: string): Promise<Helper> {
  const child = spawn(python, ['-c', script], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout?.on('data', (d) => { out += String(d); });
  child.stderr?.on('data', (d) => { out += String(d); });
  await waitFor(what, async () => out.includes(ready) || child.exitCode !== null).catch(() => undefined);
  if (!out.includes(ready)) {
    child.kill();
    throw new Error(`${what} did not start: ${out}`);
  }
  return { process: child, output: () => out, stop: () => { child.stdin?.end(); child.kill(); } };
}

/** Another X client holding Ctrl+Alt+Space, so Lark's own grab fails. */
export function holdQuickAskKeys(python: string): Promise<Helper> {
  return startHelper(python, KEY_HOLDER, 'the program holding Ctrl+Alt+Space', 'held');
}

/** A stand-in desktop portal with GlobalShortcuts; `activate` sends Activated for what it bound. */
export async function startShortcutPortal(python: string): Promise<Helper & { activate(): void }> {
  const helper = await startHelper(python, PORTAL, 'the stand-in GlobalShortcuts portal', 'ready');
  return { ...helper, activate: () => { helper.process.stdin?.write('activate\n'); } };
}

// org.freedesktop.Notifications with buttons: each Notify and each
// CloseNotification is one JSON line on standard output; a line
// "invoke ID ACTION" on standard input sends ActionInvoked for it and then
// closes it as a person's click does.
const NOTIFICATIONS = `
import json, sys
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
XML = """<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/>
<arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""
PATH = '/org/freedesktop/Notifications'
IFACE = 'org.freedesktop.Notifications'
count = 0
bus = None
def say(record):
    print(json.dumps(record), flush=True)
def closed(nid, reason):
    bus.emit_signal(None, PATH, IFACE, 'NotificationClosed', GLib.Variant('(uu)', (nid, reason)))
def call(conn, sender, path, iface, method, params, invocation):
    global count
    if method == 'GetCapabilities':
        invocation.return_value(GLib.Variant('(as)', (['body', 'actions'],)))
    elif method == 'GetServerInformation':
        invocation.return_value(GLib.Variant('(ssss)', ('stand-in', 'lark-tests', '1', '1.2')))
    elif method == 'Notify':
        app, replaces, _, summary, body, actions = params.unpack()[:6]
        count += 1
        nid = replaces or count
        say({'id': nid, 'summary': summary, 'body': body, 'actions': actions})
        invocation.return_value(GLib.Variant('(u)', (nid,)))
    elif method == 'CloseNotification':
        nid = params.unpack()[0]
        say({'closed': nid})
        invocation.return_value(None)
        closed(nid, 3)
    else:
        invocation.return_value(None)
def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 3 and words[0] == 'invoke':
        nid = int(words[1])
        bus.emit_signal(None, PATH, IFACE, 'ActionInvoked', GLib.Variant('(us)', (nid, words[2])))
        closed(nid, 2)
    return True
node = Gio.DBusNodeInfo.new_for_xml(XML)
loop = GLib.MainLoop()
def on_bus(conn, name):
    global bus
    bus = conn
    conn.register_object(PATH, node.interfaces[0], call, None, None)
def on_name(conn, name):
    say({'ready': True})
def on_lost(conn, name):
    loop.quit()
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
Gio.bus_own_name(Gio.BusType.SESSION, IFACE, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
loop.run()
`;

export interface ShownNotification {
  id: number;
  summary: string;
  body: string;
  /** Pairs of action id and label, flattened as the protocol sends them. */
  actions: string[];
}

/** A notification service with buttons that can be clicked from the test. */
export async function startActionNotifications(python: string): Promise<Helper & {
  shown(): ShownNotification[];
  closed(): number[];
  invoke(id: number, action: string): void;
}> {
  const helper = await startHelper(python, NOTIFICATIONS, 'the stand-in notification service', '"ready"');
  const records = () => helper.output().split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l) as Record<string, unknown>);
  return {
    ...helper,
    shown: () => records().filter((r) => typeof r.summary === 'string') as unknown as ShownNotification[],
    closed: () => records().filter((r) => typeof r.closed === 'number').map((r) => r.closed as number),
    invoke: (id, action) => { helper.process.stdin?.write(`invoke ${id} ${action}\n`); },
  };
}

/** The shell with a host of its own on this computer (in a fresh folder), paired and online. */
export interface HostedShell {
  session: Session;
  /** The text of every match of `selector`. */
  texts(selector: string): Promise<string[]>;
  /** Ends the shell (and with it the host it started) and removes the host's folder. */
  close(): Promise<void>;
}

export async function launchWithLocalHost(): Promise<HostedShell> {
  const saved = process.env.LARK_HOST_DIR;
  const hostHome = mkdtempSync(join(tmpdir(), 'lark-desktop-host-'));
  const restore = () => {
    if (saved === undefined) delete process.env.LARK_HOST_DIR;
    else process.env.LARK_HOST_DIR = saved;
    rmSync(hostHome, { recursive: true, force: true });
  };
  writeFileSync(join(hostHome, 'config.json'), JSON.stringify({ port: await freePort() }));
  process.env.LARK_HOST_DIR = hostHome;
  let session: Session | undefined;
  try {
    session = await launchShell();
    const open = session;
    const texts = (selector: string) =>
      open.browser.execute((s: string) => Array.from(document.querySelectorAll(s)).map((e) => e.textContent ?? ''), selector);
    await waitFor('the local host to be paired and online', async () => ((await texts('.host-chip'))[0] ?? '').includes('ONLINE'), 60_000);
    return { session: open, texts, close: async () => { await open.close(); restore(); } };
  } catch (e) {
    await session?.close();
    restore();
    throw e;
  }
}

/** Types a message into the composer and sends it with Enter, as a person does. */
export async function sendMessage(browser: Browser, message: string): Promise<void> {
  const area = await browser.$('#composer-input');
  await area.click();
  await area.setValue(message);
  await browser.keys('Enter');
}

/** A property of the tray's StatusNotifierItem, as a panel reads it (gdbus's text form). */
export async function trayItemProperty(name: string): Promise<string> {
  return sh('gdbus', ['call', '--session', '--dest', await trayName(), '--object-path', '/StatusNotifierItem',
    '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name]);
}
