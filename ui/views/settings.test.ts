import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EngineEntry, EngineStatus, HostRecord, Workflow } from '../host/types';
import { env } from '../state/fake-host';
import { initialLark, initialState, type AppState, type LarkFeatures } from '../state/state';
import { chosen, dom, text, texts } from './test-dom';

// Where the document runs decides several texts; each test sets it.
const shell = vi.hoisted(() => ({ desktop: true, mac: false, windows: true, platform: 'Windows' }));
vi.mock('../state/system', async () => {
  const { systemWordsFor } = await import('../platform/bridge');
  return {
    get system() {
      return { desktop: shell.desktop, label: shell.platform };
    },
    systemWords: () => systemWordsFor(shell.platform as 'Windows' | 'Mac' | 'Desktop'),
  };
});

// The house tabs belong to another module; a marker shows which one the body holds.
vi.mock('./settings-house', () => ({
  renderConnectorsTab: () => '<p class="house" data-tab="connectors"></p>',
  renderSkillsTab: () => '<p class="house" data-tab="skills"></p>',
  renderWorkflowsTab: () => '<p class="house" data-tab="workflows"></p>',
  renderPermissionsTab: () => '<p class="house" data-tab="permissions"></p>',
}));

const { briefTimeOptions, currentTab, renderEngineTab, renderGeneralTab, renderSettings, sheetFocus, visibleTabs } = await import('./settings');

const WINDOWS = { desktop: true, mac: false, windows: true, platform: 'Windows' };
const MAC = { desktop: true, mac: true, windows: false, platform: 'Mac' };
const BROWSER = { desktop: false, mac: false, windows: false, platform: 'Desktop' };
const LINUX = { desktop: true, mac: false, windows: false, platform: 'Desktop' };

beforeEach(() => Object.assign(shell, WINDOWS));

function st(partial: Partial<AppState> = {}, lark: Partial<LarkFeatures> = {}): AppState {
  return { ...initialState(), status: 'online', environment: env('e1'), ...partial, lark: { ...initialLark(), ...lark } };
}

const sectionLabels = (root: ParentNode) => texts(root, '.set-section > .micro');
const sectionOf = (root: ParentNode, label: string) =>
  Array.from(root.querySelectorAll('.set-section')).find((s) => text(s.querySelector(':scope > .micro')) === label) ?? null;

function host(id: string, name = `Host ${id}`): HostRecord {
  return { environmentID: id, environmentName: name, baseURL: `http://127.0.0.1:7000/${id}/`, fingerprint: 'f', deviceID: 'd', scopes: [], pairedAt: 1 };
}

function engine(id: 'claude' | 'codex', extra: Partial<EngineEntry> = {}): EngineEntry {
  return { id, name: id === 'claude' ? 'Claude Code' : 'Codex', installed: false, ...extra };
}

function engines(list: EngineEntry[], extra: Partial<EngineStatus> = {}): EngineStatus {
  return { active: null, preferred: 'auto', engines: list, ...extra };
}

describe('the sheet', () => {
  it.each([
    ['without house features, General', false, 'general', ['General', 'AI engine'], 'general'],
    ['without house features, a house tab falls back to General', false, 'skills', ['General', 'AI engine'], 'general'],
    ['without house features, AI engine', false, 'ai', ['General', 'AI engine'], 'ai'],
    ['with house features, Skills', true, 'skills', ['General', 'AI engine', 'Connectors', 'Skills', 'Workflows', 'Permissions'], 'skills'],
    ['with house features, Permissions', true, 'permissions', ['General', 'AI engine', 'Connectors', 'Skills', 'Workflows', 'Permissions'], 'permissions'],
  ] as const)('%s', (_name, supported, settingsTab, labels, current) => {
    const state = st({ settingsTab }, { supported });
    expect(visibleTabs(state).map((t) => t.label)).toEqual(labels);
    expect(currentTab(state)).toBe(current);

    const root = dom(renderSettings(state));
    const tabs = Array.from(root.querySelectorAll<HTMLButtonElement>('.tabs[role="tablist"] > button'));
    expect(tabs.map((t) => text(t))).toEqual(labels);
    expect(tabs.every((t) => t.type === 'button' && t.getAttribute('role') === 'tab' && t.dataset.action === 'settings-tab')).toBe(true);
    expect(tabs.filter((t) => t.getAttribute('aria-selected') === 'true').map((t) => t.dataset.id)).toEqual([current]);
    expect(tabs.filter((t) => t.getAttribute('aria-selected') === 'false')).toHaveLength(labels.length - 1);

    const body = root.querySelector('.sheet-body')!;
    const house = body.querySelector<HTMLElement>('.house');
    if (current === 'general') expect(sectionLabels(body)[0]).toBe('APPEARANCE');
    else if (current === 'ai') expect(sectionLabels(body)).toContain('CLAUDE');
    else expect(house?.dataset.tab).toBe(current);
    // The panel is named by its tab.
    expect(root.querySelector(`#${body.getAttribute('aria-labelledby')}`)?.getAttribute('data-id')).toBe(current);
  });

  it('draws the scrim, the dialog and its close button', () => {
    const root = dom(renderSettings(st()));
    expect(root.querySelector('.scrim')!.getAttribute('data-action')).toBe('close-overlay');
    const sheet = root.querySelector('.sheet')!;
    expect([sheet.getAttribute('role'), sheet.getAttribute('aria-label')]).toEqual(['dialog', 'Settings']);
    expect(text(sheet.querySelector('.sheet-head h2'))).toBe('Settings');
    const close = sheet.querySelector('.sheet-head button')!;
    expect([close.getAttribute('aria-label'), close.getAttribute('data-action')]).toEqual(['Close', 'close-overlay']);
  });

  it('holds only an empty editor slot, without tab bar, while an editor is open', () => {
    const markup = renderSettings(st({ settingsTab: 'connectors', editor: { kind: 'connector', id: 'c1' } }, { supported: true }));
    const root = dom(markup);
    expect(root.querySelector('.tabs')).toBeNull();
    expect(root.querySelector('.sheet-body')!.innerHTML).toBe('<div id="editor-slot"></div>');
    // The slot filler keeps its key on the live element; markup with a key would rebuild the sheet.
    expect(markup).not.toContain('data-key');
  });

  it('names every control and repeats no id, in every tab', () => {
    const full = st(
      {
        hosts: [host('a'), host('b')],
        activeEnvironmentID: 'a',
        environment: env('e1', ['labs', 'email-alerts', 'speed', 'support-report']),
        diagnostics: { appVersion: '1', operatingSystemVersion: 'w', providerFailureCount: 0, eventCounts: {} },
        update: { version: '2.0.0', current: '1.0.0', notes: '' },
      },
      {
        supported: true,
        workflows: [{ id: 'labs-morning-brief', name: 'Brief', enabled: true, steps: [], schedule: { days: [1], time: '07:45' } }],
        engines: engines([engine('claude', { installed: true })], { speed: 'fast' }),
      },
    );
    for (const settingsTab of ['general', 'ai'] as const) {
      const root = dom(renderSettings({ ...full, settingsTab }));
      for (const control of Array.from(root.querySelectorAll<HTMLElement>('input, select, button'))) {
        const labelled =
          control.getAttribute('aria-label') ||
          control.closest('label') ||
          (control.id && root.querySelector(`label[for="${control.id}"]`)) ||
          (control.tagName === 'BUTTON' && text(control));
        expect(labelled, control.outerHTML).toBeTruthy();
      }
      const ids = Array.from(root.querySelectorAll('[id]')).map((e) => e.id);
      expect(new Set(ids).size).toBe(ids.length);
    }
  });
});

describe('General tab', () => {
  it.each([
    ['Windows shell', WINDOWS, ['APPEARANCE', 'STARTUP', 'HOSTS', 'DIAGNOSTICS', 'LABS', 'UPDATES', 'ABOUT'], 'Press Ctrl+Alt+Space anywhere to ask Lark something.', 'PowerShell', 'PC'],
    ['Mac shell', MAC, ['APPEARANCE', 'STARTUP', 'HOSTS', 'DIAGNOSTICS', 'LABS', 'UPDATES', 'ABOUT'], 'Press Control+Option+Space anywhere to ask Lark something.', 'Terminal', 'Mac'],
    ['Linux shell', LINUX, ['APPEARANCE', 'STARTUP', 'HOSTS', 'DIAGNOSTICS', 'LABS', 'UPDATES', 'ABOUT'], 'Press Ctrl+Alt+Space anywhere to ask Lark something.', 'Terminal', 'computer'],
    ['plain browser', BROWSER, ['APPEARANCE', 'STARTUP', 'HOSTS', 'DIAGNOSTICS', 'LABS', 'ABOUT'], null, 'Terminal', 'computer'],
  ] as const)('in a %s', (_name, where, sections, shortcut, shellName, computer) => {
    Object.assign(shell, where);
    const root = dom(renderGeneralTab(st({ environment: env('e1', ['labs']), autostart: true })));
    expect(sectionLabels(root)).toEqual(sections);
    const startup = sectionOf(root, 'STARTUP')!;
    const autostart = startup.querySelector<HTMLInputElement>('input[data-action="toggle-autostart"]');
    expect(autostart ? [autostart.checked, text(autostart.closest('label'))] : null).toEqual(
      where.desktop ? [true, 'Start Lark when I sign in'] : null,
    );
    const fine = texts(startup, '.fine');
    expect(fine.find((t) => t.startsWith('Press')) ?? null).toBe(shortcut);
    expect(startup.querySelectorAll('kbd')).toHaveLength(shortcut ? 3 : 0);
    expect(text(startup.querySelector('input[data-action="toggle-advanced"]')!.closest('label'))).toBe(
      `Show advanced agents (Claude Code, Codex, ${shellName})`,
    );
    expect(fine.at(-1)).toBe(
      `${shellName} can run commands on this computer. Each command asks for your approval; enable advanced agents only if you’re comfortable reviewing commands.`,
    );
    // The system named in its own words: "If your PC is off" reads oddly on Linux.
    expect(texts(sectionOf(root, 'LABS')!, '.fine').find((t) => t.startsWith('Each weekday morning'))).toBe(
      'Each weekday morning Lark reads your calendar, email, chat and tasks and tells you what needs you today. ' +
        `It only reads: nothing is sent or changed. If your ${computer} is off at that time, the brief comes when you open Lark.`,
    );
  });

  it('says in one line when the shortcut is not available, and where to ask instead', () => {
    Object.assign(shell, LINUX);
    const root = dom(renderGeneralTab(st({ shortcutAvailable: false })));
    const startup = sectionOf(root, 'STARTUP')!;
    expect(texts(startup, '.shortcut-missing')).toEqual([
      'Ctrl+Alt+Space is not available on this desktop; choose “Ask Lark…” in the tray menu instead.',
    ]);
    expect(texts(startup, '.fine').some((t) => t.startsWith('Press'))).toBe(false);
  });

  it.each([
    ['no capability', [], false],
    ['labs', ['labs'], true],
  ])('shows Labs with %s', (_name, caps, shown) => {
    const root = dom(renderGeneralTab(st({ environment: env('e1', caps) })));
    expect(sectionLabels(root).includes('LABS')).toBe(shown);
  });

  it('selects the current theme and shows the text size', () => {
    const root = dom(renderGeneralTab(st({ themeID: 'velvet', fontScale: 1.15 })));
    expect(root.querySelectorAll('.theme-grid .theme')).toHaveLength(19);
    expect(texts(root, '.theme.on')).toEqual(['Velvet']);
    const range = root.querySelector<HTMLInputElement>('input#font-scale')!;
    expect([range.type, range.min, range.max, range.step, range.value]).toEqual(['range', '0.8', '1.3', '0.05', '1.15']);
    expect(text(root.querySelector(`label[for="font-scale"]`))).toBe('Text size');
    // The live listener updates the output it finds beside the slider.
    expect(text(range.parentElement!.querySelector('output'))).toBe('115%');
    expect(texts(dom(renderGeneralTab(st({ themeID: 'gone' }))), '.theme.on')).toEqual(['Lark Day']);
  });

  it('lists hosts with the active one marked, and says when there are none', () => {
    const root = sectionOf(dom(renderGeneralTab(st({ hosts: [host('a'), host('b', '<b>Work</b>')], activeEnvironmentID: 'a' }))), 'HOSTS')!;
    const rows = Array.from(root.querySelectorAll('.host-row'));
    expect(rows.map((r) => text(r.querySelector('strong')))).toEqual(['Host a', '<b>Work</b>']);
    expect(rows.map((r) => text(r.querySelector('.micro')))).toEqual(['http://127.0.0.1:7000/a/', 'http://127.0.0.1:7000/b/']);
    expect(rows.map((r) => texts(r, '.pill, button'))).toEqual([
      ['ACTIVE', 'Remove'],
      ['Use', 'Remove'],
    ]);
    expect(rows[1].querySelector('[data-action="activate-host"]')!.getAttribute('data-id')).toBe('b');
    expect(Array.from(root.querySelectorAll('[data-action="unpair"]')).map((b) => b.getAttribute('data-id'))).toEqual(['a', 'b']);
    expect(root.querySelector('[data-action="add-host"]')).not.toBeNull();

    const none = sectionOf(dom(renderGeneralTab(st())), 'HOSTS')!;
    expect(text(none.querySelector('.empty-note'))).toBe('No hosts paired.');
    expect(text(none.querySelector('.fine'))).toBe(
      'Removing a host here only forgets it on this computer. To cut off access completely, also revoke this device on the host (run lark-host-ctl revoke there, or use its device settings).',
    );
  });

  it.each([
    ['not loaded', null, null],
    ['loaded without events', {}, ['Host version', '2.4.0', 'System', 'Windows 11', 'AI engine failures', '0', 'Chat activity', 'none yet']],
    [
      'loaded with events, each named by what it counts',
      { 'thread.created': 1, 'run.failed': 2, 'approval.requested': 1, 'socket.drop': 1 },
      ['Host version', '2.4.0', 'System', 'Windows 11', 'AI engine failures', '0', 'Chat activity', '1 chat started, 2 replies failed, 1 request for your OK, 1 socket.drop'],
    ],
  ])('diagnostics %s', (_name, eventCounts, shown) => {
    const diagnostics = eventCounts ? { appVersion: '2.4.0', operatingSystemVersion: 'Windows 11', providerFailureCount: 0, eventCounts } : null;
    const root = sectionOf(dom(renderGeneralTab(st({ diagnostics }))), 'DIAGNOSTICS')!;
    const list = root.querySelector('dl.facts');
    expect(list ? texts(list, 'dt, dd') : null).toEqual(shown);
  });

  it('says when the host was checked, and each check is a new answer for the frame to bring into view', () => {
    const diagnostics = { appVersion: '2.4.0', operatingSystemVersion: 'Linux', providerFailureCount: 0, eventCounts: {} };
    const result = (at: number) => sectionOf(dom(renderGeneralTab(st({ diagnostics, diagnosticsCheckedAt: at }))), 'DIAGNOSTICS')!.querySelector<HTMLElement>('[data-reveal]')!;
    const first = new Date(2026, 11, 17, 9, 5, 7).getTime();
    expect(text(result(first).querySelector('.fine'))).toBe('Checked at 09:05:07. The counts run from when this host was set up.');
    expect(result(first).dataset.reveal).not.toBe(result(first + 1000).dataset.reveal);
  });

  it.each([
    [[], ['Check host'], 0],
    [['support-report'], ['Check host', 'Report a problem'], 1],
  ])('diagnostics buttons with capabilities %j', (caps, buttons, finePrint) => {
    const root = sectionOf(dom(renderGeneralTab(st({ environment: env('e1', caps) }))), 'DIAGNOSTICS')!;
    expect(texts(root, 'button')).toEqual(buttons);
    expect(root.querySelectorAll('.fine')).toHaveLength(finePrint);
  });

  const ready = { version: '0.5.0', current: '0.4.6', notes: '' };
  it.each([
    ['ready, install on quit', { update: ready, installOnQuit: true }, 'Version 0.5.0 is downloaded and ready. It installs when you restart or quit Lark.', 'install-update', 'Restart to update', false],
    ['ready, not on quit', { update: ready, installOnQuit: false }, 'Version 0.5.0 is downloaded and ready.', 'install-update', 'Restart to update', false],
    ['installing', { update: ready, updateStatus: 'installing' }, 'Version 0.5.0 is downloaded and ready. It installs when you restart or quit Lark.', 'install-update', 'Updating…', true],
    ['idle', {}, 'Lark checks for updates by itself, downloads them in the background and tells you when one is ready.', 'check-updates', 'Check for updates', false],
    ['with a message', { updateMessage: 'Lark is up to date.' }, 'Lark is up to date.', 'check-updates', 'Check for updates', false],
    ['checking', { updateStatus: 'checking', updateMessage: 'Checking for updates…' }, 'Checking for updates…', 'check-updates', 'Checking…', true],
  ] as const)('update row %s', (_name, partial, line, action, label, disabled) => {
    const root = sectionOf(dom(renderGeneralTab(st({ appVersion: '0.4.6', ...partial }))), 'UPDATES')!;
    expect(text(root.querySelector('.set-row strong'))).toBe('Lark 0.4.6');
    expect(text(root.querySelector('.set-row .fine'))).toBe(line);
    const button = root.querySelector<HTMLButtonElement>('.set-row button')!;
    expect([button.dataset.action, text(button), button.disabled]).toEqual([action, label, disabled]);
    const onQuit = root.querySelector<HTMLInputElement>('input[data-action="toggle-install-on-quit"]')!;
    expect([onQuit.checked, text(onQuit.closest('label'))]).toEqual([(partial as Partial<AppState>).installOnQuit ?? true, 'Update automatically when I quit Lark']);
  });

  it.each([
    ['no host', null, 'Lark for Windows · protocol v1 · no host.'],
    ['a host without a version', { ...env('e1'), kind: 'local' }, 'Lark for Windows · protocol v1 · local.'],
    ['a host with a version', { ...env('e1'), kind: 'remote', hostVersion: '1.8.2' }, 'Lark for Windows · protocol v1 · remote · host 1.8.2.'],
  ])('ABOUT with %s', (_name, environment, line) => {
    const root = sectionOf(dom(renderGeneralTab(st({ environment }))), 'ABOUT')!;
    expect(text(root.querySelector('.fine'))).toBe(line);
  });
});

describe('Labs', () => {
  const brief = (time?: string): Workflow => ({
    id: 'labs-morning-brief',
    name: 'Morning brief',
    enabled: true,
    steps: [],
    schedule: time ? { days: [1, 2, 3, 4, 5], time } : null,
  });
  const labs = (workflows: Workflow[], caps: string[] = [], emailAlerts = false) =>
    sectionOf(dom(renderGeneralTab(st({ environment: env('e1', ['labs', ...caps]) }, { workflows, labs: { emailAlerts } }))), 'LABS')!;

  it.each([
    ['on the list', '08:30', ['06:00', '06:30', '07:00', '07:30', '08:00', '08:30', '09:00', '09:30', '10:00']],
    ['a quarter to eight', '07:45', ['06:00', '06:30', '07:00', '07:30', '07:45', '08:00', '08:30', '09:00', '09:30', '10:00']],
    ['before the list', '05:15', ['05:15', '06:00', '06:30', '07:00', '07:30', '08:00', '08:30', '09:00', '09:30', '10:00']],
    ['after the list', '22:00', ['06:00', '06:30', '07:00', '07:30', '08:00', '08:30', '09:00', '09:30', '10:00', '22:00']],
  ])('brief times with one %s', (_name, current, options) => {
    expect(briefTimeOptions(current)).toEqual(options);
  });

  it.each([
    ['off', [], false, null],
    ['on without a schedule', [brief()], true, '07:30'],
    ['on at a quarter to eight', [brief('07:45')], true, '07:45'],
  ])('morning brief %s', (_name, workflows, on, selected) => {
    const root = labs(workflows);
    expect(root.querySelector<HTMLInputElement>('input[data-action="toggle-morning-brief"]')!.checked).toBe(on);
    const select = root.querySelector<HTMLSelectElement>('select[name="brief-time"]');
    expect(select ? chosen(select) : null).toBe(selected);
    if (select) {
      expect(text(root.querySelector(`label[for="${select.id}"]`))).toBe('Weekdays at');
      const run = root.querySelector('[data-action="run-workflow"]')!;
      expect([run.getAttribute('data-id'), text(run)]).toEqual(['labs-morning-brief', "Get today's brief now"]);
    } else {
      expect(root.querySelector('[data-action="run-workflow"]')).toBeNull();
    }
  });

  it.each([
    [[], false, null],
    [['email-alerts'], false, false],
    [['email-alerts'], true, true],
  ])('email alerts with capabilities %j and alerts %s', (caps, emailAlerts, checked) => {
    const box = labs([], caps, emailAlerts).querySelector<HTMLInputElement>('input[data-action="toggle-email-alerts"]');
    expect(box ? box.checked : null).toBe(checked);
  });
});

describe('AI engine tab', () => {
  const rowOf = (root: ParentNode, id: string) => root.querySelector(`.engine-row[data-engine="${id}"]`)!;
  const buttons = (row: Element) => Array.from(row.querySelectorAll('button')).map((b) => `${b.getAttribute('data-action')}:${text(b)}`);

  it.each([
    ['installing', engine('claude', { setup: { step: 'installing' } }), null, 'INSTALLING', 'pill amber', ['cancel-ai:Cancel'], ''],
    ['signing in', engine('claude', { installed: true, setup: { step: 'signing_in' } }), null, 'SIGN IN IN YOUR BROWSER', 'pill amber', ['cancel-ai:Cancel'], ''],
    ['at another step', engine('claude', { installed: true, setup: { step: 'verifying' } }), null, 'CHECKING', 'pill amber', ['cancel-ai:Cancel'], ''],
    ['in use', engine('claude', { installed: true, signedIn: true }), 'claude', 'IN USE', 'pill on', [], ''],
    ['ready', engine('claude', { installed: true }), 'codex', 'READY', 'pill', [], ''],
    ['signed out', engine('claude', { installed: true, signedIn: false }), null, 'SIGNED OUT', 'pill', ['connect-ai:Sign in'], ''],
    ['not installed', engine('claude'), null, 'NOT INSTALLED', 'pill', ['connect-ai:Connect Claude'], ''],
    ['finished setup', engine('claude', { installed: true, setup: { step: 'done' } }), null, 'READY', 'pill', [], ''],
    ['failed', engine('claude', { setup: { step: 'failed', error: 'npm was not found' } }), null, 'NOT INSTALLED', 'pill', ['connect-ai:Try again', 'connect-ai-terminal:Use a terminal'], 'npm was not found'],
    ['failed without an error', engine('claude', { installed: true, signedIn: false, setup: { step: 'failed' } }), null, 'SIGNED OUT', 'pill', ['connect-ai:Try again', 'connect-ai-terminal:Use a terminal'], ''],
  ] as const)('Claude %s', (_name, entry, active, pill, pillClass, actions, error) => {
    const root = dom(renderEngineTab(st({}, { engines: engines([entry], { active }) })));
    const row = rowOf(root, 'claude');
    expect(text(row.querySelector('strong'))).toBe('Claude Code');
    expect([text(row.querySelector('.pill')), row.querySelector('.pill')!.className]).toEqual([pill, pillClass]);
    expect(buttons(row)).toEqual(actions);
    expect(buttons(row).every((b) => row.querySelector(`[data-action="${b.split(':')[0]}"]`)!.getAttribute('data-id') === 'claude')).toBe(true);
    expect(text(row.querySelector('.engine-error.amber-text'))).toBe(error);
  });

  it('offers the terminal only inside the shell', () => {
    Object.assign(shell, BROWSER);
    const failed = engine('codex', { setup: { step: 'failed', error: 'x' } });
    expect(buttons(rowOf(dom(renderEngineTab(st({}, { engines: engines([failed]) }))), 'codex'))).toEqual(['connect-ai:Try again']);
  });

  it.each([
    ['no engine status', null, null, [null, null]],
    ['a status without Codex', engines([engine('claude', { installed: true })]), 'READY', [null, 'connect-ai:Connect Codex']],
  ])('draws no pill for %s', (_name, status, claudePill, [codexPill, codexAction]) => {
    const root = dom(renderEngineTab(st({}, { engines: status })));
    expect(rowOf(root, 'claude').querySelector('.pill')?.textContent ?? null).toBe(claudePill);
    expect(rowOf(root, 'codex').querySelector('.pill')?.textContent ?? null).toBe(codexPill);
    expect(buttons(rowOf(root, 'codex'))).toEqual([codexAction ?? 'connect-ai:Connect Codex']);
  });

  it.each([
    ['no status', null, null, ['CLAUDE', 'OPENAI CODEX']],
    ['an active engine', engines([engine('codex', { installed: true })], { active: 'codex' }), ['banner', 'ACTIVE Lark is using Codex for chats, skills and workflows.'], ['CLAUDE', 'OPENAI CODEX', 'WHICH ENGINE LARK USES']],
    ['no active engine', engines([]), ['banner amber', 'No AI engine is ready yet. Connect Claude or Codex below.'], ['CLAUDE', 'OPENAI CODEX', 'WHICH ENGINE LARK USES']],
  ] as const)('banner and sections with %s', (_name, status, banner, sections) => {
    const root = dom(renderEngineTab(st({ environment: env('e1', ['speed']) }, { engines: status })));
    const shown = root.querySelector('.banner');
    expect(shown ? [shown.className, text(shown)] : null).toEqual(banner);
    expect(sectionLabels(root)).toEqual(status ? [...sections, 'RESPONSE SPEED'] : sections);
    if (status?.active) expect(text(root.querySelector('.banner b'))).toBe('Codex');
  });

  it.each([
    ['nothing ready', [engine('claude'), engine('codex', { installed: true, signedIn: false })], 'auto', [true, false, false]],
    ['Claude ready', [engine('claude', { installed: true }), engine('codex')], 'claude', [true, true, false]],
    ['both ready', [engine('claude', { installed: true }), engine('codex', { installed: true, signedIn: true })], 'codex', [true, true, true]],
  ] as const)('engine choice with %s', (_name, list, preferred, enabled) => {
    const select = dom(renderEngineTab(st({}, { engines: engines([...list], { preferred }) }))).querySelector<HTMLSelectElement>('select[name="engine"]')!;
    expect(select.getAttribute('aria-label')).toBe('Which engine Lark uses');
    expect(Array.from(select.options).map((o) => [o.value, o.text, !o.disabled])).toEqual([
      ['auto', 'Automatic', enabled[0]],
      ['claude', 'Claude Code', enabled[1]],
      ['codex', 'Codex', enabled[2]],
    ]);
    expect(chosen(select)).toBe(preferred);
    expect(select.parentElement!.querySelector('[data-action="check-engines"]')).not.toBeNull();
  });

  it.each([
    ['without the capability', [], undefined, null, null],
    ['absent speed', ['speed'], undefined, 'fast', 'Fast uses a quicker model (Sonnet) for everyday plans, emails and summaries. Switch to Smart for harder work. Applies to Claude Code.'],
    ['smart', ['speed'], 'smart', 'smart', "Smart uses Claude's most capable model (Opus). Replies take longer; best for complex documents and analysis. Applies to Claude Code."],
  ] as const)('speed %s', (_name, caps, speed, selected, line) => {
    const root = dom(renderEngineTab(st({ environment: env('e1', [...caps]) }, { engines: engines([], { speed }) })));
    const section = sectionOf(root, 'RESPONSE SPEED');
    const select = section?.querySelector<HTMLSelectElement>('select[name="speed"]');
    expect(select ? [select.getAttribute('aria-label'), chosen(select)] : null).toEqual(
      selected ? ['Response speed', selected] : null,
    );
    expect(section ? text(section.querySelector('.fine')) : null).toBe(line);
  });
});

describe('escaping', () => {
  it('shows host texts literally everywhere in the sheet', () => {
    const evil = '<script>alert(1)</script>';
    const state = st(
      {
        hosts: [{ ...host('x"><img src=y>'), environmentName: evil, baseURL: evil }],
        environment: { ...env('e1', ['labs']), kind: evil, hostVersion: evil },
        diagnostics: { appVersion: evil, operatingSystemVersion: evil, providerFailureCount: 0, eventCounts: { [evil]: 1 } },
        update: { version: evil, current: '1', notes: '' },
        appVersion: evil,
      },
      {
        workflows: [{ id: 'labs-morning-brief', name: 'b', enabled: true, steps: [], schedule: { days: [], time: evil } }],
        engines: engines([engine('claude', { setup: { step: 'failed', error: evil } })]),
      },
    );
    for (const markup of [renderSettings(state), renderEngineTab(state)]) {
      const root = dom(markup);
      expect(root.querySelector('script, img')).toBeNull();
      expect(root.textContent).toContain(evil);
    }
    const general = dom(renderGeneralTab(state));
    expect(general.querySelector('[data-action="unpair"]')!.getAttribute('data-id')).toBe('x"><img src=y>');
    expect(chosen(general.querySelector('select[name="brief-time"]'))).toBe(evil);
  });
});

describe('sheet focus', () => {
  let opener: HTMLButtonElement;
  let overlay: HTMLElement;

  beforeEach(() => {
    document.body.innerHTML = '<button id="gear">Settings</button><div id="overlay"></div>';
    opener = document.getElementById('gear') as HTMLButtonElement;
    overlay = document.getElementById('overlay')!;
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  const open = (state: AppState = st({ settingsTab: 'ai' })) => {
    opener.focus();
    sheetFocus.rememberOpener();
    overlay.innerHTML = renderSettings(state);
    sheetFocus.focusSheet(overlay);
  };
  const controls = () =>
    Array.from(overlay.querySelectorAll<HTMLElement>('.sheet button:not([disabled]), .sheet input, .sheet select'));
  const tab = (shiftKey = false) => new KeyboardEvent('keydown', { key: 'Tab', shiftKey, cancelable: true });

  it('moves focus to the current tab, and to the close button while an editor is open', () => {
    open();
    expect(document.activeElement?.getAttribute('data-id')).toBe('ai');
    open(st({ editor: { kind: 'account', provider: 'slack' } }));
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Close');
  });

  it.each([
    ['Tab on the last control wraps to the first', 'last', false, 'first'],
    ['Shift+Tab on the first control wraps to the last', 'first', true, 'last'],
    ['Tab from outside the sheet enters at the first', 'outside', false, 'first'],
    ['Shift+Tab from outside the sheet enters at the last', 'outside', true, 'last'],
  ] as const)('%s', (_name, from, shift, to) => {
    open();
    const list = controls();
    const at = { first: list[0], last: list[list.length - 1], outside: opener };
    at[from].focus();
    const event = tab(shift);
    expect(sheetFocus.trapTab(event)).toBe(true);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(at[to]);
  });

  it.each([
    ['a Tab inside the sheet', () => controls()[1], 'Tab'],
    ['another key', () => controls().at(-1)!, 'Enter'],
  ])('leaves %s to the browser', (_name, target, key) => {
    open();
    target().focus();
    const event = new KeyboardEvent('keydown', { key, cancelable: true });
    expect(sheetFocus.trapTab(event)).toBe(false);
    expect(event.defaultPrevented).toBe(false);
  });

  it('does nothing without an open sheet', () => {
    opener.focus();
    expect(sheetFocus.trapTab(tab())).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it('gives focus back to the opener, unless it left the document', () => {
    open();
    overlay.innerHTML = '';
    sheetFocus.restoreFocus();
    expect(document.activeElement).toBe(opener);

    open();
    opener.remove();
    overlay.innerHTML = '';
    expect(() => sheetFocus.restoreFocus()).not.toThrow();
    expect(document.activeElement).not.toBe(opener);
  });
});
