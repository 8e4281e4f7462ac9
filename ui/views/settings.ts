// The settings sheet: its head, tab bar and body, the General and AI engine
// tabs, and the focus handling that keeps the sheet usable from the keyboard.
// The four house tabs are drawn by ./settings-house.

import type { EngineEntry, EngineStatus, HostRecord } from '../host/types';
import { engineLabel, isEngineInSetup, isEngineReady } from '../state/engines';
import { system, systemWords } from '../state/system';
import { MORNING_BRIEF_ID } from '../state/workflows';
import type { AppState, SettingsTab } from '../state/state';
import { escapeHtml, hasCapability, microLabel } from './helpers';
import { icon } from './icons';
import { renderConnectorsTab, renderPermissionsTab, renderSkillsTab, renderWorkflowsTab } from './settings-house';
import { themeById, Themes, themeSwatch } from './themes';

export interface SettingsTabEntry {
  id: SettingsTab;
  label: string;
  /** Shown only while the host offers the house features (`lark.supported`). */
  houseOnly: boolean;
}

export const SettingsTabs: readonly SettingsTabEntry[] = [
  { id: 'general', label: 'General', houseOnly: false },
  { id: 'ai', label: 'AI engine', houseOnly: false },
  { id: 'connectors', label: 'Connectors', houseOnly: true },
  { id: 'skills', label: 'Skills', houseOnly: true },
  { id: 'workflows', label: 'Workflows', houseOnly: true },
  { id: 'permissions', label: 'Permissions', houseOnly: true },
];

/** The tabs this host offers, in tab order. */
export function visibleTabs(state: AppState): SettingsTabEntry[] {
  return SettingsTabs.filter((tab) => !tab.houseOnly || state.lark.supported);
}

/** `settingsTab` while that tab is visible, else "general". */
export function currentTab(state: AppState): SettingsTab {
  return visibleTabs(state).some((tab) => tab.id === state.settingsTab) ? state.settingsTab : 'general';
}

const TAB_BODIES: Record<SettingsTab, (state: AppState) => string> = {
  general: renderGeneralTab,
  ai: renderEngineTab,
  connectors: renderConnectorsTab,
  skills: renderSkillsTab,
  workflows: renderWorkflowsTab,
  permissions: renderPermissionsTab,
};

const tabButtonID = (id: SettingsTab) => `settings-tab-${id}`;

/** The scrim and the sheet. With an editor open the body is only the editor slot, which the frame fills. */
export function renderSettings(state: AppState): string {
  const tabs = visibleTabs(state);
  const current = currentTab(state);
  const editing = state.editor !== null;
  const showBar = tabs.length > 1 && !editing;
  const bar = showBar
    ? '<div class="tabs" role="tablist" aria-label="Settings sections">' +
      tabs
        .map((tab) => {
          const on = tab.id === current;
          return (
            `<button type="button" class="tab${on ? ' on' : ''}" role="tab" id="${tabButtonID(tab.id)}" aria-selected="${on}" ` +
            `aria-controls="settings-panel" data-action="settings-tab" data-id="${tab.id}">${tab.label}</button>`
          );
        })
        .join('') +
      '</div>'
    : '';
  let body: string;
  if (editing) body = '<div class="sheet-body"><div id="editor-slot"></div></div>';
  else if (showBar) {
    body = `<div class="sheet-body" id="settings-panel" role="tabpanel" aria-labelledby="${tabButtonID(current)}">${TAB_BODIES[current](state)}</div>`;
  } else body = `<div class="sheet-body">${TAB_BODIES[current](state)}</div>`;
  return (
    '<div class="scrim" data-action="close-overlay"></div>' +
    '<div class="sheet" role="dialog" aria-modal="true" aria-label="Settings">' +
    '<div class="sheet-head"><h2>Settings</h2><span class="spacer"></span>' +
    `<button type="button" class="icon-btn round" data-action="close-overlay" aria-label="Close">${icon('x')}</button></div>` +
    bar +
    body +
    '</div>'
  );
}

// ---------------------------------------------------------------------------
// Shared pieces

const section = (label: string, inner: string, cls = '') =>
  `<section class="set-section${cls ? ` ${cls}` : ''}">${label ? microLabel(label) : ''}${inner}</section>`;

const fine = (html: string, cls = '') => `<p class="fine${cls ? ` ${cls}` : ''}">${html}</p>`;

/** A checkbox with its visible label; the action sits on the input, so a click on the label dispatches once. */
function checkbox(action: string, checked: boolean, label: string): string {
  return `<label class="check"><input type="checkbox" data-action="${action}"${checked ? ' checked' : ''}><span>${label}</span></label>`;
}

// ---------------------------------------------------------------------------
// General

function appearanceSection(state: AppState): string {
  const selected = themeById(state.themeID).id;
  const scale = Number(state.fontScale) || 1;
  return section(
    'APPEARANCE',
    `<div class="theme-grid" role="group" aria-label="Theme">${Themes.map((t) => themeSwatch(t, t.id === selected)).join('')}</div>` +
      '<div class="field"><label for="font-scale">Text size</label><div class="range-row">' +
      `<input type="range" id="font-scale" min="0.8" max="1.3" step="0.05" value="${escapeHtml(scale)}">` +
      `<output for="font-scale">${Math.round(scale * 100)}%</output></div></div>`,
  );
}

function startupSection(state: AppState): string {
  const shellName = system.label === 'Windows' ? 'PowerShell' : 'Terminal';
  const [control, alt] = system.label === 'Mac' ? ['Control', 'Option'] : ['Ctrl', 'Alt'];
  const inShell = system.desktop
    ? checkbox('toggle-autostart', state.autostart === true, 'Start Lark when I sign in') +
      (state.shortcutAvailable
        ? fine(`Press <kbd>${control}</kbd>+<kbd>${alt}</kbd>+<kbd>Space</kbd> anywhere to ask Lark something.`)
        : fine(
            `<kbd>${control}</kbd>+<kbd>${alt}</kbd>+<kbd>Space</kbd> is not available on this desktop; ` +
              'choose “Ask Lark…” in the tray menu instead.',
            'shortcut-missing',
          ))
    : '';
  return section(
    'STARTUP',
    inShell +
      checkbox('toggle-advanced', state.advanced, `Show advanced agents (Claude Code, Codex, ${shellName})`) +
      fine(
        `${shellName} can run commands on this computer. Each command asks for your approval; ` +
          'enable advanced agents only if you’re comfortable reviewing commands.',
      ),
  );
}

function hostRow(host: HostRecord, active: boolean): string {
  const id = escapeHtml(host.environmentID);
  return (
    '<div class="host-row">' +
    `<div class="set-text"><strong>${escapeHtml(host.environmentName)}</strong>${microLabel(host.baseURL)}</div>` +
    '<span class="spacer"></span>' +
    (active
      ? '<span class="pill on">ACTIVE</span>'
      : `<button type="button" class="btn small" data-action="activate-host" data-id="${id}">Use</button>`) +
    `<button type="button" class="btn small danger" data-action="unpair" data-id="${id}">Remove</button>` +
    '</div>'
  );
}

function hostsSection(state: AppState): string {
  const rows = state.hosts.length
    ? `<div class="host-list">${state.hosts.map((h) => hostRow(h, h.environmentID === state.activeEnvironmentID)).join('')}</div>`
    : '<p class="empty-note">No hosts paired.</p>';
  return section(
    'HOSTS',
    rows +
      `<div class="set-actions"><button type="button" class="btn" data-action="add-host">${icon('plug')}<span>Pair another host</span></button></div>` +
      fine(
        'Removing a host here only forgets it on this computer. To cut off access completely, also revoke this device on the host ' +
          '(run <code>lark-host-ctl revoke</code> there, or use its device settings).',
      ),
  );
}

/** What the host counts, in words: [one, several]. Kinds not named here show as the host names them. */
const COUNTED: Record<string, [string, string]> = {
  'thread.created': ['chat started', 'chats started'],
  'message.created': ['message', 'messages'],
  'message.updated': ['message update', 'message updates'],
  'message.removed': ['message deleted', 'messages deleted'],
  'run.started': ['reply started', 'replies started'],
  'run.completed': ['reply finished', 'replies finished'],
  'run.failed': ['reply failed', 'replies failed'],
  'approval.requested': ['request for your OK', 'requests for your OK'],
  'approval.resolved': ['request answered', 'requests answered'],
};

/** "3 replies started, 1 chat started": each count with what it counts. */
export function countedEvents(counts: Record<string, number>): string {
  const parts = Object.entries(counts).map(([kind, count]) => {
    const names = Object.hasOwn(COUNTED, kind) ? COUNTED[kind] : undefined;
    return `${count} ${names ? names[count === 1 ? 0 : 1] : kind}`;
  });
  return parts.length ? parts.join(', ') : 'none yet';
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

function diagnosticsSection(state: AppState): string {
  const report = hasCapability(state, 'support-report');
  let facts = '';
  const d = state.diagnostics;
  if (d) {
    const row = (term: string, value: unknown) => `<dt>${term}</dt><dd>${escapeHtml(value)}</dd>`;
    const at = state.diagnosticsCheckedAt;
    const time = at === null ? null : new Date(at);
    const checked = time ? `Checked at ${twoDigits(time.getHours())}:${twoDigits(time.getMinutes())}:${twoDigits(time.getSeconds())}. ` : '';
    // data-reveal: the frame scrolls a new result into view (see reveal.ts).
    facts =
      `<div class="diagnostics-result" data-reveal="diagnostics-${at ?? 0}">` +
      fine(`${checked}The counts run from when this host was set up.`, 'checked') +
      '<dl class="facts">' +
      row('Host version', d.appVersion) +
      row('System', d.operatingSystemVersion) +
      row('AI engine failures', d.providerFailureCount) +
      row('Chat activity', countedEvents(d.eventCounts ?? {})) +
      '</dl></div>';
  }
  return section(
    'DIAGNOSTICS',
    '<div class="set-actions"><button type="button" class="btn" data-action="diagnostics">Check host</button>' +
      (report ? '<button type="button" class="btn" data-action="report-problem">Report a problem</button>' : '') +
      '</div>' +
      (report
        ? fine(
            'Report a problem saves a short text file in your Lark folder (versions, which apps are connected, recent errors; ' +
              'no passwords or messages) to email to the Lark team.',
          )
        : '') +
      facts,
  );
}

function updatesSection(state: AppState): string {
  const update = state.update;
  let line: string;
  let button: string;
  if (update) {
    line = `Version ${update.version} is downloaded and ready.${state.installOnQuit ? ' It installs when you restart or quit Lark.' : ''}`;
    const installing = state.updateStatus === 'installing';
    button =
      `<button type="button" class="btn small primary" data-action="install-update"${installing ? ' disabled' : ''}>` +
      `${installing ? 'Updating…' : 'Restart to update'}</button>`;
  } else {
    line = state.updateMessage || 'Lark checks for updates by itself, downloads them in the background and tells you when one is ready.';
    const checking = state.updateStatus === 'checking';
    button =
      `<button type="button" class="btn small" data-action="check-updates"${checking ? ' disabled' : ''}>` +
      `${checking ? 'Checking…' : 'Check for updates'}</button>`;
  }
  return section(
    'UPDATES',
    '<div class="set-row">' +
      `<div class="set-text"><strong>Lark ${escapeHtml(state.appVersion ?? '')}</strong>${fine(escapeHtml(line), 'update-line')}</div>` +
      `<span class="spacer"></span>${button}</div>` +
      checkbox('toggle-install-on-quit', state.installOnQuit, 'Update automatically when I quit Lark'),
  );
}

function aboutSection(state: AppState): string {
  const env = state.environment;
  const kind = env?.kind || 'no host';
  const version = env?.hostVersion ? ` · host ${env.hostVersion}` : '';
  return section('ABOUT', fine(escapeHtml(`Lark for ${system.label} · protocol v1 · ${kind}${version}.`), 'about'));
}

export function renderGeneralTab(state: AppState): string {
  return (
    appearanceSection(state) +
    startupSection(state) +
    hostsSection(state) +
    diagnosticsSection(state) +
    (hasCapability(state, 'labs') ? renderLabsSection(state) : '') +
    (system.desktop ? updatesSection(state) : '') +
    aboutSection(state)
  );
}

// ---------------------------------------------------------------------------
// Labs

const DEFAULT_BRIEF_TIME = '07:30';
const BRIEF_TIMES = ['06:00', '06:30', '07:00', '07:30', '08:00', '08:30', '09:00', '09:30', '10:00'];

/** The brief's choices: the nine half hours from 06:00 to 10:00, plus `current` when off that list, sorted as text. */
export function briefTimeOptions(current: string): string[] {
  const times = BRIEF_TIMES.includes(current) ? [...BRIEF_TIMES] : [...BRIEF_TIMES, current];
  return times.sort();
}

function morningBrief(state: AppState): { on: boolean; time: string } {
  const brief = state.lark.workflows.find((w) => w.id === MORNING_BRIEF_ID);
  return { on: brief !== undefined, time: brief?.schedule?.time || DEFAULT_BRIEF_TIME };
}

export function renderLabsSection(state: AppState): string {
  const brief = morningBrief(state);
  let briefRow = '';
  if (brief.on) {
    const options = briefTimeOptions(brief.time)
      .map((t) => `<option value="${escapeHtml(t)}"${t === brief.time ? ' selected' : ''}>${escapeHtml(t)}</option>`)
      .join('');
    briefRow =
      '<div class="set-row">' +
      `<div class="field inline"><label for="brief-time">Weekdays at</label><select id="brief-time" name="brief-time">${options}</select></div>` +
      `<button type="button" class="btn small" data-action="run-workflow" data-id="${MORNING_BRIEF_ID}">Get today's brief now</button>` +
      '</div>';
  }
  const alerts = hasCapability(state, 'email-alerts')
    ? checkbox('toggle-email-alerts', state.lark.labs.emailAlerts, 'New email alerts') +
      fine(
        'Every 10 minutes Lark checks your Gmail and Outlook inboxes and shows a notification when new email arrives ' +
          '(it skips promotions and social mail). It only reads, and uses no AI until you ask it to summarise or reply. ' +
          'The emails are listed in a “New email” chat.',
      )
    : '';
  return section(
    'LABS',
    fine('New features to try. They stay off until you turn them on, and turning one off puts Lark back exactly as it was.') +
      checkbox('toggle-morning-brief', brief.on, 'Morning brief') +
      fine(
        'Each weekday morning Lark reads your calendar, email, chat and tasks and tells you what needs you today. ' +
          `It only reads: nothing is sent or changed. If your ${systemWords().computer} is off at that time, the brief comes when you open Lark.`,
      ) +
      briefRow +
      alerts,
    'labs',
  );
}

// ---------------------------------------------------------------------------
// AI engine

type EngineID = 'claude' | 'codex';

function enginePill(status: EngineStatus | null, id: EngineID, entry: EngineEntry | undefined): string {
  if (!status || !entry) return '';
  if (isEngineInSetup(entry)) {
    const step = entry.setup?.step;
    const text = step === 'installing' ? 'INSTALLING' : step === 'signing_in' ? 'SIGN IN IN YOUR BROWSER' : 'CHECKING';
    return `<span class="pill amber">${text}</span>`;
  }
  if (status.active === id) return '<span class="pill on">IN USE</span>';
  if (isEngineReady(entry)) return '<span class="pill">READY</span>';
  if (entry.installed) return '<span class="pill">SIGNED OUT</span>';
  return '<span class="pill">NOT INSTALLED</span>';
}

function engineAction(id: EngineID, entry: EngineEntry | undefined): string {
  if (entry && isEngineInSetup(entry)) return `<button type="button" class="btn small" data-action="cancel-ai" data-id="${id}">Cancel</button>`;
  if (isEngineReady(entry)) return '';
  const failed = entry?.setup?.step === 'failed';
  const label = failed ? 'Try again' : entry?.installed ? 'Sign in' : id === 'claude' ? 'Connect Claude' : 'Connect Codex';
  return (
    `<button type="button" class="btn small primary" data-action="connect-ai" data-id="${id}">${label}</button>` +
    (failed && system.desktop
      ? `<button type="button" class="btn small" data-action="connect-ai-terminal" data-id="${id}">Use a terminal</button>`
      : '')
  );
}

function engineSection(status: EngineStatus | null, id: EngineID, heading: string, blurb: string): string {
  const entry = status?.engines?.find((e) => e.id === id);
  const error = entry?.setup?.step === 'failed' && entry.setup.error ? fine(escapeHtml(entry.setup.error), 'amber-text engine-error') : '';
  return section(
    heading,
    `<div class="engine-row" data-engine="${id}">` +
      `<div class="set-text"><div class="engine-name"><strong>${engineLabel(id)}</strong>${enginePill(status, id, entry)}</div>` +
      `${fine(blurb)}${error}</div>` +
      `<span class="spacer"></span><div class="set-actions">${engineAction(id, entry)}</div>` +
      '</div>',
  );
}

function choiceSection(status: EngineStatus): string {
  const ready = (id: EngineID) => isEngineReady(status.engines?.find((e) => e.id === id));
  const option = (value: string, label: string, enabled: boolean) =>
    `<option value="${value}"${status.preferred === value ? ' selected' : ''}${enabled ? '' : ' disabled'}>${label}</option>`;
  return section(
    'WHICH ENGINE LARK USES',
    fine("Automatic uses Claude Code when it's ready, otherwise Codex.") +
      '<div class="set-row"><select name="engine" aria-label="Which engine Lark uses">' +
      option('auto', 'Automatic', true) +
      option('claude', 'Claude Code', ready('claude')) +
      option('codex', 'Codex', ready('codex')) +
      '</select><button type="button" class="btn small" data-action="check-engines">Check again</button></div>',
  );
}

function speedSection(status: EngineStatus): string {
  const speed = status.speed ?? 'fast';
  const text =
    speed === 'smart'
      ? "Smart uses Claude's most capable model (Opus). Replies take longer; best for complex documents and analysis."
      : 'Fast uses a quicker model (Sonnet) for everyday plans, emails and summaries. Switch to Smart for harder work.';
  const option = (value: string, label: string) => `<option value="${value}"${speed === value ? ' selected' : ''}>${label}</option>`;
  return section(
    'RESPONSE SPEED',
    fine(`${text} Applies to Claude Code.`) +
      `<div class="set-row"><select name="speed" aria-label="Response speed">${option('fast', 'Fast')}${option('smart', 'Smart')}</select></div>`,
  );
}

export function renderEngineTab(state: AppState): string {
  const status = state.lark.engines;
  let banner = '';
  if (status?.active) {
    banner =
      `<div class="banner">${microLabel('ACTIVE')} <span class="banner-text">` +
      `Lark is using <b>${engineLabel(status.active)}</b> for chats, skills and workflows.</span></div>`;
  } else if (status) {
    banner = '<div class="banner amber">No AI engine is ready yet. Connect Claude or Codex below.</div>';
  }
  return (
    section(
      '',
      banner +
        fine(
          "Connect an account you already use. Lark installs the engine if it's missing and opens the official sign-in in your browser. " +
            'Your provider handles sign-in and keeps its credentials; Lark never asks for a password or API key.',
        ),
    ) +
    engineSection(status, 'claude', 'CLAUDE', 'Sign in with your Claude account (Pro, Max, Team or Enterprise).') +
    engineSection(status, 'codex', 'OPENAI CODEX', 'Sign in with your ChatGPT account.') +
    (status ? choiceSection(status) : '') +
    (status && hasCapability(state, 'speed') ? speedSection(status) : '') +
    section(
      '',
      fine(
        'Both engines get your connectors, and both ask before Lark sends, changes or deletes anything. ' +
          'To chat with Claude or Codex directly (without Lark), turn on advanced agents in General.',
      ),
    )
  );
}

// ---------------------------------------------------------------------------
// Focus

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

let opener: HTMLElement | null = null;

function openSheet(root: ParentNode = document): HTMLElement | null {
  return root.querySelector<HTMLElement>('.sheet');
}

function focusables(sheet: HTMLElement): HTMLElement[] {
  return Array.from(sheet.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.closest('[hidden]') === null);
}

/** Remembers what had focus before the sheet opened, so closing it can hand focus back. */
function rememberOpener(): void {
  const active = document.activeElement;
  opener = active instanceof HTMLElement && active !== document.body ? active : null;
}

/** Moves focus into a freshly drawn sheet (searched in `root`, else the document): the current tab, else its first control. */
function focusSheet(root: ParentNode | null = document): void {
  const sheet = openSheet(root ?? document);
  if (!sheet) return;
  const target = sheet.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]') ?? focusables(sheet)[0];
  target?.focus();
}

/** Gives focus back to the element that opened the sheet, when it is still in the document. */
function restoreFocus(): void {
  const el = opener;
  opener = null;
  if (el && el.isConnected) el.focus();
}

/**
 * Keeps Tab and Shift+Tab inside an open sheet, wrapping at either end. Returns
 * true (and cancels the key's default) when it moved the focus itself.
 */
function trapTab(event: KeyboardEvent): boolean {
  if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey) return false;
  const sheet = openSheet();
  if (!sheet) return false;
  const list = focusables(sheet);
  if (list.length === 0) return false;
  const first = list[0];
  const last = list[list.length - 1];
  const active = document.activeElement;
  let target: HTMLElement | null = null;
  if (!(active instanceof Node) || !sheet.contains(active)) target = event.shiftKey ? last : first;
  else if (event.shiftKey && active === first) target = last;
  else if (!event.shiftKey && active === last) target = first;
  if (!target) return false;
  event.preventDefault();
  target.focus();
  return true;
}

export const sheetFocus = { rememberOpener, focusSheet, restoreFocus, trapTab };
