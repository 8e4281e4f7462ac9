// Labs: the email-alerts setting (only stored; this host has no mailbox to watch) and the
// morning brief, which is the workflow `labs-morning-brief` on weekdays.
import { invalid, text, bool } from '../params.js';
import { isClockTime } from './shared.js';

export const MORNING_BRIEF_ID = 'labs-morning-brief';
const WEEKDAYS = [1, 2, 3, 4, 5];

const MORNING_BRIEF_STEPS = [
  { skillID: 'attention', prompt: 'What needs my attention today? Look at my calendar, unread email and open tasks, and give me a short ranked list with what to do about each.' },
  { skillID: 'next-meeting', prompt: "Prepare me for my next meeting: who is attending, what it's for, anything they sent me about it, what I should say or decide, and three good questions to ask." },
];

/** Registers labs.status, labs.emailAlerts and labs.morningBrief. */
export function registerLabs(define, { state, changed }) {
  define('labs.status', () => ({ emailAlerts: { enabled: Boolean(state().labs.emailAlerts) } }));

  define('labs.emailAlerts', (p) => {
    state().labs.emailAlerts = bool(p, 'enabled');
    changed();
    return {};
  });

  // Turning the brief on keeps an existing brief's days and time unless a time is given.
  define('labs.morningBrief', (p) => {
    const enabled = bool(p, 'enabled');
    const time = text(p, 'time', { optional: true, max: 5 });
    if (time !== undefined && !isClockTime(time)) throw invalid('The time must look like 07:30 (24-hour).');
    const existing = state().workflows.find((w) => w.id === MORNING_BRIEF_ID);
    if (!enabled) {
      state().workflows = state().workflows.filter((w) => w.id !== MORNING_BRIEF_ID);
    } else if (existing) {
      existing.enabled = true;
      existing.schedule = { days: existing.schedule?.days ?? [...WEEKDAYS], time: time ?? existing.schedule?.time ?? '07:30' };
    } else {
      state().workflows.push({ id: MORNING_BRIEF_ID, name: 'Morning brief', enabled: true, steps: structuredClone(MORNING_BRIEF_STEPS), schedule: { days: [...WEEKDAYS], time: time ?? '07:30' } });
    }
    changed();
    return {};
  });
}
