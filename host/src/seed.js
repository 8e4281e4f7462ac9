// The state of a new home, and filling in what an older state.json lacks.
import crypto from 'node:crypto';
import os from 'node:os';

export const BOTS = [
  { id: 'lark', name: 'Lark', engine: 'lark', provider: 'lark' },
  { id: 'scout', name: 'Scout', engine: 'claude', provider: 'anthropic' },
  { id: 'tinker', name: 'Tinker', engine: 'codex', provider: 'openai' },
  { id: 'demo', name: 'demo', engine: 'echo', provider: 'local' },
];

/** The names of the skills Lark offers built in, by id: a workflow step shows the name, never the id. */
export const BUILT_IN_SKILL_NAMES = {
  'next-meeting': 'Prepare for my next meeting',
  attention: 'What needs my attention?',
  'summarise-tasks': 'Summarise my tasks',
  'meeting-follow-up': 'Meeting follow-up email',
  'meeting-follow-through': 'Meeting follow-through',
  'reply-inbox': 'Reply to an email',
  'weekly-status': 'Weekly status report',
  'draft-document': 'Draft a document',
  'summarise-document': 'Summarise a document',
  'improve-writing': 'Improve my writing',
  proofread: 'Proofread',
  'prepare-meeting': 'Prepare for a meeting',
  'meeting-actions': 'Turn notes into actions',
  'follow-up-email': 'Write a follow-up email',
  'plan-agenda': 'Plan an agenda',
  'plan-day': 'Plan my day',
  'break-down-task': 'Break down a task',
  'status-report': 'Write a status report',
  prioritise: 'Help me prioritise',
  'team-update': 'Draft a team update',
  announcement: 'Write an announcement',
  'one-on-one': 'Prepare a 1:1',
  retro: 'Run a retro',
};

export const TEAMS = [{ name: 'Research desk', memberProfileIDs: ['scout', 'tinker'] }];

export const TRUST_ACTIONS = [
  { key: 'read_files', label: 'read your shared folders', app: 'Files', level: 'allow' },
  { key: 'save_documents', label: 'save documents in your Lark folder', app: 'Files', level: 'allow' },
  { key: 'send_messages', label: 'send email and chat messages for you', app: 'Email', level: 'ask' },
  { key: 'delete_items', label: 'delete files, email or events', level: 'ask' },
  { key: 'run_commands', label: 'run commands on this computer', level: 'ask' },
  { key: 'browse_web', label: 'open web pages', app: 'Browser', level: 'daily' },
];

/** Built-in connectors; per-connector state (enabled, tokens, folders) lives beside them. */
export function builtInConnectors() {
  return [
    { id: 'files', name: 'Files', blurb: 'Let Lark read the folders you share.', category: 'On this computer', kind: 'local', builtIn: true, custom: false, enabled: false, configured: true, folders: [] },
    { id: 'workplace', name: 'Workplace Directory', blurb: 'People, teams and rooms of your organisation (sample data).', category: 'Work apps', kind: 'remote', builtIn: true, custom: false, enabled: false, configured: true },
    { id: 'wiki', name: 'Team Wiki', blurb: 'Search and read your team wiki. Needs your organisation’s app client id.', category: 'Work apps', kind: 'remote', auth: 'oauth', hasClient: true, builtIn: true, custom: false, enabled: false, configured: false },
    { id: 'outlook', name: 'Outlook', blurb: 'Mail and calendar from Microsoft 365.', category: 'Email and calendar', signIn: 'microsoft', builtIn: true, custom: false, enabled: false, configured: true },
    { id: 'gmail', name: 'Gmail', blurb: 'Mail and calendar from Google Workspace.', category: 'Email and calendar', signIn: 'google', builtIn: true, custom: false, enabled: false, configured: true },
    { id: 'slack', name: 'Slack', blurb: 'Read and post in your Slack channels.', category: 'Chat', signIn: 'slack', builtIn: true, custom: false, enabled: false, configured: true },
  ];
}

export const ACCOUNT_NAMES = { microsoft: 'Microsoft 365', google: 'Google Workspace', slack: 'Slack' };

function accounts() {
  const out = {};
  for (const provider of Object.keys(ACCOUNT_NAMES)) {
    out[provider] = { configured: false, app: {}, signedIn: false, account: null, personal: false, error: null };
  }
  return out;
}

export function initialState() {
  return {
    version: 1,
    environment: {
      id: 'env_' + crypto.randomBytes(12).toString('base64url'),
      name: `Lark on ${os.hostname() || 'this computer'}`,
      fingerprint: 'sha256:' + crypto.randomBytes(32).toString('hex'),
      createdAt: Date.now(),
    },
    devices: [],
    bots: structuredClone(BOTS),
    teams: structuredClone(TEAMS),
    threads: {},
    counts: { eventCounts: {}, providerFailureCount: 0 },
    allowances: {},
    connectors: builtInConnectors(),
    accounts: accounts(),
    trust: structuredClone(TRUST_ACTIONS),
    skills: [],
    workflows: [],
    labs: { emailAlerts: false },
    engines: {
      preferred: 'auto',
      speed: 'fast',
      entries: {
        claude: { installed: false, signedIn: false, setup: null },
        codex: { installed: false, signedIn: false, setup: null },
      },
    },
  };
}

/** Keeps everything a state.json holds and adds members introduced since it was written. */
export function upgradeState(state) {
  const fresh = initialState();
  for (const [key, value] of Object.entries(fresh)) {
    if (state[key] === undefined || state[key] === null) state[key] = value;
  }
  for (const connector of fresh.connectors) {
    if (!state.connectors.some((c) => c.id === connector.id)) state.connectors.push(connector);
  }
  for (const [provider, account] of Object.entries(fresh.accounts)) state.accounts[provider] ??= account;
  for (const action of fresh.trust) if (!state.trust.some((t) => t.key === action.key)) state.trust.push(action);
  state.counts.eventCounts ??= {};
  state.counts.providerFailureCount ??= 0;
  return state;
}
