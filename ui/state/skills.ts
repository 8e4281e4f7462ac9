// The skill catalogue: the host's saved skills first, then the built-in
// templates. Home, the sidebar, the palette and the slash menu all read it.

import type { Skill, SkillCategory, SkillTool } from '../host/types';

export interface SkillTemplate {
  id: string;
  category: SkillCategory;
  name: string;
  blurb: string;
  /** Using a ready template sends it at once. */
  ready?: boolean;
  tools?: SkillTool[];
  prompt: string;
}

/** A saved skill (marked custom) or a built-in template. */
export type CatalogueEntry = (Skill & { custom: true; ready?: undefined }) | (SkillTemplate & { custom?: undefined });

export const SkillCategories: readonly { id: SkillCategory; label: string }[] = [
  { id: 'documents', label: 'Documents' },
  { id: 'meetings', label: 'Meetings' },
  { id: 'tasks', label: 'Tasks' },
  { id: 'teams', label: 'Teams' },
];

export const SkillTools: readonly { id: SkillTool; label: string }[] = [
  { id: 'calendar', label: 'Calendar' },
  { id: 'mail', label: 'Email' },
  { id: 'tasks', label: 'Tasks' },
  { id: 'chat', label: 'Chat' },
  { id: 'files', label: 'Files' },
];

/** Templates featured on Home, in this order. */
export const homeSuggestions: readonly string[] = ['next-meeting', 'draft-document', 'attention', 'summarise-tasks'];

export function categoryLabel(category: string): string | undefined {
  return SkillCategories.find((c) => c.id === category)?.label;
}

export const SkillTemplates: readonly SkillTemplate[] = [
  {
    id: 'next-meeting', category: 'meetings', name: 'Prepare for my next meeting', blurb: 'Who, why, what to ask',
    ready: true, tools: ['calendar', 'mail'],
    prompt: "Prepare me for my next meeting: who is attending, what it's for, anything they sent me about it, what I should say or decide, and three good questions to ask.",
  },
  {
    id: 'attention', category: 'tasks', name: 'What needs my attention?', blurb: 'Meetings, email and tasks, ranked',
    ready: true, tools: ['calendar', 'mail', 'tasks', 'chat'],
    prompt: 'What needs my attention today? Look at my calendar, unread email and open tasks, and give me a short ranked list with what to do about each.',
  },
  {
    id: 'summarise-tasks', category: 'tasks', name: 'Summarise my tasks', blurb: 'Open, due soon, done',
    ready: true, tools: ['tasks'],
    prompt: "Summarise my tasks: what's open, what's due soon, what's overdue and what I finished recently. Suggest what to start with.",
  },
  {
    id: 'meeting-follow-up', category: 'meetings', name: 'Meeting follow-up email', blurb: 'Recap and next steps, ready to send',
    tools: ['calendar', 'mail'],
    prompt: "Write a follow-up email for my [which meeting, e.g. last meeting] covering what we agreed and the next steps, and send it to the attendees once I've checked it.",
  },
  {
    id: 'meeting-follow-through', category: 'meetings', name: 'Meeting follow-through', blurb: 'Decisions, action items and recap draft',
    tools: ['calendar', 'mail', 'tasks', 'files'],
    prompt: 'Help me follow through on [which meeting, or use the notes/transcript I provide]. Find the meeting and attendees on my calendar if available. Use any notes or transcript I provide or point you to in my Lark documents. Summarise decisions, action items with owners and due dates, and open questions; mark anything missing or uncertain instead of guessing. Then draft a concise recap email to the attendees for me to review. Do not send it until I approve. If I ask you to update tasks, show me the proposed changes and ask before making them.',
  },
  {
    id: 'reply-inbox', category: 'teams', name: 'Reply to an email', blurb: 'Find it, draft it, send with your OK',
    tools: ['mail'],
    prompt: 'Find the email from [who] about [topic] and draft a reply that [what you want to say]. Show it to me before sending.',
  },
  {
    id: 'weekly-status', category: 'documents', name: 'Weekly status report', blurb: 'From your tasks and meetings',
    tools: ['tasks', 'calendar'],
    prompt: 'Write my weekly status report from my tasks and meetings this week: headline, done, in progress, blocked and next week. Save it as a document. Audience: [who reads it].',
  },
  {
    id: 'draft-document', category: 'documents', name: 'Draft a document', blurb: 'Proposal, memo, report or guide',
    prompt: "Draft a [type of document, e.g. one-page proposal] about [topic]. The audience is [who will read it]. Keep it [tone, e.g. clear and professional]. Save it as a file when you're done.",
  },
  {
    id: 'summarise-document', category: 'documents', name: 'Summarise a document', blurb: 'Key points and decisions',
    prompt: 'Summarise the following in 5 bullet points, then list any decisions and open questions:\n\n[paste the text, or give the file name in your Documents\\Lark folder]',
  },
  {
    id: 'improve-writing', category: 'documents', name: 'Improve my writing', blurb: 'Clearer, shorter, friendlier',
    prompt: 'Rewrite this so it is clearer and more concise, keeping my meaning and voice. Show the improved version first, then a short list of what you changed:\n\n[paste your text]',
  },
  {
    id: 'proofread', category: 'documents', name: 'Proofread', blurb: 'Spelling, grammar and typos',
    prompt: 'Proofread the text below. Fix spelling, grammar and punctuation only, and list each change:\n\n[paste your text]',
  },
  {
    id: 'prepare-meeting', category: 'meetings', name: 'Prepare for a meeting', blurb: 'Agenda, questions and talking points',
    prompt: 'Help me prepare for a meeting about [topic] with [who is attending]. The goal is [what a good outcome looks like]. Give me a short agenda, the three questions I should ask and the risks to watch for.',
  },
  {
    id: 'meeting-actions', category: 'meetings', name: 'Turn notes into actions', blurb: 'Decisions, owners and deadlines',
    prompt: 'Turn these meeting notes into: 1) decisions made, 2) action items with an owner and a due date, 3) open questions.\n\n[paste your notes]',
  },
  {
    id: 'follow-up-email', category: 'meetings', name: 'Write a follow-up email', blurb: 'Thank-you and next steps',
    prompt: 'Write a short, friendly follow-up email after my meeting with [name or team]. Cover: [key points agreed] and the next steps: [what happens next]. Leave the subject line and sign-off ready to send.',
  },
  {
    id: 'plan-agenda', category: 'meetings', name: 'Plan an agenda', blurb: 'Timed, focused, ready to share',
    prompt: 'Plan a [length, e.g. 45-minute] meeting agenda for [purpose]. Attendees: [who]. Include time boxes, who leads each item and the outcome we need from each.',
  },
  {
    id: 'plan-day', category: 'tasks', name: 'Plan my day', blurb: 'Prioritised, realistic schedule',
    tools: ['calendar', 'tasks'],
    prompt: 'Help me plan my day. My tasks are: [list your tasks]. I have [hours available] and my fixed commitments are [meetings or deadlines]. Put the most important first and tell me what to postpone.',
  },
  {
    id: 'break-down-task', category: 'tasks', name: 'Break down a task', blurb: 'Steps you can start on today',
    prompt: 'Break this task into small steps I can finish in 30 minutes or less, in order, and tell me the very first one to start: [describe the task]',
  },
  {
    id: 'status-report', category: 'tasks', name: 'Write a status report', blurb: 'Progress, blockers, next steps',
    prompt: "Write a weekly status report from this: done [what's finished], in progress [what's underway], blocked [what's stuck]. Keep it to one page with a short headline summary.",
  },
  {
    id: 'prioritise', category: 'tasks', name: 'Help me prioritise', blurb: 'What first, what later, what to drop',
    prompt: 'Here is everything on my plate: [list everything]. Rank it by impact and urgency, tell me what to do first, what to delegate and what to drop, and explain briefly why.',
  },
  {
    id: 'team-update', category: 'teams', name: 'Draft a team update', blurb: 'Wins, focus and asks',
    prompt: "Draft a short update for my team covering what we achieved: [wins], what we're focusing on next: [priorities] and what I need from them: [asks]. Keep the tone [e.g. upbeat and direct].",
  },
  {
    id: 'announcement', category: 'teams', name: 'Write an announcement', blurb: 'Clear and kind to read',
    prompt: 'Write an announcement to [who] about [news]. Explain what is changing, why and what they need to do, and invite questions. Tone: [tone].',
  },
  {
    id: 'one-on-one', category: 'teams', name: 'Prepare a 1:1', blurb: 'Good questions and feedback',
    prompt: "Help me prepare a 1:1 with [name]. Context: [what's going on for them or the project]. Suggest 5 good questions and a way to give this feedback kindly: [feedback].",
  },
  {
    id: 'retro', category: 'teams', name: 'Run a retro', blurb: "What worked, what didn't, what next",
    prompt: "Help me run a retrospective for [project or sprint]. Give me a simple 30-minute format, the prompts to ask and a template to capture what worked, what didn't and what we'll change.",
  },
];

/** Saved skills (each marked custom), in the host's order, then the 23 templates. */
export function skillCatalogue(saved: readonly Skill[] = []): CatalogueEntry[] {
  return [
    ...saved.map((s) => ({ ...s, custom: true as const })),
    ...SkillTemplates.map((t) => ({ ...t })),
  ];
}

/** The first catalogue entry with the id; a saved skill shadows a template of the same id. */
export function findSkill(id: string, saved: readonly Skill[] = []): CatalogueEntry | undefined {
  return skillCatalogue(saved).find((entry) => entry.id === id);
}

/** Entries whose name, blurb or category label contains the query. */
export function searchSkills(query: string, saved: readonly Skill[] = []): CatalogueEntry[] {
  const q = query.trim().toLowerCase();
  const all = skillCatalogue(saved);
  if (!q) return all;
  return all.filter((entry) => {
    const label = categoryLabel(entry.category);
    return (
      (entry.name ?? '').toLowerCase().includes(q) ||
      (entry.blurb ?? '').toLowerCase().includes(q) ||
      (label !== undefined && label.toLowerCase().includes(q))
    );
  });
}

/** The word after a leading "/" while the whole text is that word; otherwise null. */
export function slashQuery(text: string): string | null {
  const match = /^\/(\S*)$/.exec(text);
  return match ? match[1] : null;
}

/** The range of the first bracketed part, brackets included, or null. */
export function firstPlaceholder(text: string): { start: number; end: number } | null {
  const start = text.indexOf('[');
  if (start < 0) return null;
  const close = text.indexOf(']', start + 1);
  if (close < 0) return null;
  return { start, end: close + 1 };
}
