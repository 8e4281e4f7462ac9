// Saved skills, workflows and labs: the skill and workflow editors' drafts and
// submissions, running a workflow by hand, and the morning brief and new-email
// alert switches. Every change goes through `runSettingsCall`, so the lists in
// `state.lark` are reloaded after it.

import type { HostClient } from '../host/client';
import type { Skill, SkillInput, TrustLevel, Workflow, WorkflowStep } from '../host/types';
import { fieldText, fieldValues, idOrArg, isTicked, type FeatureTables, type FormFields } from './actions';
import { closeEditorIfOpen, isRecord, openEditor, runSettingsCall, skillOf } from './features';
import { refreshHost } from './hosts';
import { openThread } from './session';
import { findSkill, SkillCategories, SkillTemplates, SkillTools } from './skills';
import { errorMessage, isActiveClient, runtime, scheduleRender, state, type SkillDraft } from './state';
import { showToast } from './toast';

/** The workflow that is the morning brief: the brief is on exactly while it is listed. */
export const MORNING_BRIEF_ID = 'labs-morning-brief';

/** The editors' limits, as their inputs' maxlength. */
export const SKILL_NAME_MAX = 60;
export const SKILL_BLURB_MAX = 80;
export const WORKFLOW_NAME_MAX = 60;
export const WORKFLOW_MAX_STEPS = 10;

export const WorkflowTexts = {
  saved: (name: string) => `Saved “${name}”.`,
  skillDeleted: 'Skill deleted.',
  workflowDeleted: 'Workflow deleted.',
  runFailed: "Couldn't run that workflow.",
  briefMoved: (time: string) => `Morning brief moved to ${time}.`,
  briefOn: 'Morning brief is on. The first one comes on the next weekday morning.',
  briefOff: 'Morning brief turned off.',
  alertsOn: 'New email alerts are on. Lark checks Gmail and Outlook every 10 minutes.',
  alertsOff: 'New email alerts turned off.',
  skillIncomplete: 'Add a name and what Lark should do first.',
  workflowIncomplete: 'Add a name and what Lark should do in each step first.',
  scheduleIncomplete: 'Pick at least one day and a time to run it automatically.',
} as const;

const TRUST_LEVELS: readonly string[] = ['ask', 'daily', 'allow'];
const TIME_OF_DAY = /^([01]\d|2[0-3]):[0-5]\d$/;

function emptyStep(): WorkflowStep {
  return { skillID: null, prompt: '' };
}

// ---------------------------------------------------------------------------
// Skills

/**
 * The skill editor's record, without the draft's id. The name and the blurb are
 * trimmed and cut to the editor's limits; the prompt is kept as typed.
 */
export function readSkillForm(fields: FormFields): SkillInput {
  const category = fieldText(fields, 'category');
  const known = new Set<string>(SkillTools.map((t) => t.id));
  const tools = [...new Set(fieldValues(fields, 'tools'))].filter((tool) => known.has(tool));
  const trust = fieldText(fields, 'trust');
  return {
    name: fieldText(fields, 'name').trim().slice(0, SKILL_NAME_MAX),
    blurb: fieldText(fields, 'blurb').trim().slice(0, SKILL_BLURB_MAX),
    prompt: fieldText(fields, 'prompt'),
    category: SkillCategories.some((c) => c.id === category) ? category : 'tasks',
    tools,
    trust: TRUST_LEVELS.includes(trust) ? (trust as TrustLevel) : null,
  };
}

/** Why a skill cannot be saved as it stands, or null. */
export function skillProblem(skill: SkillInput): string | null {
  return skill.name === '' || skill.prompt.trim() === '' ? WorkflowTexts.skillIncomplete : null;
}

function customisedDraft(templateID: string): SkillDraft | null {
  const template = SkillTemplates.find((t) => t.id === templateID);
  if (!template) return null;
  return {
    name: `My ${template.name.charAt(0).toLowerCase()}${template.name.slice(1)}`,
    blurb: template.blurb,
    category: template.category,
    prompt: template.prompt,
    tools: [...(template.tools ?? [])],
  };
}

/**
 * Puts the skill a save answered with into the list at once (in its place
 * when it was there), so it shows even when the reload after the save fails.
 * An answer without a usable skill changes nothing.
 */
export function keepSavedSkill(answer: unknown): void {
  if (!isRecord(answer) || typeof answer.id !== 'string' || answer.id === '' || typeof answer.name !== 'string') return;
  const skill = skillOf(answer as unknown as Skill);
  const skills = state.lark.skills;
  const at = skills.findIndex((s) => s.id === skill.id);
  state.lark = { ...state.lark, skills: at === -1 ? [...skills, skill] : skills.map((s, i) => (i === at ? skill : s)) };
}

async function submitSkillForm(fields: FormFields): Promise<void> {
  const editor = state.editor;
  if (editor?.kind !== 'skill') return;
  const skill = readSkillForm(fields);
  const problem = skillProblem(skill);
  if (problem) {
    showToast(problem, 'error');
    return;
  }
  const input: SkillInput = editor.draft.id ? { ...skill, id: editor.draft.id } : skill;
  const save = async (client: HostClient) => {
    const stored = await client.saveSkill(input);
    if (isActiveClient(client)) keepSavedSkill(stored);
  };
  if (!(await runSettingsCall(save, WorkflowTexts.saved(skill.name)))) return;
  closeEditorIfOpen(editor);
  state.settingsTab = 'skills';
  scheduleRender();
}

// ---------------------------------------------------------------------------
// Workflows

/**
 * The open workflow editor's draft as the form now holds it, stored back into
 * the editor so a rebuilt form keeps what was typed; null without that editor.
 * Members the form does not show (id, last run) stay as they were.
 */
export function readWorkflowForm(fields: FormFields): Workflow | null {
  const editor = state.editor;
  if (editor?.kind !== 'workflow') return null;
  // Each step holds one skill choice and one prompt, in order.
  const skills = fieldValues(fields, 'step-skill');
  const steps = fieldValues(fields, 'step-prompt')
    .slice(0, WORKFLOW_MAX_STEPS)
    .map((prompt, index): WorkflowStep => ({ skillID: skills[index] || null, prompt }));
  const days = [...new Set(fieldValues(fields, 'day').map(Number))].filter(
    (day) => Number.isInteger(day) && day >= 0 && day <= 6,
  );
  const draft: Workflow = {
    ...editor.draft,
    name: fieldText(fields, 'name').trim().slice(0, WORKFLOW_NAME_MAX),
    steps,
    schedule: isTicked(fields, 'scheduled') ? { days, time: fieldText(fields, 'time') } : null,
    enabled: isTicked(fields, 'enabled'),
  };
  editor.draft = draft;
  return draft;
}

/** Why a workflow cannot be saved as it stands, or null. */
export function workflowProblem(workflow: Workflow): string | null {
  if (workflow.name === '' || workflow.steps.length === 0 || workflow.steps.some((s) => s.prompt.trim() === '')) {
    return WorkflowTexts.workflowIncomplete;
  }
  if (workflow.schedule && (workflow.schedule.days.length === 0 || !TIME_OF_DAY.test(workflow.schedule.time))) {
    return WorkflowTexts.scheduleIncomplete;
  }
  return null;
}

/** The workflow draft, first brought up to date from its form when the action came from inside it. */
function currentWorkflowDraft(form: FormFields | null): Workflow | null {
  if (form) return readWorkflowForm(form);
  return state.editor?.kind === 'workflow' ? state.editor.draft : null;
}

/** The prompt a workflow step takes when the skill `id` is chosen for it, or null for none (your own words). */
export function stepSkillPrompt(id: string): string | null {
  const entry = id ? findSkill(id, state.lark.skills) : undefined;
  return entry ? entry.prompt : null;
}

async function submitWorkflowForm(fields: FormFields): Promise<void> {
  const editor = state.editor;
  const draft = readWorkflowForm(fields);
  if (!draft) return;
  const problem = workflowProblem(draft);
  if (problem) {
    showToast(problem, 'error');
    return;
  }
  if (!(await runSettingsCall((client) => client.saveWorkflow(draft), WorkflowTexts.saved(draft.name)))) return;
  closeEditorIfOpen(editor);
  state.settingsTab = 'workflows';
  scheduleRender();
}

/** Runs a workflow now, then closes the settings and opens the thread the run uses. */
export async function runWorkflowNow(id: string): Promise<void> {
  const client = runtime.client;
  if (!client || !id) return;
  let threadID = '';
  try {
    const answer: unknown = await client.runWorkflow(id);
    if (!isActiveClient(client)) return;
    if (isRecord(answer) && typeof answer.threadID === 'string') threadID = answer.threadID;
  } catch (error) {
    if (isActiveClient(client)) showToast(errorMessage(error, WorkflowTexts.runFailed), 'error');
    return;
  }
  state.settingsOpen = false;
  state.editor = null;
  scheduleRender();
  await refreshHost();
  if (threadID && isActiveClient(client)) await openThread(threadID);
}

// ---------------------------------------------------------------------------
// Labs

function morningBriefOn(): boolean {
  return state.lark.workflows.some((w) => w.id === MORNING_BRIEF_ID);
}

/** Turns the morning brief on (at `time`, when given) or off. */
export function setMorningBrief(enabled: boolean, time?: string): Promise<boolean> {
  const text = !enabled ? WorkflowTexts.briefOff : time ? WorkflowTexts.briefMoved(time) : WorkflowTexts.briefOn;
  return runSettingsCall((client) => client.labsMorningBrief(enabled, time || undefined), text);
}

export function setEmailAlerts(enabled: boolean): Promise<boolean> {
  return runSettingsCall(
    (client) => client.labsEmailAlerts(enabled),
    enabled ? WorkflowTexts.alertsOn : WorkflowTexts.alertsOff,
  );
}

// ---------------------------------------------------------------------------
// Dispatcher rows

export const workflowFeature: FeatureTables = {
  actions: {
    'new-skill': () => openEditor({ kind: 'skill', draft: { category: 'tasks', tools: [] } }),
    'edit-skill': (id) => {
      const saved = state.lark.skills.find((s) => s.id === id);
      if (!saved) return;
      openEditor({ kind: 'skill', draft: { ...saved, tools: [...saved.tools] } });
    },
    'customise-skill': (id) => {
      const draft = customisedDraft(id);
      if (draft) openEditor({ kind: 'skill', draft });
    },
    'delete-skill': (id) =>
      id ? runSettingsCall((client) => client.deleteSkill(id), WorkflowTexts.skillDeleted) : undefined,
    'new-workflow': () =>
      openEditor({
        kind: 'workflow',
        draft: { name: '', steps: [emptyStep()], schedule: { days: [5], time: '16:00' }, enabled: true },
      }),
    'edit-workflow': (id) => {
      const saved = state.lark.workflows.find((w) => w.id === id);
      if (saved) openEditor({ kind: 'workflow', draft: structuredClone(saved) });
    },
    'delete-workflow': (id) =>
      id ? runSettingsCall((client) => client.deleteWorkflow(id), WorkflowTexts.workflowDeleted) : undefined,
    'run-workflow': (id, arg) => runWorkflowNow(idOrArg(id, arg)),
    'add-step': (_id, _arg, form = null) => {
      const draft = currentWorkflowDraft(form);
      if (!draft || draft.steps.length >= WORKFLOW_MAX_STEPS) return;
      draft.steps.push(emptyStep());
      scheduleRender();
    },
    'remove-step': (_id, arg, form = null) => {
      const draft = currentWorkflowDraft(form);
      const index = Number(arg);
      if (!draft || arg === '' || !Number.isInteger(index) || draft.steps.length <= 1) return;
      if (index < 0 || index >= draft.steps.length) return;
      draft.steps.splice(index, 1);
      scheduleRender();
    },
    'toggle-morning-brief': () => setMorningBrief(!morningBriefOn()),
    'toggle-email-alerts': () => setEmailAlerts(!state.lark.labs.emailAlerts),
  },
  forms: {
    'skill-form': submitSkillForm,
    'workflow-form': submitWorkflowForm,
  },
  changes: {
    'brief-time': (value) => setMorningBrief(true, value || undefined),
  },
};
