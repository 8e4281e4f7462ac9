// Workflows: saved runs of up to ten steps (a skill, some words or both), run by hand or
// on a weekly schedule checked while the host runs. A run is an ordinary thread of the
// house bot that leaves an alert when it ends.
import { BUILT_IN_SKILL_NAMES } from '../seed.js';
import { RpcError, invalid, text, bool, object } from '../params.js';
import { todayKey } from '../service.js';
import { newId, isClockTime } from './shared.js';

const MAX_STEPS = 10;
const RESULT_LABEL = { done: 'Finished', failed: 'Failed', stopped: 'Stopped' };

/** The local weekday and HH:MM of a time, as the schedules read them. */
export function localSlot(now) {
  const d = new Date(now);
  return { day: d.getDay(), time: `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`, date: todayKey(now) };
}

/** A weekly schedule (days 0–6 and an HH:MM time), or null for none. */
function schedule(value, key = 'schedule') {
  if (value === null || value === undefined) return null;
  if (typeof value !== 'object' || Array.isArray(value)) throw invalid(`"${key}" must be an object or null.`);
  const { days, time } = value;
  if (!Array.isArray(days) || days.length === 0) throw invalid('Pick at least one day for the schedule.');
  if (!days.every((d) => Number.isInteger(d) && d >= 0 && d <= 6)) throw invalid('Days are numbers from 0 (Sunday) to 6 (Saturday).');
  if (!isClockTime(time)) throw invalid('The time must look like 07:30 (24-hour).');
  return { days: [...new Set(days)].sort((a, b) => a - b), time };
}

function steps(w) {
  if (!Array.isArray(w.steps) || w.steps.length === 0 || w.steps.length > MAX_STEPS) throw invalid(`A workflow has from 1 to ${MAX_STEPS} steps.`);
  return w.steps.map((step, i) => {
    if (!step || typeof step !== 'object') throw invalid(`Step ${i + 1} must be an object.`);
    const skillID = step.skillID === null || step.skillID === undefined ? null : text(step, 'skillID', { max: 200 });
    const prompt = text(step, 'prompt', { optional: true, max: 20_000 }) ?? '';
    if (!skillID && !prompt.trim()) throw invalid(`Step ${i + 1} needs a skill or some words.`);
    return { skillID, prompt };
  });
}

function workflowFields(w) {
  const checkedSteps = steps(w);
  return {
    name: text(w, 'name', { nonEmpty: true, max: 120 }).trim(),
    enabled: bool(w, 'enabled', { optional: true }) ?? true,
    steps: checkedSteps,
    schedule: schedule(w.schedule),
  };
}

function findWorkflow({ state }, wid) {
  const found = state().workflows.find((w) => w.id === wid);
  if (!found) throw new RpcError('not_found', 'No workflow with that id.');
  return found;
}

// Each step becomes the words the agent reads and the label the thread shows.
function runSteps({ state }, w) {
  const skills = state().skills;
  return w.steps.map((step) => {
    const saved = step.skillID ? skills.find((s) => s.id === step.skillID) : null;
    const words = step.prompt.trim() || saved?.prompt || step.skillID;
    return { text: words, skillID: step.skillID, label: saved?.name ?? BUILT_IN_SKILL_NAMES[step.skillID] ?? (step.skillID ? step.skillID : 'your words') };
  });
}

/** Starts a run of the workflow in a new thread of the house bot; answers the thread's id. */
function runWorkflow(ctx, w) {
  const { service, state, changed, now } = ctx;
  const house = state().bots.find((b) => b.engine === 'lark') ?? state().bots[0];
  const record = service.log.create({ botProfileID: house.id, title: w.name, origin: 'workflow' });
  const workflowSteps = runSteps(ctx, w);
  w.lastRunAt = now();
  w.lastResult = 'Running';
  changed();
  service.agent.startRun(record.thread.id, { text: w.name }, {
    workflowSteps,
    workflowID: w.id,
    alert: { title: `${w.name} is ready`, body: `Lark finished “${w.name}”. Open Lark to read it.` },
  });
  return record.thread.id;
}

function recordResult({ state, changed }, run, endState) {
  if (!run?.workflowID) return;
  const w = state().workflows.find((x) => x.id === run.workflowID);
  if (!w) return;
  w.lastResult = RESULT_LABEL[endState] ?? 'Stopped';
  changed();
}

function saveWorkflow(ctx, p) {
  const { state, changed } = ctx;
  const w = object(p, 'workflow');
  const fields = workflowFields(w);
  if (w.id !== undefined && w.id !== null) {
    const existing = findWorkflow(ctx, text(w, 'id', { max: 200 }));
    Object.assign(existing, fields);
    changed();
    return { workflow: structuredClone(existing) };
  }
  const saved = { id: newId('wf_'), ...fields };
  state().workflows.push(saved);
  changed();
  return { workflow: structuredClone(saved) };
}

/** Runs every enabled workflow whose schedule names this minute, once per minute. */
function runDue(ctx, at) {
  const slot = localSlot(at);
  const key = `${slot.date} ${slot.time}`;
  const started = [];
  for (const w of ctx.state().workflows) {
    if (!w.enabled || !w.schedule || w.lastScheduledFor === key) continue;
    if (!w.schedule.days.includes(slot.day) || w.schedule.time !== slot.time) continue;
    w.lastScheduledFor = key;
    started.push(runWorkflow(ctx, w));
  }
  return started;
}

/** Registers the workflow.* methods; answers `tick` (run what is due now) and the scheduler's start and stop. */
export function registerWorkflows(define, ctx) {
  const { service, state, changed, now, scheduleMs } = ctx;
  let scheduler = null;
  service.runEndHooks.push((_threadID, run, endState) => recordResult(ctx, run, endState));

  define('workflow.list', () => ({ workflows: structuredClone(state().workflows) }));
  define('workflow.save', (p) => saveWorkflow(ctx, p));
  define('workflow.delete', (p) => {
    findWorkflow(ctx, text(p, 'id', { max: 200 }));
    state().workflows = state().workflows.filter((w) => w.id !== p.id);
    changed();
    return {};
  });
  define('workflow.run', (p) => ({ threadID: runWorkflow(ctx, findWorkflow(ctx, text(p, 'id', { max: 200 }))) }));

  const tick = (at = now()) => runDue(ctx, at);
  return {
    tick,
    start() {
      scheduler = setInterval(() => tick(), scheduleMs);
      scheduler.unref();
    },
    stop() {
      clearInterval(scheduler);
    },
  };
}
