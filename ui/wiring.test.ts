// The wiring holds: every action a template can emit has a handler, every
// form that is submitted and every select whose change means something has
// one too, and after the wiring no part or hook is left a no-op.

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Account, ApprovalRequest, Connector, Message, Thread, TrustAction, Workflow } from './host/types';
import { blankHooks, hooks } from './state/hooks';
import { initialLark, initialState, type AppState, type Editor } from './state/state';
import { changeHandlers, formHandlers, hasAction } from './input/dispatch';
import { blankSessionUi, sessionUi } from './state/session';
import { renderEditor } from './views/editors';
import { homeMarkup } from './views/home';
import { frameOf } from './views/keyed';
import { renderEngineSetupCard, renderGettingStarted, renderWelcome } from './views/onboarding';
import { paletteEntries } from './views/palette';
import { blankParts, parts } from './views/parts';
import { renderBrowser, renderDashboards, renderDocuments } from './views/places';
import { renderSettings } from './views/settings';
import { sidebarMarkup } from './views/sidebar';
import { renderTopBar } from './views/topbar';
import { wireDocument } from './wiring';

const ALL_CAPABILITIES = ['connectors', 'engines', 'engine-connect', 'accounts', 'email-alerts', 'labs', 'speed', 'support-report', 'new-chat', 'delete'];

const thread = (id: string, state: string, updatedAt = 1): Thread => ({ id, title: id, state, updatedAt, lastEventSequence: 1, botProfileIDs: ['lark'] });

const connector = (id: string, extra: Partial<Connector>): Connector => ({
  id,
  name: id,
  blurb: `${id} blurb`,
  category: 'work',
  enabled: false,
  configured: false,
  builtIn: false,
  custom: false,
  signedIn: false,
  hasClient: false,
  hasToken: false,
  ...extra,
});

const account = (provider: string, extra: Partial<Account>): Account => ({
  provider,
  name: provider,
  configured: false,
  signedIn: false,
  signingIn: false,
  personal: false,
  ...extra,
});

const approval: ApprovalRequest = {
  requestID: 'r',
  nonce: 'n',
  reason: 'Send an email',
  detail: { risk: 'send', title: 'Send', preview: 'p', verb: 'Send', allowToday: true, editable: { label: 'To', value: 'a@b' } },
} as ApprovalRequest;

const workflows: Workflow[] = [
  { id: 'w1', name: 'Friday', enabled: false, steps: [{ skillID: null, prompt: 'a' }, { skillID: null, prompt: 'b' }], schedule: { days: [5], time: '16:00' }, lastRunAt: 1, lastResult: 'ok' },
  { id: 'labs-morning-brief', name: 'Brief', enabled: true, steps: [{ skillID: null, prompt: 'x' }], schedule: { days: [1, 2, 3, 4, 5], time: '07:45' } },
];

/** A state in which as much as possible is drawn: every capability, every kind of connector and engine state. */
function richState(): AppState {
  const threads = [thread('t1', 'approval_required', 5), thread('t2', 'working', 4), thread('t3', 'done', 3), thread('t4', 'failed', 2)];
  const messages: Message[] = [
    { id: 'm1', role: 'user', text: 'hello' },
    { id: 'm2', role: 'assistant', text: 'hi' },
  ];
  return {
    ...initialState(),
    ready: true,
    status: 'online',
    hosts: [
      { environmentID: 'e1', environmentName: 'One', baseURL: 'http://127.0.0.1:1/', fingerprint: 'f', deviceID: 'd', scopes: [], pairedAt: 1 },
      { environmentID: 'e2', environmentName: 'Two', baseURL: 'https://two.example/', fingerprint: 'f', deviceID: 'd', scopes: [], pairedAt: 1 },
    ],
    activeEnvironmentID: 'e1',
    environment: { id: 'e1', name: 'One', capabilities: ALL_CAPABILITIES, kind: 'local', hostVersion: '1.0' },
    bots: [
      { id: 'lark', name: 'Lark', engine: 'lark', provider: 'lark' },
      { id: 'scout', name: 'Scout', engine: 'claude', provider: 'anthropic' },
    ],
    teams: [{ name: 'Desk', memberProfileIDs: ['scout'] }],
    threads,
    approvals: { t1: approval },
    views: { t1: { thread: threads[0], messages, lastSequence: 2, approval } },
    selectedThreadID: 't1',
    advanced: true,
    update: { version: '9.9.9', current: '0.4.6', notes: 'notes' },
    diagnostics: { appVersion: '1', operatingSystemVersion: 'x', providerFailureCount: 0, eventCounts: { a: 1 } },
    documents: [{ name: 'a.md', path: 'a.md', size: 10, modifiedAt: 1 }],
    autostart: false,
    lark: {
      ...initialLark(),
      supported: true,
      connectors: [
        connector('outlook', { signIn: 'microsoft', configured: true }),
        connector('gmail', { signIn: 'google', configured: true, enabled: true }),
        connector('slack', { signIn: 'slack' }),
        connector('asana', { auth: 'oauth' }),
        connector('notion', { auth: 'oauth', signedIn: true, enabled: true }),
        connector('files', { builtIn: true, folders: ['/home/me/Projects'], suggestedFolders: ['/home/me/Documents'] }),
        connector('wiki', { kind: 'remote', url: 'https://wiki.example/mcp', configured: true, custom: true }),
        connector('local', { kind: 'local', command: 'npx x', configured: false }),
      ],
      accounts: [
        account('microsoft', { configured: true }),
        account('google', { configured: true, signedIn: true, account: { email: 'a@b', name: 'A' } }),
        account('slack', {}),
      ],
      skills: [{ id: 's1', name: 'Mine', blurb: 'b', category: 'tasks', prompt: 'p', tools: ['mail'], trust: 'daily' }],
      workflows,
      trust: [{ key: 'send', label: 'send email', app: 'Mail', level: 'ask' }] as TrustAction[],
      engines: {
        active: null,
        preferred: 'auto',
        speed: 'smart',
        engines: [
          { id: 'claude', name: 'Claude Code', installed: false, setup: { step: 'installing' } },
          { id: 'codex', name: 'Codex', installed: true, signedIn: false, setup: { step: 'failed', error: 'nope' } },
        ],
      },
      labs: { emailAlerts: true },
    },
  };
}

/** Every markup a person can meet, drawn from the rich state in each place and mode. */
function everyMarkup(): string[] {
  const base = richState();
  const out: string[] = [];
  const add = (markup: string | { html: string; lists: { rows: readonly { html: string }[] }[] }) => {
    if (typeof markup === 'string') out.push(markup);
    else out.push(frameOf(markup as Parameters<typeof frameOf>[0]), ...markup.lists.flatMap((l) => l.rows.map((r) => r.html)));
  };
  for (const view of ['home', 'chat', 'documents', 'dashboard', 'browser'] as const) {
    const s = { ...base, view };
    add(renderTopBar(s));
    const side = sidebarMarkup(s);
    add(side.head + side.tail);
    for (const row of side.chats) add(row.html);
  }
  add(homeMarkup(base));
  add(parts.renderChat({ ...base, view: 'chat' }));
  for (const place of ['home', 'chat'] as const) add(parts.renderComposer(base, place));
  add(parts.renderApprovalCard(base, base.threads[0], approval, 'home'));
  add(parts.renderDeleteButton(base, 'k', 'delete-thread', 't1', 'Delete chat'));
  for (const tab of ['general', 'ai', 'connectors', 'skills', 'workflows', 'permissions'] as const) add(renderSettings({ ...base, settingsOpen: true, settingsTab: tab }));
  for (const update of [null, base.update]) add(renderSettings({ ...base, settingsOpen: true, settingsTab: 'general', update }));
  const editors: Editor[] = [
    { kind: 'skill', draft: { id: 's1', name: 'Mine' } },
    { kind: 'workflow', draft: workflows[0] },
    { kind: 'account', provider: 'microsoft' },
    { kind: 'account', provider: 'google' },
    { kind: 'connector', id: null },
    { kind: 'connector', id: 'wiki' },
    { kind: 'connector', id: 'asana' },
  ];
  for (const editor of editors) add(renderEditor({ ...base, settingsOpen: true, editor }));
  add(renderDocuments(base));
  add(renderDocuments({ ...base, activeDocument: { name: 'a.md', path: 'a.md', text: '# A' } }));
  add(renderDashboards(base));
  add(renderBrowser(base));
  add(renderWelcome(true, base.setup));
  add(renderWelcome(false, { busy: false, message: '', error: 'failed' }));
  add(renderGettingStarted({ ...base, lark: { ...base.lark, engines: { ...base.lark.engines!, active: null } } }));
  add(renderEngineSetupCard(base));
  add(renderEngineSetupCard({ ...base, lark: { ...base.lark, engines: { ...base.lark.engines!, engines: base.lark.engines!.engines.map((e) => ({ ...e, setup: undefined })) } } }));
  return out;
}

beforeAll(() => {
  wireDocument();
});

describe('the wiring', () => {
  it('leaves no part, no page operation and no hook a no-op', () => {
    const blanks = blankParts();
    for (const name of Object.keys(blanks) as (keyof typeof blanks)[]) expect(parts[name], name).not.toBe(blanks[name]);
    const pageless = blankSessionUi();
    for (const name of Object.keys(pageless) as (keyof typeof pageless)[]) {
      expect(String(sessionUi[name]), name).not.toBe(String(pageless[name]));
    }
    const idle = blankHooks();
    for (const name of Object.keys(idle) as (keyof typeof idle)[]) {
      expect(String(hooks[name]), name).not.toBe(String(idle[name]));
    }
  });

  it('every action a template emits, and every palette entry, has a handler', () => {
    const root = document.createElement('div');
    const missing = new Set<string>();
    let seen = 0;
    for (const markup of everyMarkup()) {
      root.innerHTML = markup;
      for (const el of Array.from(root.querySelectorAll<HTMLElement>('[data-action]'))) {
        if (el.tagName === 'FORM') continue;
        const action = el.dataset.action ?? '';
        seen += 1;
        if (action === 'palette-run') continue;
        if (!hasAction(action)) missing.add(action);
      }
    }
    for (const entry of paletteEntries(richState(), '')) if (!hasAction(entry.run)) missing.add(`palette: ${entry.run}`);
    expect(seen).toBeGreaterThan(100);
    expect([...missing]).toEqual([]);
  });

  it('every action written literally in a view has a handler', () => {
    const dir = join(__dirname, 'views');
    const literal = new Set<string>();
    for (const file of readdirSync(dir).filter((f) => f.endsWith('.ts') && !f.endsWith('.test.ts'))) {
      for (const m of readFileSync(join(dir, file), 'utf8').matchAll(/data-action="([a-z][a-z-]*)"/g)) literal.add(m[1]);
    }
    literal.delete('palette-run');
    expect(literal.size).toBeGreaterThan(40);
    expect([...literal].filter((action) => !hasAction(action))).toEqual([]);
  });

  it('every form is handled, and every select either means something when it changes or belongs to a handled form', () => {
    const root = document.createElement('div');
    const forms = new Set<string>();
    const unhandled: string[] = [];
    for (const markup of everyMarkup()) {
      root.innerHTML = markup;
      for (const form of Array.from(root.querySelectorAll('form'))) {
        if (form.dataset.composer !== undefined || form.id === 'pair-form') continue;
        forms.add(form.id);
        if (!formHandlers[form.id]) unhandled.push(`form #${form.id}`);
      }
      for (const select of Array.from(root.querySelectorAll('select'))) {
        const key = select.dataset.trust !== undefined ? 'data-trust' : select.name;
        if (changeHandlers[key]) continue;
        const form = select.closest('form');
        if (!form || !formHandlers[form.id]) unhandled.push(`select ${key}`);
      }
    }
    expect([...forms].sort()).toEqual(['account-form', 'app-client-form', 'browser-form', 'connector-form', 'files-add-form', 'skill-form', 'workflow-form']);
    expect(unhandled).toEqual([]);
  });
});
