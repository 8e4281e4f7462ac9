// lark-host-ctl: pairing links and device management for the host running in this home.
// It talks to the running host's admin endpoints with the token from admin.token.
import fs from 'node:fs';
import path from 'node:path';
import { hostHomeDir, readHostPort } from './home.js';

const USAGE = `Usage: lark-host-ctl <command>

Commands:
  pair [--ttl SECONDS] [--page ADDRESS]
                         print a fresh pairing link for this host (valid 120 s by default);
                         with --page, the page address with the link in its "pair" fragment
  devices [--json]       list the devices paired with this host
  revoke <device>        revoke a device by id (or by name when only one has it)

The host's home is LARK_HOST_DIR, else VALE_HOST_DIR, else the platform default;
the port is "port" in the home's config.json (7421 otherwise).`;

/** Device names come from devices: strip control characters so they cannot drive the terminal. */
export function printable(value) {
  return String(value ?? '').replace(/[\p{Cc}\u200b-\u200f\u202a-\u202e\u2066-\u2069]/gu, '?');
}

function when(ms) {
  return ms ? new Date(ms).toISOString().replace('T', ' ').slice(0, 16) : '-';
}

class CtlError extends Error {}

async function admin(env, method, route, body) {
  const home = hostHomeDir(env);
  const port = readHostPort(home);
  let token;
  try {
    token = fs.readFileSync(path.join(home, 'admin.token'), 'utf8').trim();
  } catch {
    throw new CtlError(`No admin.token in ${home}. Is the host running? Start it with: node host/src/index.js`);
  }
  let res;
  try {
    res = await fetch(`http://127.0.0.1:${port}/${route}`, {
      method,
      headers: { 'x-lark-admin': token, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch {
    throw new CtlError(`The Lark host is not running: nothing answers on 127.0.0.1:${port}.`);
  }
  const answer = await res.json().catch(() => ({}));
  if (res.status === 401) throw new CtlError(`The host on port ${port} refused the admin token in ${home}.`);
  if (!res.ok) throw new CtlError(answer?.error?.message ?? `The host answered HTTP ${res.status}.`);
  return answer;
}

/** Runs one command; returns the exit code. */
export async function runCtl(argv, { env = process.env, out = (s) => process.stdout.write(s + '\n'), err = (s) => process.stderr.write(s + '\n') } = {}) {
  const [command, ...rest] = argv;
  try {
    switch (command) {
      case 'pair': {
        let ttl = 120;
        let page = null;
        for (let i = 0; i < rest.length; i += 2) {
          const [flag, value] = [rest[i], rest[i + 1]];
          if (flag === '--ttl' && /^\d+$/.test(value ?? '')) ttl = Number(value);
          else if (flag === '--page' && /^https?:\/\//.test(value ?? '')) page = value;
          else throw new CtlError('Usage: lark-host-ctl pair [--ttl SECONDS] [--page ADDRESS]');
        }
        const { url } = await admin(env, 'POST', 'admin/offers', { ttlSeconds: ttl });
        out(page ? `${page.split('#')[0]}#pair=${encodeURIComponent(url)}` : url);
        return 0;
      }
      case 'devices': {
        const { devices } = await admin(env, 'GET', 'admin/devices');
        if (rest[0] === '--json') {
          out(JSON.stringify(devices, null, 2));
          return 0;
        }
        if (devices.length === 0) {
          out('No devices are paired with this host. Pair one with: lark-host-ctl pair');
          return 0;
        }
        const rows = [['ID', 'NAME', 'PAIRED', 'LAST SEEN', 'STATUS'], ...devices.map((d) => [
          d.id, printable(d.name), when(d.pairedAt), when(d.lastSeenAt), d.revokedAt ? 'revoked' : 'active',
        ])];
        const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
        for (const row of rows) out(row.map((cell, i) => cell.padEnd(widths[i])).join('  ').trimEnd());
        return 0;
      }
      case 'revoke': {
        if (rest.length !== 1) throw new CtlError('Usage: lark-host-ctl revoke <device>');
        const { device } = await admin(env, 'POST', 'admin/devices/revoke', { device: rest[0] });
        out(`Revoked ${printable(device.name)} (${device.id}). Its next request gets 401.`);
        return 0;
      }
      case undefined:
      case 'help':
      case '--help':
      case '-h':
        out(USAGE);
        return command === undefined ? 2 : 0;
      default:
        err(`Unknown command "${printable(command)}".\n\n${USAGE}`);
        return 2;
    }
  } catch (e) {
    if (e instanceof CtlError) {
      err(`lark-host-ctl: ${e.message}`);
      return 1;
    }
    throw e;
  }
}
