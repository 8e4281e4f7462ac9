// The documents folder's list and read, diagnostics, and the support report: a plain-text
// summary saved into the documents folder with none of the host's secrets in it.
import os from 'node:os';
import { text } from '../params.js';
import { HOST_VERSION } from '../service.js';
import { activeEngine } from './engines.js';
import { ENGINE_IDS, ENGINE_NAMES } from '../engines/index.js';

const operatingSystem = () => `${os.type()} ${os.release()} (${os.arch()})`;

const namesOrNone = (names) => names.join(', ') || 'none';

function reportLines(s, at, found) {
  const threads = Object.values(s.threads).map((r) => r.thread);
  const byState = {};
  for (const t of threads) byState[t.state] = (byState[t.state] ?? 0) + 1;
  return [
    'Lark development host: problem report',
    `Written: ${new Date(at).toISOString()}`,
    `Host version: ${HOST_VERSION}`,
    `Node.js: ${process.version}`,
    `Operating system: ${operatingSystem()}`,
    `Uptime: ${Math.round(process.uptime())} s`,
    '',
    `Devices: ${s.devices.filter((d) => !d.revokedAt).length} paired, ${s.devices.filter((d) => d.revokedAt).length} revoked`,
    `Threads: ${threads.length} (${namesOrNone(Object.entries(byState).map(([k, v]) => `${k} ${v}`))})`,
    `Skills: ${s.skills.length}; workflows: ${s.workflows.length}`,
    `Connectors on: ${namesOrNone(s.connectors.filter((c) => c.enabled).map((c) => c.id))}`,
    `Accounts signed in: ${namesOrNone(Object.entries(s.accounts).filter(([, a]) => a.signedIn).map(([k]) => k))}`,
    `Engine: ${activeEngine({ preferred: s.engines.preferred, entries: found ?? s.engines.entries }) ?? 'none'} (preferred ${s.engines.preferred}, speed ${s.engines.speed})`,
    ...(found ? ENGINE_IDS.map((id) => `  ${ENGINE_NAMES[id]}: ${found[id].installed ? `${found[id].version ?? 'installed'}, ${found[id].signedIn ? 'signed in' : 'signed out'}` : 'not found'}`) : []),
    `Provider failures: ${s.counts.providerFailureCount}`,
    '',
    'Event counts:',
    ...Object.entries(s.counts.eventCounts).map(([k, v]) => `  ${k}: ${v}`),
    '',
  ];
}

/** Registers document.list, document.read, diagnostics.get and support.report. */
export function registerReports(define, { service, state, now, tokensToHide }) {
  define('document.list', () => ({ documents: service.documents.list() }));
  define('document.read', (p) => ({ document: service.documents.read(text(p, 'path', { max: 4096 })) }));

  define('diagnostics.get', () => {
    const found = service.engines?.status() ?? null;
    const engines = found ? ENGINE_IDS.map((id) => ({ id, installed: found[id].installed, signedIn: found[id].signedIn, version: found[id].version })) : [];
    // The client shows the host's version line; the engines' versions go on it.
    const versions = engines.filter((e) => e.version).map((e) => `${ENGINE_NAMES[e.id]} ${e.version}`);
    return {
      appVersion: versions.length ? `${HOST_VERSION} (${versions.join(', ')})` : HOST_VERSION,
      operatingSystemVersion: operatingSystem(),
      providerFailureCount: state().counts.providerFailureCount,
      eventCounts: { ...state().counts.eventCounts },
      engines,
      engineLinesSkipped: state().counts.engineLinesSkipped ?? 0,
    };
  });

  define('support.report', () => {
    let report = reportLines(state(), now(), service.engines?.status() ?? null).join('\n');
    // Belt and braces: none of the host's secrets may appear, whatever the fields above hold.
    for (const secret of tokensToHide()) if (secret) report = report.split(secret).join('[hidden]');
    const stamp = new Date(now()).toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);
    return { file: service.documents.saveNew(`lark-report-${stamp}.txt`, report) };
  });
}
