// A stand-in desktop notification service for the real shell tests: it owns
// org.freedesktop.Notifications on the private session bus (inside
// scripts/with-desktop.sh) and writes every notification it is sent as one
// JSON line to a log.

import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { waitFor } from '../../scripts/lib/wait.mjs';

// org.freedesktop.Notifications as far as libnotify uses it; each Notify is one JSON line in the log.
const NOTIFICATION_SERVICE = `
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
</interface></node>"""
log = sys.argv[1]
count = 0
def call(conn, sender, path, iface, method, params, invocation):
    global count
    if method == 'GetCapabilities':
        invocation.return_value(GLib.Variant('(as)', (['body'],)))
    elif method == 'GetServerInformation':
        invocation.return_value(GLib.Variant('(ssss)', ('stand-in', 'lark-tests', '1', '1.2')))
    elif method == 'Notify':
        app, _, _, summary, body = params.unpack()[:5]
        count += 1
        with open(log, 'a') as f:
            f.write(json.dumps({'app': app, 'summary': summary, 'body': body}) + '\\n')
        invocation.return_value(GLib.Variant('(u)', (count,)))
    else:
        invocation.return_value(None)
node = Gio.DBusNodeInfo.new_for_xml(XML)
loop = GLib.MainLoop()
def on_bus(conn, name):
    conn.register_object('/org/freedesktop/Notifications', node.interfaces[0], call, None, None)
def on_name(conn, name):
    print('ready', flush=True)
def on_lost(conn, name):
    print('lost', flush=True)
    loop.quit()
Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.Notifications', Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
loop.run()
`;

/** A Python that has GObject introspection (a version manager's python3 first on PATH may lack it). */
export function pythonWithGio(): string | undefined {
  for (const python of ['/usr/bin/python3', 'python3']) {
    try {
      execFileSync(python, ['-c', "import gi; gi.require_version('Gio', '2.0'); from gi.repository import Gio"], { stdio: 'ignore' });
      return python;
    } catch {
      // Try the next one.
    }
  }
  return undefined;
}

export async function startNotificationService(python: string, log: string): Promise<ChildProcess> {
  const service = spawn(python, ['-c', NOTIFICATION_SERVICE, log], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  service.stdout?.on('data', (d) => { out += String(d); });
  service.stderr?.on('data', (d) => { out += String(d); });
  await waitFor('the stand-in notification service', async () => out.includes('ready') || service.exitCode !== null)
    .catch(() => undefined);
  if (!out.includes('ready')) {
    service.kill();
    throw new Error(`the stand-in notification service did not start: ${out}`);
  }
  return service;
}

export interface Notification { app: string; summary: string; body: string }

/** The notifications in a log the service wrote, oldest first. */
export function notificationsIn(log: string): Notification[] {
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l) as Notification);
}
