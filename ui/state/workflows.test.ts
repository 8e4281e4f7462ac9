import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostClient } from '../host/client';
import type { Skill, Workflow } from '../host/types';
import { env, fakeHost, formFields, type FakeHost } from './fake-host';

vi.mock('./hosts', () => ({ refreshHost: vi.fn(async () => {}) }));
vi.mock('./session', () => ({ openThread: vi.fn(async () => {}) }));

const toasts = vi.hoisted(() => [] as { text: string; tone: string }[]);
vi.mock('./toast', async () => {
  const { state } = await import('./state');
  return {
    showToast: (text: string, tone: 'info' | 'error' = 'info') => {
      toasts.push({ text, tone });
      state.toast = { id: toasts.length, text, tone };
    },
  };
});

import { refreshHost } from './hosts';
import { openThread } from './session';
import { initialLark, resetState, runtime, state, type Editor } from './state';
import {
  MORNING_BRIEF_ID,
  readSkillForm,
  readWorkflowForm,
  stepSkillPrompt,
  runWorkflowNow,
  setEmailAlerts,
  setMorningBrief,
  workflowFeature,
  WorkflowTexts,
} from './workflows';

const saved: Skill = {
  id: 'sk-1', name: 'Friday update', blurb: 'To my team', category: 'teams', prompt: 'Write the [week] update.',
  tools: ['mail'], trust: 'daily',
};
const weekly: Workflow = {
  id: 'wf-1', name: 'Wrap-up', enabled: true, lastRunAt: 1_000, lastResult: 'ok',
  steps: [{ skillID: 'attention', prompt: 'First' }, { skillID: null, prompt: 'Second' }],
  schedule: { days: [1, 5], time: '17:30' },
};

function connect(methods: Record<string, unknown> = {}): FakeHost {
  const host = fakeHost({
    'connector.list': { connectors: [] },
    'skill.list': { skills: [saved] },
    'workflow.list': { workflows: [weekly] },
    'trust.list': { actions: [] },
    ...methods,
  });
  runtime.transport = host.transport;
  runtime.client = new HostClient({ baseURL: 'http://127.0.0.1:7000/', token: 't', deviceID: 'd' }, host.transport);
  state.environment = env('e1', ['connectors']);
  state.status = 'online';
  state.lark = { ...initialLark(), supported: true, skills: [saved], workflows: [weekly] };
  return host;
}

function paramsOf(host: FakeHost, method: string): Record<string, unknown>[] {
  return host.calls.filter((c) => c.method === method).map((c) => c.parameters);
}

const skillFields = (name: string, prompt: string) => ({
  name,
  blurb: 'Shown under it',
  category: 'meetings',
  prompt,
  tools: ['calendar', 'files'],
  trust: 'allow',
});

/** The workflow editor's form as read: a skill choice and a prompt per step, boxes only when ticked. */
function workflowForm(o: { name?: string; steps?: [string, string][]; scheduled?: boolean; days?: number[]; time?: string; enabled?: boolean } = {}) {
  const chosen = o.steps ?? [['', 'Collect the week']];
  return formFields({
    name: o.name ?? 'Friday wrap-up',
    'step-skill': chosen.map(([skill]) => skill),
    'step-prompt': chosen.map(([, prompt]) => prompt),
    scheduled: o.scheduled ?? true ? ['on'] : [],
    // The day boxes stand in week order, Sunday first.
    day: [...(o.days ?? [5])].sort((a, b) => a - b).map(String),
    time: o.time ?? '16:00',
    enabled: o.enabled ?? true ? ['on'] : [],
  });
}

function workflowEditor(draft: Workflow = structuredClone(weekly)): Editor & { kind: 'workflow' } {
  const editor = { kind: 'workflow' as const, draft };
  state.editor = editor;
  return editor;
}

beforeEach(() => {
  vi.useFakeTimers();
  resetState();
  toasts.length = 0;
  vi.mocked(refreshHost).mockClear();
  vi.mocked(openThread).mockClear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('readSkillForm', () => {
  it.each([
    [
      'a filled form',
      skillFields(' Weekly digest ', '  Summarise [topic]  '),
      { name: 'Weekly digest', blurb: 'Shown under it', prompt: '  Summarise [topic]  ', category: 'meetings', tools: ['calendar', 'files'], trust: 'allow' },
    ],
    ['a form without fields', {}, { name: '', blurb: '', prompt: '', category: 'tasks', tools: [], trust: null }],
    [
      'over-long name and blurb',
      { name: 'n'.repeat(70), blurb: 'b'.repeat(90) },
      { name: 'n'.repeat(60), blurb: 'b'.repeat(80), prompt: '', category: 'tasks', tools: [], trust: null },
    ],
    [
      'unknown choices',
      { category: 'gardening', tools: ['teleport', 'mail'], trust: 'never' },
      { name: '', blurb: '', prompt: '', category: 'tasks', tools: ['mail'], trust: null },
    ],
  ])('%s', (_label, values: Record<string, string | string[]>, expected) => {
    expect(readSkillForm(formFields(values))).toStrictEqual(expected);
  });
});

describe('the skill editor', () => {
  it.each([
    ['new-skill', '', { category: 'tasks', tools: [] }],
    ['edit-skill', 'sk-1', { ...saved }],
    ['customise-skill', 'draft-document', {
      name: 'My draft a document', blurb: 'Proposal, memo, report or guide', category: 'documents',
      prompt: expect.stringMatching(/^Draft a \[type of document/), tools: [],
    }],
    ['customise-skill', 'next-meeting', expect.objectContaining({ name: 'My prepare for my next meeting', tools: ['calendar', 'mail'] })],
  ])('%s %j opens a draft', (action, id, draft) => {
    connect();
    workflowFeature.actions[action](id, '');
    expect(state.editor).toEqual({ kind: 'skill', draft });
    expect(state.settingsOpen).toBe(true);
  });

  it.each([['edit-skill', 'attention'], ['edit-skill', 'nope'], ['customise-skill', 'sk-1']])(
    '%s %j opens nothing',
    (action, id) => {
      connect();
      workflowFeature.actions[action](id, '');
      expect(state.editor).toBeNull();
    },
  );

  it('edits a copy: changing the draft leaves the listed skill alone', () => {
    connect();
    workflowFeature.actions['edit-skill']('sk-1', '');
    const editor = state.editor as Editor & { kind: 'skill' };
    editor.draft.tools?.push('files');
    expect(state.lark.skills[0].tools).toEqual(['mail']);
  });

  it.each([
    ['a new skill is sent without an id', undefined, {}, true],
    ['an edited skill keeps its id', 'sk-1', { id: 'sk-1' }, true],
    ['a refused save leaves the editor open', 'sk-1', { id: 'sk-1' }, false],
  ])('%s', async (_label, id, expectedID, ok) => {
    const host = connect(ok ? {} : { 'skill.save': () => { throw new Error('Name taken.'); } });
    const editor: Editor = { kind: 'skill', draft: { id, category: 'tasks', tools: [] } };
    state.editor = editor;
    await workflowFeature.forms['skill-form'](formFields(skillFields('Digest', 'Do it')));
    expect(paramsOf(host, 'skill.save')).toEqual([
      { skill: { name: 'Digest', blurb: 'Shown under it', prompt: 'Do it', category: 'meetings', tools: ['calendar', 'files'], trust: 'allow', ...expectedID } },
    ]);
    expect(toasts).toEqual([ok ? { text: 'Saved “Digest”.', tone: 'info' } : { text: 'Name taken.', tone: 'error' }]);
    expect(state.editor).toBe(ok ? null : editor);
    expect(state.settingsTab).toBe(ok ? 'skills' : 'general');
  });

  it.each([
    ['a new skill is added after the others', undefined, { id: 'sk-2', name: 'Digest', prompt: 'Do it', tools: 'mail' }, ['sk-1', 'sk-2']],
    ['an edited skill takes its own place', 'sk-1', { ...saved, name: 'Digest' }, ['sk-1']],
    ['an answer without a skill changes nothing', undefined, null, ['sk-1']],
  ])('a saved skill is listed even when the reload after it fails: %s', async (_label, id, answer, ids) => {
    connect({ 'skill.save': { skill: answer }, 'skill.list': () => { throw new Error('Injected failure.'); } });
    state.editor = { kind: 'skill', draft: { id, category: 'tasks', tools: [] } };
    await workflowFeature.forms['skill-form'](formFields(skillFields('Digest', 'Do it')));
    expect(state.lark.skills.map((s) => s.id)).toEqual(ids);
    // What the host stored is what is listed, its lists mended as a load mends them.
    if (answer) expect(state.lark.skills.find((s) => s.id === answer.id)).toMatchObject({ name: 'Digest', tools: Array.isArray(answer.tools) ? answer.tools : [] });
    expect(state.editor).toBeNull();
  });

  it.each([
    ['a blank name', skillFields('   ', 'Do it')],
    ['a blank prompt', skillFields('Digest', '  \n ')],
  ])('%s is not sent', async (_label, inner) => {
    const host = connect();
    state.editor = { kind: 'skill', draft: {} };
    await workflowFeature.forms['skill-form'](formFields(inner));
    expect(host.calls).toEqual([]);
    expect(toasts).toEqual([{ text: WorkflowTexts.skillIncomplete, tone: 'error' }]);
    expect(state.editor).not.toBeNull();
  });

  it('does nothing while no skill editor is open', async () => {
    const host = connect();
    state.editor = { kind: 'workflow', draft: structuredClone(weekly) };
    await workflowFeature.forms['skill-form'](formFields(skillFields('Digest', 'Do it')));
    expect(host.calls).toEqual([]);
  });
});

describe('readWorkflowForm', () => {
  it('reads every member and keeps what the form does not show', () => {
    const editor = workflowEditor();
    const draft = readWorkflowForm(
      workflowForm({ name: '  Week  ', steps: [['proofread', 'Check it'], ['', ' mine ']], days: [5, 1], time: '08:30', enabled: false }),
    );
    expect(draft).toStrictEqual({
      id: 'wf-1', lastRunAt: 1_000, lastResult: 'ok', name: 'Week', enabled: false,
      steps: [{ skillID: 'proofread', prompt: 'Check it' }, { skillID: null, prompt: ' mine ' }],
      schedule: { days: [1, 5], time: '08:30' },
    });
    expect(editor.draft).toBe(draft);
  });

  it.each([
    ['run by hand', { scheduled: false }, { schedule: null }],
    ['an over-long name', { name: 'w'.repeat(75) }, { name: 'w'.repeat(60) }],
    ['a blank name', { name: '   ' }, { name: '' }],
  ])('%s', (_label, form, expected) => {
    workflowEditor();
    expect(readWorkflowForm(workflowForm(form))).toMatchObject(expected);
  });

  it('reads a form without fields as an empty draft', () => {
    workflowEditor({ name: 'x', enabled: true, steps: [], schedule: null });
    expect(readWorkflowForm(formFields({}))).toStrictEqual({ name: '', enabled: false, steps: [], schedule: null });
  });

  it('without a workflow editor reads nothing', () => {
    state.editor = { kind: 'skill', draft: {} };
    expect(readWorkflowForm(workflowForm())).toBeNull();
    expect(state.editor).toEqual({ kind: 'skill', draft: {} });
  });
});

describe('the workflow editor', () => {
  it('a new workflow runs on Friday at 16:00, on, with one empty step', () => {
    workflowFeature.actions['new-workflow']('', '');
    expect(state.editor).toEqual({
      kind: 'workflow',
      draft: { name: '', steps: [{ skillID: null, prompt: '' }], schedule: { days: [5], time: '16:00' }, enabled: true },
    });
  });

  it('edits a deep copy of the saved workflow', () => {
    connect();
    workflowFeature.actions['edit-workflow']('wf-1', '');
    const editor = state.editor as Editor & { kind: 'workflow' };
    expect(editor.draft).toEqual(weekly);
    editor.draft.steps[0].prompt = 'changed';
    editor.draft.schedule?.days.push(3);
    expect(state.lark.workflows[0]).toEqual(weekly);
    expect(weekly.steps[0].prompt).toBe('First');
  });

  it('keeps the typed text across adding and removing steps', () => {
    const editor = workflowEditor();
    workflowFeature.actions['add-step']('', '', workflowForm({ name: 'Typed name', steps: [['attention', 'one typed'], ['', 'two typed'], ['', 'three typed']] }));
    expect(editor.draft.name).toBe('Typed name');
    expect(editor.draft.steps).toEqual([
      { skillID: 'attention', prompt: 'one typed' },
      { skillID: null, prompt: 'two typed' },
      { skillID: null, prompt: 'three typed' },
      { skillID: null, prompt: '' },
    ]);

    // The form is rebuilt from the draft; the person types on, then removes the second step.
    workflowFeature.actions['remove-step']('', '1', workflowForm({ name: 'Typed name', steps: [['attention', 'one typed'], ['', 'two typed'], ['', 'three typed'], ['', 'four']] }));
    expect(editor.draft.steps.map((s) => s.prompt)).toEqual(['one typed', 'three typed', 'four']);
  });

  it.each([
    ['add-step at ten steps', 'add-step', 10, '', 10],
    ['remove-step of the only step', 'remove-step', 1, '0', 1],
    ['remove-step out of range', 'remove-step', 3, '3', 3],
    ['remove-step without an index', 'remove-step', 3, '', 3],
    ['remove-step with a non-number', 'remove-step', 3, 'x', 3],
    ['add-step', 'add-step', 3, '', 4],
    ['remove-step of the last', 'remove-step', 3, '2', 2],
  ])('%s', (_label, action, count, arg, after) => {
    const editor = workflowEditor();
    workflowFeature.actions[action]('', arg, workflowForm({ steps: Array.from({ length: count }, (_, i): [string, string] => ['', `step ${i}`]) }));
    expect(editor.draft.steps).toHaveLength(after);
  });

  it('adds a step to the draft when the action comes from outside its form', () => {
    const editor = workflowEditor();
    workflowFeature.actions['add-step']('', '');
    expect(editor.draft.steps).toHaveLength(3);
  });

  it.each([
    ['saved', {}, true],
    ['refused', { 'workflow.save': () => { throw new Error('Too many workflows.'); } }, false],
  ])('a valid form when %s', async (_label, methods, ok) => {
    const host = connect(methods);
    const editor = workflowEditor();
    await workflowFeature.forms['workflow-form'](workflowForm({ name: 'Wrap-up', steps: [['', 'Collect']], days: [5], time: '16:00' }));
    expect(paramsOf(host, 'workflow.save')).toEqual([{
      workflow: {
        id: 'wf-1', name: 'Wrap-up', enabled: true, lastRunAt: 1_000, lastResult: 'ok',
        steps: [{ skillID: null, prompt: 'Collect' }], schedule: { days: [5], time: '16:00' },
      },
    }]);
    expect(toasts).toEqual([ok ? { text: 'Saved “Wrap-up”.', tone: 'info' } : { text: 'Too many workflows.', tone: 'error' }]);
    expect(state.editor).toBe(ok ? null : editor);
    expect(state.settingsTab).toBe(ok ? 'workflows' : 'general');
  });

  it.each([
    ['a blank name', { name: ' ' }, WorkflowTexts.workflowIncomplete],
    ['a blank step', { steps: [['', 'ok'], ['attention', '  ']] as [string, string][] }, WorkflowTexts.workflowIncomplete],
    ['no steps', { steps: [] }, WorkflowTexts.workflowIncomplete],
    ['a schedule without days', { days: [] }, WorkflowTexts.scheduleIncomplete],
    ['a schedule without a time', { time: '' }, WorkflowTexts.scheduleIncomplete],
    ['a schedule at an impossible time', { time: '25:00' }, WorkflowTexts.scheduleIncomplete],
  ])('%s is not sent', async (_label, form, text) => {
    const host = connect();
    workflowEditor();
    await workflowFeature.forms['workflow-form'](workflowForm(form));
    expect(host.calls).toEqual([]);
    expect(toasts).toEqual([{ text, tone: 'error' }]);
    expect(state.editor?.kind).toBe('workflow');
  });

  it('a form run by hand needs no days or time', async () => {
    const host = connect();
    workflowEditor();
    await workflowFeature.forms['workflow-form'](workflowForm({ scheduled: false, days: [], time: '' }));
    expect(paramsOf(host, 'workflow.save')[0]).toMatchObject({ workflow: { schedule: null } });
  });

  it.each([
    ['a template', 'proofread', /^Proofread the text below/],
    ['a saved skill', 'sk-1', /^Write the \[week\] update\.$/],
  ])('choosing %s for a step gives its prompt', (_label, value, text) => {
    connect();
    expect(stepSkillPrompt(value)).toMatch(text);
  });

  it.each([['"Your own words"', ''], ['an unknown skill', 'nope']])('choosing %s for a step gives no prompt', (_label, value) => {
    connect();
    expect(stepSkillPrompt(value)).toBeNull();
  });

  it.each([
    ['delete-skill', 'sk-1', 'skill.delete', 'Skill deleted.'],
    ['delete-workflow', 'wf-1', 'workflow.delete', 'Workflow deleted.'],
  ])('%s', async (action, id, method, text) => {
    const host = connect();
    await workflowFeature.actions[action](id, '');
    expect(paramsOf(host, method)).toEqual([{ id }]);
    expect(toasts).toEqual([{ text, tone: 'info' }]);
  });
});

describe('runWorkflowNow', () => {
  it.each([
    ['the id', 'wf-1', ''],
    ['the argument', '', 'wf-1'],
  ])('runs the workflow named by %s, closes the settings and opens its thread', async (_label, id, arg) => {
    const host = connect({ 'workflow.run': { threadID: 't-9' } });
    state.settingsOpen = true;
    state.editor = { kind: 'workflow', draft: structuredClone(weekly) };
    await workflowFeature.actions['run-workflow'](id, arg);
    expect(paramsOf(host, 'workflow.run')).toEqual([{ id: 'wf-1' }]);
    expect(state.settingsOpen).toBe(false);
    expect(state.editor).toBeNull();
    expect(refreshHost).toHaveBeenCalledTimes(1);
    expect(openThread).toHaveBeenCalledWith('t-9');
    expect(vi.mocked(refreshHost).mock.invocationCallOrder[0]).toBeLessThan(vi.mocked(openThread).mock.invocationCallOrder[0]);
  });

  it.each([
    ['the host message', { 'workflow.run': () => { throw new Error('Workflow is disabled.'); } }, false, 'Workflow is disabled.'],
    ['the fallback', {}, true, "Couldn't run that workflow."],
  ])('a failed run shows %s and opens nothing', async (_label, methods, down, text) => {
    const host = connect(methods);
    host.down = down;
    state.settingsOpen = true;
    await runWorkflowNow('wf-1');
    expect(toasts).toEqual([{ text, tone: 'error' }]);
    expect(state.settingsOpen).toBe(true);
    expect(openThread).not.toHaveBeenCalled();
  });

  it('an answer without a thread refreshes but opens nothing', async () => {
    connect({ 'workflow.run': null });
    await runWorkflowNow('wf-1');
    expect(refreshHost).toHaveBeenCalledTimes(1);
    expect(openThread).not.toHaveBeenCalled();
    expect(toasts).toEqual([]);
  });
});

describe('labs', () => {
  it.each([
    [true, '08:30', { enabled: true, time: '08:30' }, 'Morning brief moved to 08:30.'],
    [true, undefined, { enabled: true }, 'Morning brief is on. The first one comes on the next weekday morning.'],
    [false, undefined, { enabled: false }, 'Morning brief turned off.'],
  ])('setMorningBrief(%s, %s)', async (enabled, time, parameters, text) => {
    const host = connect();
    expect(await setMorningBrief(enabled, time)).toBe(true);
    expect(paramsOf(host, 'labs.morningBrief')).toStrictEqual([parameters]);
    expect(toasts).toEqual([{ text, tone: 'info' }]);
  });

  it.each([
    [true, 'New email alerts are on. Lark checks Gmail and Outlook every 10 minutes.'],
    [false, 'New email alerts turned off.'],
  ])('setEmailAlerts(%s)', async (enabled, text) => {
    const host = connect();
    await setEmailAlerts(enabled);
    expect(paramsOf(host, 'labs.emailAlerts')).toEqual([{ enabled }]);
    expect(toasts).toEqual([{ text, tone: 'info' }]);
  });

  it.each([
    ['turns the brief on while it is not listed', [weekly], { enabled: true }],
    ['turns the brief off while it is listed', [weekly, { ...weekly, id: MORNING_BRIEF_ID }], { enabled: false }],
  ])('toggle-morning-brief %s', async (_label, workflows, parameters) => {
    const host = connect();
    state.lark.workflows = workflows;
    await workflowFeature.actions['toggle-morning-brief']('', '');
    expect(paramsOf(host, 'labs.morningBrief')).toStrictEqual([parameters]);
  });

  it.each([[false, true], [true, false]])('toggle-email-alerts while %s sends %s', async (current, enabled) => {
    const host = connect();
    state.lark.labs.emailAlerts = current;
    await workflowFeature.actions['toggle-email-alerts']('', '');
    expect(paramsOf(host, 'labs.emailAlerts')).toEqual([{ enabled }]);
  });

  it('choosing the brief time turns it on at that time', async () => {
    const host = connect();
    await workflowFeature.changes['brief-time']('09:30', '');
    expect(paramsOf(host, 'labs.morningBrief')).toEqual([{ enabled: true, time: '09:30' }]);
    expect(toasts).toEqual([{ text: 'Morning brief moved to 09:30.', tone: 'info' }]);
  });
});
