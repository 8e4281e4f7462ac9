// The editors shown inside the settings sheet in place of its tabs: saved
// skills, workflows, work-account app ids, browser sign-in app clients and
// connectors. A form is rebuilt only when the open editor's key changes, so a
// background render never takes what the person is typing.

import type { Connector, Workflow, WorkflowStep } from '../host/types';
import { accountProvider } from '../state/accounts';
import { SkillCategories, skillCatalogue, SkillTools } from '../state/skills';
import type { AppState, Editor, SkillDraft } from '../state/state';
import { systemWords } from '../state/system';
import { writeMarkup } from './frame-list';
import { escapeHtml } from './helpers';
import { icon } from './icons';
import { TrustLevels } from './settings-house';

const esc = escapeHtml;

/** A workflow never has more steps than this. */
export const MAX_WORKFLOW_STEPS = 10;

const DAY_NAMES = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const DEFAULT_DAYS = [5];
const DEFAULT_TIME = '16:00';

/**
 * The open editor's identity: the form is rebuilt exactly when this changes.
 * A workflow's key counts its steps, so adding or removing one rebuilds the form.
 */
export function editorKey(editor: Editor | null | undefined): string {
  if (!editor) return '';
  switch (editor.kind) {
    case 'connector':
      return `connector:${editor.id || 'new'}`;
    case 'account':
      return `account:${editor.provider}`;
    case 'workflow':
      return `workflow:${editor.draft.id || 'new'}:${(editor.draft.steps ?? []).length}`;
    case 'skill':
      return `skill:${editor.draft.id || 'new'}:${editor.draft.name ?? ''}`;
  }
}

// ---------------------------------------------------------------------------
// Pieces

const fine = (html: string) => `<p class="fine">${html}</p>`;

/** A caption stacked over its field. */
const field = (caption: string, control: string) => `<label class="field"><span>${esc(caption)}</span>${control}</label>`;

/** A check box or radio button with its caption beside it. */
const check = (control: string, caption: string) => `<label class="check">${control}<span>${esc(caption)}</span></label>`;

const attr = (name: string, value: string | undefined | null) => (value ? ` ${name}="${esc(value)}"` : '');

const checked = (on: boolean) => (on ? ' checked' : '');

function option(value: string, label: string, selected: boolean): string {
  return `<option value="${esc(value)}"${selected ? ' selected' : ''}>${esc(label)}</option>`;
}

function footer(label: string): string {
  return (
    '<div class="editor-buttons">' +
    `<button type="submit" class="btn primary">${esc(label)}</button>` +
    '<button type="button" class="btn" data-action="close-editor">Cancel</button></div>'
  );
}

const heading = (text: string) => `<h3 class="editor-title">${esc(text)}</h3>`;

// ---------------------------------------------------------------------------
// Forms

function skillForm(draft: SkillDraft): string {
  const tools = draft.tools ?? [];
  return (
    '<form id="skill-form" class="editor" autocomplete="off">' +
    heading(draft.id ? 'Edit skill' : 'New skill') +
    field('Name', `<input type="text" name="name" required maxlength="60" placeholder="e.g. Friday update to my team"${attr('value', draft.name)}>`) +
    field('Short description', `<input type="text" name="blurb" maxlength="80" placeholder="Shown under the name"${attr('value', draft.blurb)}>`) +
    field('Group', `<select name="category">${SkillCategories.map((c) => option(c.id, c.label, c.id === draft.category)).join('')}</select>`) +
    field(
      'What should Lark do?',
      '<textarea name="prompt" rows="6" required placeholder="Write it as you\'d ask a colleague. Put [square brackets] around anything to fill in each time.">' +
        `${esc(draft.prompt ?? '')}</textarea>`,
    ) +
    '<fieldset><legend>Lark may use</legend><div class="checks">' +
    SkillTools.map((t) => check(`<input type="checkbox" name="tools" value="${t.id}"${checked(tools.includes(t.id))}>`, t.label)).join('') +
    '</div></fieldset>' +
    field(
      'When this skill sends or changes something',
      `<select name="trust">${option('', 'Use my Permissions settings', !draft.trust)}` +
        `${TrustLevels.map((l) => option(l.id, l.label, l.id === draft.trust)).join('')}</select>`,
    ) +
    footer('Save skill') +
    '</form>'
  );
}

function stepBlock(state: AppState, step: WorkflowStep, index: number, count: number): string {
  const n = index + 1;
  const skills = skillCatalogue(state.lark.skills)
    .map((entry) => option(entry.id, entry.name, entry.id === step.skillID))
    .join('');
  const remove =
    count > 1
      ? `<button type="button" class="icon-btn round" data-action="remove-step" data-index="${index}" aria-label="Remove step ${n}">${icon('x')}</button>`
      : '';
  return (
    '<div class="step"><div class="step-head">' +
    // The step's heading doubles as the visible name of its text area.
    `<label class="micro" for="step-prompt-${index}">STEP ${n}</label><span class="spacer"></span>` +
    `<select name="step-skill" data-index="${index}" aria-label="Skill for step ${n}">${option('', 'Your own words', !step.skillID)}${skills}</select>` +
    `${remove}</div>` +
    `<textarea id="step-prompt-${index}" name="step-prompt" rows="3" required placeholder="What should Lark do in this step?">${esc(step.prompt ?? '')}</textarea>` +
    '</div>'
  );
}

function workflowForm(state: AppState, draft: Workflow): string {
  const steps: WorkflowStep[] = draft.steps && draft.steps.length > 0 ? draft.steps : [{ skillID: null, prompt: '' }];
  const schedule = draft.schedule ?? null;
  const days = schedule ? schedule.days ?? [] : DEFAULT_DAYS;
  return (
    '<form id="workflow-form" class="editor" autocomplete="off">' +
    heading(draft.id ? 'Edit workflow' : 'New workflow') +
    field('Name', `<input type="text" name="name" required maxlength="60" placeholder="e.g. Friday wrap-up"${attr('value', draft.name)}>`) +
    '<fieldset class="steps"><legend>Steps (Lark does these in order)</legend>' +
    steps.map((step, i) => stepBlock(state, step, i, steps.length)).join('') +
    (steps.length < MAX_WORKFLOW_STEPS ? '<div><button type="button" class="btn small" data-action="add-step">Add a step</button></div>' : '') +
    '</fieldset>' +
    '<fieldset><legend>Schedule</legend>' +
    check(`<input type="checkbox" name="scheduled"${checked(schedule !== null)}>`, 'Run automatically') +
    '<div class="days" role="group" aria-label="Days">' +
    DAY_NAMES.map((day, i) => check(`<input type="checkbox" name="day" value="${i}"${checked(days.includes(i))}>`, day)).join('') +
    '</div>' +
    field('At', `<input type="time" name="time" value="${esc(schedule?.time || DEFAULT_TIME)}">`) +
    check(`<input type="checkbox" name="enabled"${checked(draft.enabled !== false)}>`, 'On') +
    '</fieldset>' +
    fine(`Lark asks before anything in a workflow leaves your ${systemWords().computer}.`) +
    footer('Save workflow') +
    '</form>'
  );
}

function accountForm(state: AppState, provider: string): string {
  const entry = accountProvider(provider);
  const account = state.lark.accounts.find((a) => a.provider === provider);
  const inputs = (entry?.fields ?? []).map((f) => {
    // A stored secret is never shown again, and "organizations" means no tenant was given.
    const value = f.name === 'tenant' && account?.tenant && account.tenant !== 'organizations' ? account.tenant : '';
    return field(
      f.label,
      `<input type="${f.secret ? 'password' : 'text'}" name="${esc(f.name)}" placeholder="${esc(f.placeholder)}" ` +
        `autocomplete="off" spellcheck="false"${f.secret ? '' : attr('value', value)}>`,
    );
  });
  return (
    `<form id="account-form" class="editor" data-id="${esc(provider)}" autocomplete="off">` +
    heading(`Set up ${account?.name || provider}`) +
    fine(
      `${esc(entry?.intro ?? '')} Paste them here, then sign in with your own account. ` +
        'Lark only gets the access your account has, and asks before sending or changing anything.',
    ) +
    inputs.join('') +
    fine("Leave every field blank and save to use Lark's built-in sign-in.") +
    footer('Save') +
    '</form>'
  );
}

function appClientForm(connector: Connector): string {
  const name = esc(connector.name);
  return (
    `<form id="app-client-form" class="editor" data-id="${esc(connector.id)}" autocomplete="off">` +
    heading(`Set up ${connector.name}`) +
    fine(
      `${name} only lets registered apps sign in. Someone with access creates an app in ${name}'s developer settings once, ` +
        'with the redirect URL <code>http://localhost:53683/callback</code>, and gives you its Client ID.',
    ) +
    field('Client ID', '<input type="text" name="clientId" required autocomplete="off" spellcheck="false">') +
    field('Client secret (if it gave one)', '<input type="password" name="clientSecret" autocomplete="off">') +
    fine('Stored on this computer only, encrypted.') +
    footer('Save and sign in') +
    '</form>'
  );
}

function connectorForm(id: string | null, connector: Connector | undefined): string {
  const local = connector?.kind === 'local';
  const tokenHint = connector?.hasToken ? 'Saved — leave blank to keep it' : 'Paste a token if the service gave you one';
  let intro: string;
  if (connector) intro = fine(esc(connector.blurb));
  else if (id) intro = '';
  else intro = field('Name', '<input type="text" name="name" required maxlength="40" placeholder="e.g. Company wiki">');
  return (
    `<form id="connector-form" class="editor" data-id="${esc(id ?? '')}" autocomplete="off">` +
    heading(id ? `Connect ${connector?.name ?? id}` : 'Add your own connector') +
    intro +
    '<fieldset><legend>How to reach it</legend>' +
    check(`<input type="radio" name="mode" value="remote"${checked(!local)}>`, 'An MCP server address (https://…)') +
    field('Address', `<input type="url" name="url" placeholder="https://…/mcp" spellcheck="false"${attr('value', connector?.url)}>`) +
    field('Access token (optional)', `<input type="password" name="token" autocomplete="off" placeholder="${esc(tokenHint)}">`) +
    check(`<input type="radio" name="mode" value="local"${checked(local)}>`, 'A command that starts an MCP server on this computer') +
    field('Command', `<input type="text" name="command" placeholder="npx -y @vendor/mcp-server" spellcheck="false"${attr('value', connector?.command)}>`) +
    '</fieldset>' +
    fine('Tokens are stored on this computer only and are never shown again.') +
    (connector?.custom
      ? `<div><button type="button" class="btn small danger" data-action="remove-connector" data-id="${esc(connector.id)}">Remove this connector</button></div>`
      : '') +
    footer('Save and turn on') +
    '</form>'
  );
}

/** The form of the open editor, or nothing when none is open. */
export function renderEditor(state: AppState): string {
  const editor = state.editor;
  if (!editor) return '';
  switch (editor.kind) {
    case 'skill':
      return skillForm(editor.draft);
    case 'workflow':
      return workflowForm(state, editor.draft);
    case 'account':
      return accountForm(state, editor.provider);
    case 'connector': {
      const connector = editor.id ? state.lark.connectors.find((c) => c.id === editor.id) : undefined;
      // A built-in browser sign-in only ever needs the organisation's app client.
      if (connector && connector.auth === 'oauth' && !connector.custom) return appClientForm(connector);
      return connectorForm(editor.id, connector);
    }
  }
}

/**
 * Fills the sheet's editor slot when the open editor's key differs from the
 * one kept on the slot, then focuses the form's first text control. With the
 * same key the slot, and whatever the person typed into it, is left alone.
 */
export function fillEditorSlot(state: AppState, root: Document = document): void {
  const slot = root.getElementById('editor-slot');
  if (!slot) return;
  const key = editorKey(state.editor);
  if (slot.dataset.key === key) return;
  slot.dataset.key = key;
  writeMarkup(slot, renderEditor(state));
  slot.querySelector<HTMLElement>('input, textarea')?.focus();
}
