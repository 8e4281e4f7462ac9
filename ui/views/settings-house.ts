// The settings sheet's four house tabs: Connectors, Skills, Workflows and
// Permissions, with the connector rows and the tables they read. Pure
// templates from state to markup; every value from the host is escaped.

import type { Account, Connector, Skill, TrustAction, Workflow } from '../host/types';
import { accountProvider } from '../state/accounts';
import { SkillTemplates } from '../state/skills';
import { systemWords } from '../state/system';
import type { AppState } from '../state/state';
import { escapeHtml, microLabel, relativeTime } from './helpers';
import { icon } from './icons';

const esc = escapeHtml;

export type TrustLevelID = 'ask' | 'daily' | 'allow';

export const TrustLevels: readonly { id: TrustLevelID; label: string }[] = [
  { id: 'ask', label: 'Always ask' },
  { id: 'daily', label: 'Ask once a day' },
  { id: 'allow', label: "Don't ask" },
];

// ---------------------------------------------------------------------------
// Shared pieces

const fine = (html: string, extra = '') => `<p class="fine${extra ? ` ${extra}` : ''}">${html}</p>`;

function pill(text: string, on = false): string {
  return `<span class="pill${on ? ' on' : ''}">${esc(text)}</span>`;
}

function button(label: string, action: string, id: string, cls = '', extra = ''): string {
  return `<button type="button" class="btn small${cls ? ` ${cls}` : ''}" data-action="${action}" data-id="${esc(id)}"${extra}>${esc(label)}</button>`;
}

/** "Turn on" (primary, so the way forward stands out) or "Turn off". */
function toggle(connector: Connector): string {
  return connector.enabled
    ? button('Turn off', 'toggle-connector', connector.id)
    : button('Turn on', 'toggle-connector', connector.id, 'primary');
}

/** A row of text at the left (name, pill, lines) and its buttons at the right. */
function houseRow(cls: string, name: string, pillHtml: string, lines: string[], buttons: string[]): string {
  return (
    `<div class="house-row ${cls}"><div class="house-text">` +
    `<div class="house-name"><strong>${esc(name)}</strong>${pillHtml}</div>${lines.join('')}</div>` +
    `<div class="house-buttons">${buttons.join('')}</div></div>`
  );
}

/** One section of a tab: a column, most headed by a micro label. */
const section = (inner: string, cls = '') => `<section class="set-section${cls ? ` ${cls}` : ''}">${inner}</section>`;

// ---------------------------------------------------------------------------
// Connector rows

/**
 * A connector that signs in with a work account. Without a listed account of
 * its provider, or for a remote or local server, it is drawn as a plain row.
 */
export function accountConnectorRow(connector: Connector, accounts: readonly Account[]): string {
  const account = accounts.find((a) => a.provider === connector.signIn);
  if (!connector.signIn || !account || connector.kind === 'remote' || connector.kind === 'local') {
    return plainConnectorRow(connector);
  }
  const provider = account.provider;
  const entry = accountProvider(provider);
  let status: string;
  if (connector.enabled) status = pill('ON', true);
  else if (connector.configured) status = pill('OFF');
  else if (account.configured) status = pill('NOT SIGNED IN');
  else status = pill('NOT SET UP');

  const lines = [fine(esc(connector.blurb))];
  if (account.signedIn && account.account) {
    const who = account.account.email || account.account.name;
    const personal = account.personal ? ' · PERSONAL ACCOUNT (NO TEAMS OR SHAREPOINT)' : '';
    lines.push(`<p class="house-micro">${microLabel(`SIGNED IN AS ${who}${personal}`)}</p>`);
  }
  if (!account.configured) lines.push(fine(`${esc(entry?.who ?? 'Your admin')} sets Lark up once, then you sign in with your own account.`));
  if (account.error && !account.signedIn) lines.push(fine(esc(account.error), 'amber-text'));

  const buttons: string[] = [];
  if (account.configured && account.signedIn) {
    buttons.push(toggle(connector), button('Sign out', 'account-sign-out', provider));
  } else if (account.configured) {
    buttons.push(button(entry?.signInLabel ?? 'Sign in', 'account-sign-in', provider, 'primary'));
    if (provider === 'microsoft') {
      buttons.push(
        button('Personal account', 'account-sign-in-personal', provider, '',
          ' title="Outlook.com, Hotmail or Live account: Outlook mail, calendar and OneDrive"'),
      );
    }
    buttons.push(button('IDs', 'account-setup', provider));
  } else {
    buttons.push(button('Set up', 'account-setup', provider, 'primary'));
  }
  return houseRow('conn-row', connector.name, status, lines, buttons);
}

/** A connector that signs in through the browser. */
export function oauthConnectorRow(connector: Connector): string {
  let status: string;
  if (connector.enabled) status = pill('ON', true);
  else if (connector.signedIn) status = pill('OFF');
  else status = pill('NOT CONNECTED');

  const lines: string[] = [];
  const buttons: string[] = [];
  if (connector.signedIn) {
    lines.push(fine(`Connected. Ask Lark about your ${esc(connector.name)} in chat; anything that creates or changes something asks you first.`));
    buttons.push(toggle(connector), button('Sign out', 'connector-sign-out', connector.id));
  } else {
    lines.push(fine(esc(connector.blurb)));
    if (connector.error) lines.push(fine(esc(connector.error), 'amber-text'));
    buttons.push(button('Sign in', 'connector-sign-in', connector.id, 'primary'));
    // Asana always takes the organisation's own app; others only when they say so.
    if (connector.id === 'asana' || connector.hasClient || connector.custom) {
      buttons.push(button(connector.custom ? 'Change' : 'Set up', 'edit-connector', connector.id));
    }
  }
  return houseRow('conn-row', connector.name, status, lines, buttons);
}

/** The last non-empty piece of a path split on both separators. */
export function lastSegment(path: string): string {
  const pieces = path.split(/[\\/]/).filter((piece) => piece !== '');
  return pieces.length > 0 ? pieces[pieces.length - 1] : path;
}

/** The built-in folder-sharing connector: its folders, suggestions and the form to share one. */
export function filesConnectorRow(connector: Connector): string {
  const folders = connector.folders ?? [];
  const suggested = connector.suggestedFolders ?? [];
  let status: string;
  if (connector.enabled) status = pill('ON', true);
  else if (folders.length > 0) status = pill('OFF');
  else status = pill('NO FOLDERS');

  const head = houseRow('files-head', connector.name, status, [fine(esc(connector.blurb))], folders.length > 0 ? [toggle(connector)] : []);
  const list = folders.length === 0
    ? ''
    : '<ul class="folder-list">' +
      folders
        .map(
          (path) =>
            `<li class="folder-row" title="${esc(path)}"><span class="folder-text"><strong>${esc(lastSegment(path))}</strong> ` +
            `<span class="fine">${esc(path)}</span></span>${button('Stop sharing', 'files-remove', path)}</li>`,
        )
        .join('') +
      '</ul>';
  const suggestions = suggested.length === 0
    ? ''
    : `<div class="folder-suggestions">${microLabel('SHARE A FOLDER')}` +
      suggested.map((path) => button(`+ ${lastSegment(path)}`, 'files-add', path, '', ` title="${esc(path)}"`)).join('') +
      '</div>';
  const form =
    '<form id="files-add-form" class="files-add-form">' +
    '<input type="text" name="path" autocomplete="off" spellcheck="false" aria-label="Folder to share" ' +
    `placeholder="Or paste a folder path, like ${esc(systemWords().folderExample)}">` +
    '<button type="submit" class="btn small">Share</button></form>';
  return (
    `<div class="conn-row files-row">${head}${list}${suggestions}${form}` +
    fine('Lark looks first, then shows you the whole tidy-up plan once before moving anything. A log of every move is kept in your Lark folder.') +
    '</div>'
  );
}

/** Any other connector; hands browser sign-in and the built-in folders to their own rows. */
export function plainConnectorRow(connector: Connector): string {
  if (connector.auth === 'oauth') return oauthConnectorRow(connector);
  if (connector.id === 'files' && connector.builtIn) return filesConnectorRow(connector);
  let status: string;
  if (connector.enabled) status = pill('ON', true);
  else if (connector.configured) status = pill('OFF');
  else status = pill('NOT SET UP');

  const lines = [fine(esc(connector.blurb))];
  const where = connector.kind === 'remote' ? connector.url : connector.kind === 'local' ? connector.command : '';
  if (where) lines.push(`<p class="house-micro">${microLabel(where, 'conn-address')}</p>`);
  const buttons: string[] = [];
  if (connector.configured) buttons.push(toggle(connector));
  if (!connector.builtIn) buttons.push(button(connector.configured ? 'Change' : 'Set up', 'edit-connector', connector.id));
  return houseRow('conn-row', connector.name, status, lines, buttons);
}

/** The row a connector is drawn with in the Connectors tab. */
function connectorRow(connector: Connector, accounts: readonly Account[]): string {
  return connector.signIn ? accountConnectorRow(connector, accounts) : plainConnectorRow(connector);
}

// ---------------------------------------------------------------------------
// Tabs

export function renderConnectorsTab(state: AppState): string {
  const { connectors, accounts } = state.lark;
  const categories: string[] = [];
  for (const connector of connectors) {
    if (!categories.includes(connector.category)) categories.push(connector.category);
  }
  const out = [
    section(fine('Connectors let Lark read your calendar, email, chat and tasks, and act for you. Anything that sends, changes or deletes something asks you first.')),
  ];
  for (const category of categories) {
    const rows = connectors.filter((c) => c.category === category).map((c) => connectorRow(c, accounts));
    out.push(section(microLabel(String(category ?? '').toUpperCase()) + rows.join(''), 'conn-group'));
  }
  out.push(
    section(
      `<button type="button" class="btn" data-action="edit-connector">${icon('plug')}<span>Add your own connector</span></button>` +
        fine(
          'Use another app? Many apps have an MCP server address (often <code>https://mcp.<i>appname</i>.com/mcp</code>). ' +
            'Add it, and if the app has a sign-in Lark opens it in your browser. ' +
            'You can also paste an access token, or a command that starts a server on this computer.',
        ),
    ),
  );
  return out.join('');
}

const TRUST_WORDS: Record<string, string> = { allow: "doesn't ask", daily: 'asks once a day' };

/** The fine line under a saved skill: blurb, the work apps it uses and how often it asks. */
export function skillLine(skill: Pick<Skill, 'blurb' | 'tools' | 'trust'>): string {
  const tools = skill.tools ?? [];
  let line = `${skill.blurb ?? ''}${tools.length > 0 ? ` · uses ${tools.join(', ')}` : ' · no work apps'}`;
  if (skill.trust) line += ` · ${TRUST_WORDS[skill.trust] ?? 'always asks'}`;
  return line;
}

export function renderSkillsTab(state: AppState): string {
  const skills = state.lark.skills;
  const rows = skills.map((skill) =>
    houseRow('skill-row', skill.name, pill(String(skill.category ?? '').toUpperCase()), [fine(esc(skillLine(skill)))], [
      button('Use', 'use-skill', skill.id),
      button('Edit', 'edit-skill', skill.id),
      button('Delete', 'delete-skill', skill.id, 'danger'),
    ]),
  );
  const mine =
    microLabel('MY SKILLS') +
    (rows.length > 0
      ? rows.join('')
      : fine("You haven't saved any skills yet. A skill is an instruction you use often, like “Board pack summary” or “Friday update to my team”.")) +
    '<div class="house-actions"><button type="button" class="btn primary" data-action="new-skill">New skill</button></div>';
  const templates = SkillTemplates.map(
    (t) =>
      `<button type="button" class="slash-row" data-action="customise-skill" data-id="${esc(t.id)}">` +
      `<strong>${esc(t.name)}</strong><span class="sub">${esc(t.blurb)}</span>${microLabel('CUSTOMISE')}</button>`,
  ).join('');
  return section(mine) + section(`${microLabel("START FROM ONE OF LARK'S")}<div class="list skill-templates">${templates}</div>`);
}

const DAY_NAMES = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

/** The workflow's schedule in words, such as "Weekdays at 16:00". */
export function scheduleText(workflow: Pick<Workflow, 'schedule'>): string {
  const schedule = workflow.schedule;
  if (!schedule) return 'Run it yourself';
  const days = schedule.days ?? [];
  let when: string;
  if (days.length === 7) when = 'Every day';
  else if (days.length === 5 && days.every((day, i) => day === i + 1)) when = 'Weekdays';
  else when = days.map((day) => DAY_NAMES[day] ?? String(day)).join(', ');
  return `${when} at ${schedule.time}`;
}

/** The fine line under a workflow: steps, schedule and the last run. */
export function workflowLine(workflow: Workflow, now: number = Date.now()): string {
  const count = (workflow.steps ?? []).length;
  let line = `${count} ${count === 1 ? 'step' : 'steps'} · ${scheduleText(workflow)}`;
  if (workflow.lastRunAt) {
    const age = relativeTime(workflow.lastRunAt, now);
    line += ` · last run ${age === 'now' ? 'just now' : `${age} ago`} (${workflow.lastResult ?? ''})`;
  }
  return line;
}

export function renderWorkflowsTab(state: AppState, now: number = Date.now()): string {
  const rows = state.lark.workflows.map((workflow) => {
    const id = workflow.id ?? '';
    return houseRow('workflow-row', workflow.name, workflow.enabled ? '' : pill('PAUSED'), [fine(esc(workflowLine(workflow, now)))], [
      button('Run now', 'run-workflow', id, 'primary'),
      button('Edit', 'edit-workflow', id),
      button('Delete', 'delete-workflow', id, 'danger'),
    ]);
  });
  return section(
    microLabel('WORKFLOWS') +
      (rows.length > 0
        ? rows.join('')
        : fine('A workflow runs several skills in a row, on a schedule if you like: for example “Every Friday at 16:00: summarise my tasks, then write my weekly status report”.')) +
      '<div class="house-actions"><button type="button" class="btn primary" data-action="new-workflow">New workflow</button></div>' +
      fine("Scheduled workflows run while Lark is running on this computer. They always ask before sending, deleting or running anything, even if you've allowed it elsewhere."),
  );
}

const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

function trustRow(rule: TrustAction): string {
  const label = String(rule.label ?? '');
  const options = TrustLevels.map(
    (level) => `<option value="${level.id}"${level.id === rule.level ? ' selected' : ''}>${esc(level.label)}</option>`,
  ).join('');
  return (
    `<div class="house-row trust-row"><div class="house-text"><strong>${esc(capitalise(label))}</strong>` +
    `${rule.app ? fine(esc(rule.app)) : ''}</div>` +
    `<select data-trust="${esc(rule.key)}" aria-label="When Lark wants to ${esc(label)}">${options}</select></div>`
  );
}

export function renderPermissionsTab(state: AppState): string {
  return section(
    fine('Choose when Lark needs your OK. Reading your calendar, email and tasks never asks. Saving files in your Lark folder never asks.') +
      state.lark.trust.map(trustRow).join(''),
  );
}
