// Assistant features: connectors, work accounts and their sign-in pages, trust, skills,
// workflows with weekly schedules, labs, AI engines, documents, diagnostics and the
// support report. Each method checks its parameters before it touches state.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { RpcError, invalid, text, bool, oneOf, object } from './params.js';
import { ACCOUNT_NAMES } from './seed.js';
import { RISK_TRUST_KEY } from './agent.js';
import { HOST_VERSION, todayKey } from './service.js';

const SKILL_CATEGORIES = ['documents', 'meetings', 'tasks', 'teams'];
const SKILL_TOOLS = ['calendar', 'mail', 'tasks', 'chat', 'files'];
const TRUST_LEVELS = ['ask', 'daily', 'allow'];
const ENGINE_IDS = ['claude', 'codex'];
const ENGINE_NAMES = { claude: 'Claude Code', codex: 'Codex' };
const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;
const MAX_STEPS = 10;
const SIGN_IN_TTL_MS = 15 * 60_000;
export const MORNING_BRIEF_ID = 'labs-morning-brief';

const MORNING_BRIEF_STEPS = [
  { skillID: 'attention', prompt: 'What needs my attention today? Look at my calendar, unread email and open tasks, and give me a short ranked list with what to do about each.' },
  { skillID: 'next-meeting', prompt: "Prepare me for my next meeting: who is attending, what it's for, anything they sent me about it, what I should say or decide, and three good questions to ask." },
];

const ACCOUNT_FIELDS = {
  microsoft: { clientId: false, tenant: false },
  google: { clientId: false, clientSecret: true },
  slack: { clientId: false },
};

function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function page(status, title, body) {
  return {
    status,
    html: `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>` +
      '<style>body{font:16px/1.5 system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem;color:#222}h1{font-size:1.4rem}</style>' +
      `</head><body><h1>${escapeHtml(title)}</h1><p>${escapeHtml(body)}</p></body></html>`,
  };
}

function id(prefix) {
  return prefix + crypto.randomBytes(8).toString('base64url');
}

function slugify(name) {
  return name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 30) || 'connector';
}

function schedule(value, key = 'schedule') {
  if (value === null || value === undefined) return null;
  if (typeof value !== 'object' || Array.isArray(value)) throw invalid(`"${key}" must be an object or null.`);
  const { days, time } = value;
  if (!Array.isArray(days) || days.length === 0) throw invalid('Pick at least one day for the schedule.');
  if (!days.every((d) => Number.isInteger(d) && d >= 0 && d <= 6)) throw invalid('Days are numbers from 0 (Sunday) to 6 (Saturday).');
  if (typeof time !== 'string' || !TIME.test(time)) throw invalid('The time must look like 07:30 (24-hour).');
  return { days: [...new Set(days)].sort((a, b) => a - b), time };
}

/** The local weekday and HH:MM of a time, as the schedules read them. */
export function localSlot(now) {
  const d = new Date(now);
  return { day: d.getDay(), time: `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`, date: todayKey(now) };
}

export function registerFeatures(service, { sealer, now = Date.now, scheduleMs = 20_000, engineStepMs = 1500, faults, baseURL, tokensToHide = () => [] }) {
  const store = service.store;
  const state = () => store.state;
  const define = (name, fn) => service.define(name, fn);
  const changed = () => store.changed();
  const sessions = new Map(); // sign-in token -> {kind, key, personal, expiresAt}
  const engineTimers = new Map();
  let scheduler = null;

  // Connectors ---------------------------------------------------------------
  const connector = (cid) => {
    const found = state().connectors.find((c) => c.id === cid);
    if (!found) throw new RpcError('not_found', 'No connector with that id.');
    return found;
  };

  const suggestedFolders = (folders) => {
    const home = os.homedir();
    const candidates = ['Documents', 'Desktop', 'Downloads'].map((d) => path.join(home, d));
    return candidates.filter((p) => !folders.includes(p) && fs.existsSync(p));
  };

  const viewConnector = (c) => {
    const out = {
      id: c.id, name: c.name, blurb: c.blurb, category: c.category,
      enabled: Boolean(c.enabled), configured: Boolean(c.configured), builtIn: Boolean(c.builtIn), custom: Boolean(c.custom),
      signedIn: false, hasClient: Boolean(c.hasClient), hasToken: sealer.open(c.token) !== null,
    };
    if (c.kind) out.kind = c.kind;
    if (c.url !== undefined) out.url = c.url;
    if (c.command !== undefined) out.command = c.command;
    if (c.auth) out.auth = c.auth;
    if (c.signIn) {
      const account = state().accounts[c.signIn];
      out.signIn = c.signIn;
      out.signedIn = Boolean(account?.signedIn);
      if (account?.error) out.error = account.error;
    } else {
      out.signedIn = c.auth === 'oauth' || c.custom ? Boolean(c.signedIn) : Boolean(c.enabled);
      if (c.error) out.error = c.error;
    }
    if (c.id === 'files') {
      out.folders = [...(c.folders ?? [])];
      out.suggestedFolders = suggestedFolders(out.folders);
    }
    return out;
  };

  define('connector.list', () => ({ connectors: state().connectors.map(viewConnector) }));

  define('connector.update', (p) => {
    if (p.remove === true) {
      const c = connector(text(p, 'id', { max: 200 }));
      if (!c.custom) throw invalid(`${c.name} is built in and can't be removed.`);
      state().connectors = state().connectors.filter((x) => x !== c);
      changed();
      return {};
    }
    if (p.addFolder !== undefined || p.removeFolder !== undefined) {
      const c = connector(text(p, 'id', { max: 200 }));
      if (c.id !== 'files') throw invalid('Only the Files connector has folders.');
      c.folders ??= [];
      if (p.addFolder !== undefined) {
        const raw = text(p, 'addFolder', { nonEmpty: true, max: 4096 }).trim();
        if (raw.includes('\0') || !path.isAbsolute(raw)) throw invalid('Give the folder as a full path.');
        const folder = path.resolve(raw);
        let st = null;
        try {
          st = fs.statSync(folder);
        } catch {
          // Reported below.
        }
        if (!st?.isDirectory()) throw invalid("That folder doesn't exist on the host's computer.");
        if (!c.folders.includes(folder)) c.folders.push(folder);
      } else {
        const folder = text(p, 'removeFolder', { nonEmpty: true, max: 4096 });
        const before = c.folders.length;
        c.folders = c.folders.filter((f) => f !== folder && f !== path.resolve(folder));
        if (c.folders.length === before) throw new RpcError('not_found', 'That folder is not shared.');
      }
      changed();
      return { connector: viewConnector(c) };
    }
    if (p.url !== undefined || p.command !== undefined) return { connector: viewConnector(saveCustom(p)) };
    const c = connector(text(p, 'id', { max: 200 }));
    c.enabled = bool(p, 'enabled');
    changed();
    return { connector: viewConnector(c) };
  });

  function saveCustom(p) {
    const url = text(p, 'url', { optional: true, max: 2000 }) ?? '';
    const command = text(p, 'command', { optional: true, max: 2000 }) ?? '';
    const token = text(p, 'token', { optional: true, max: 8000 });
    const enabled = bool(p, 'enabled', { optional: true }) ?? true;
    if ((url.trim() === '') === (command.trim() === '')) throw invalid('Give either a server address or a command.');
    if (url.trim()) {
      let parsed;
      try {
        parsed = new URL(url.trim());
      } catch {
        throw invalid("That server address isn't a valid URL.");
      }
      if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') throw invalid('The server address must start with http:// or https://.');
    }
    if (command.includes('\0') || /[\r\n]/.test(command)) throw invalid('The command must be a single line.');
    let c;
    if (p.id !== undefined) {
      c = connector(text(p, 'id', { max: 200 }));
      if (!c.custom) throw invalid(`${c.name} is built in; its address can't be changed.`);
    } else {
      const name = text(p, 'name', { nonEmpty: true, max: 80 }).trim();
      c = { id: `custom-${slugify(name)}-${crypto.randomBytes(3).toString('hex')}`, name, blurb: 'Added by you.', category: 'Added by you', builtIn: false, custom: true, configured: true, signedIn: false };
      state().connectors.push(c);
    }
    c.kind = url.trim() ? 'remote' : 'local';
    c.url = url.trim() ? url.trim() : '';
    // A local command is kept as text for the person's own host; this host never runs it.
    c.command = command.trim() ? command.trim() : '';
    if (token !== undefined && token !== '') {
      c.token = sealer.seal(token);
      c.signedIn = true;
    }
    c.enabled = enabled;
    c.error = null;
    changed();
    return c;
  }

  const startSession = (kind, key, personal = false) => {
    const token = crypto.randomBytes(24).toString('base64url');
    sessions.set(token, { kind, key, personal, expiresAt: now() + SIGN_IN_TTL_MS });
    return `${baseURL()}signin/${token}`;
  };

  define('connector.signIn', (p) => {
    const c = connector(text(p, 'id', { max: 200 }));
    const clientId = text(p, 'clientId', { optional: true, max: 500 });
    const clientSecret = text(p, 'clientSecret', { optional: true, max: 2000 });
    if (c.signIn) {
      const account = state().accounts[c.signIn];
      c.enabled = true;
      changed();
      if (account.signedIn) return { connected: true };
      account.signingIn = true;
      account.error = null;
      return { url: startSession('account', c.signIn) };
    }
    if (c.auth === 'oauth') {
      if (clientId !== undefined && clientId.trim()) {
        c.client = { clientId: clientId.trim(), clientSecret: clientSecret?.trim() ? sealer.seal(clientSecret.trim()) : null };
        c.configured = true;
        changed();
      }
      if (!c.client?.clientId) throw new RpcError('needs_client', `${c.name} needs your organisation’s app client id before you can sign in.`);
      c.error = null;
      return { url: startSession('connector', c.id) };
    }
    if (c.custom && c.kind === 'remote' && sealer.open(c.token) === null) {
      c.error = null;
      return { url: startSession('connector', c.id) };
    }
    c.enabled = true;
    changed();
    return { connected: true };
  });

  define('connector.signOut', (p) => {
    const c = connector(text(p, 'id', { max: 200 }));
    if (c.signIn) signOutAccount(c.signIn);
    c.signedIn = false;
    delete c.token;
    changed();
    return {};
  });

  // Accounts -----------------------------------------------------------------
  const provider = (p) => oneOf(p, 'provider', Object.keys(ACCOUNT_NAMES));

  const viewAccount = (key) => {
    const a = state().accounts[key];
    const out = {
      provider: key, name: ACCOUNT_NAMES[key], configured: Boolean(a.configured),
      signedIn: Boolean(a.signedIn), signingIn: Boolean(a.signingIn), personal: Boolean(a.personal),
    };
    if (a.error) out.error = a.error;
    if (a.account) out.account = { ...a.account };
    if (key === 'microsoft') out.tenant = a.app?.tenant || 'organizations';
    return out;
  };

  function signOutAccount(key) {
    const a = state().accounts[key];
    Object.assign(a, { signedIn: false, signingIn: false, account: null, personal: false, error: null });
    changed();
  }

  define('account.list', () => ({ accounts: Object.keys(ACCOUNT_NAMES).map(viewAccount) }));

  define('account.configure', (p) => {
    const key = provider(p);
    const a = state().accounts[key];
    const app = {};
    for (const [field, secret] of Object.entries(ACCOUNT_FIELDS[key])) {
      const value = (text(p, field, { optional: true, max: 2000 }) ?? '').trim();
      if (value.includes('\0')) throw invalid(`"${field}" contains a NUL character.`);
      app[field] = secret ? (value ? sealer.seal(value) : null) : value;
    }
    if (key === 'microsoft' && app.tenant && !/^[A-Za-z0-9.-]{1,100}$/.test(app.tenant)) throw invalid('The tenant is a domain or a directory id.');
    a.app = app;
    a.configured = true;
    changed();
    return {};
  });

  define('account.signIn', (p) => {
    const key = provider(p);
    const personal = bool(p, 'personal', { optional: true }) ?? false;
    if (personal && key !== 'microsoft') throw invalid('Personal accounts are only for Microsoft.');
    const a = state().accounts[key];
    a.signingIn = true;
    a.error = null;
    changed();
    return { url: startSession('account', key, personal) };
  });

  define('account.signOut', (p) => {
    signOutAccount(provider(p));
    return {};
  });

  /** The page a sign-in link opens: opening it completes (or, with ?result=cancel, cancels) the sign-in. */
  function signInPage(token, query) {
    const session = sessions.get(token);
    if (!session || session.expiresAt <= now()) {
      sessions.delete(token);
      return page(404, 'Sign-in link expired', 'This sign-in link is no longer valid. Start the sign-in again from Lark.');
    }
    sessions.delete(token);
    const cancelled = query.get('result') === 'cancel';
    if (session.kind === 'account') {
      const a = state().accounts[session.key];
      a.signingIn = false;
      const name = ACCOUNT_NAMES[session.key];
      if (cancelled) {
        a.error = 'The sign-in was cancelled.';
        changed();
        return page(200, 'Sign-in cancelled', `You did not sign in to ${name}. You can close this window.`);
      }
      const domain = { microsoft: session.personal ? 'outlook.example' : 'contoso.example', google: 'example.com', slack: 'example.slack' }[session.key];
      Object.assign(a, { signedIn: true, personal: session.personal, error: null, account: { email: `you@${domain}`, name: 'You' } });
      changed();
      return page(200, `Signed in to ${name}`, 'You can close this window and go back to Lark.');
    }
    const c = state().connectors.find((x) => x.id === session.key);
    if (!c) return page(404, 'Sign-in link expired', 'That connector was removed.');
    if (cancelled) {
      c.error = 'The sign-in was cancelled.';
      changed();
      return page(200, 'Sign-in cancelled', `You did not sign in to ${c.name}. You can close this window.`);
    }
    c.signedIn = true;
    c.enabled = true;
    c.error = null;
    c.token = sealer.seal(crypto.randomBytes(24).toString('base64url'));
    changed();
    return page(200, `Connected to ${c.name}`, 'You can close this window and go back to Lark.');
  }

  // Trust ----------------------------------------------------------------------
  define('trust.list', () => ({ actions: structuredClone(state().trust) }));

  define('trust.set', (p) => {
    const key = text(p, 'key', { max: 200 });
    const level = oneOf(p, 'level', TRUST_LEVELS);
    const action = state().trust.find((a) => a.key === key);
    if (!action) throw new RpcError('not_found', 'No trust rule with that key.');
    action.level = level;
    // Going back to "ask" also withdraws what was allowed for today.
    const risk = Object.entries(RISK_TRUST_KEY).find(([, k]) => k === key)?.[0];
    if (risk && level === 'ask') delete state().allowances[risk];
    changed();
    return {};
  });

  // Skills ---------------------------------------------------------------------
  define('skill.list', () => ({ skills: structuredClone(state().skills) }));

  define('skill.save', (p) => {
    const s = object(p, 'skill');
    const tools = s.tools ?? [];
    if (!Array.isArray(tools) || !tools.every((x) => SKILL_TOOLS.includes(x))) throw invalid(`Tools are some of ${SKILL_TOOLS.join(', ')}.`);
    const skill = {
      name: text(s, 'name', { nonEmpty: true, max: 120 }).trim(),
      blurb: (text(s, 'blurb', { optional: true, max: 300 }) ?? '').trim(),
      category: oneOf(s, 'category', SKILL_CATEGORIES),
      prompt: text(s, 'prompt', { nonEmpty: true, max: 20_000 }),
      tools: [...new Set(tools)],
      trust: s.trust === undefined ? null : oneOf(s, 'trust', [...TRUST_LEVELS, null]),
    };
    if (s.id !== undefined && s.id !== null) {
      const existing = state().skills.find((x) => x.id === text(s, 'id', { max: 200 }));
      if (!existing) throw new RpcError('not_found', 'No skill with that id.');
      Object.assign(existing, skill);
      changed();
      return { skill: structuredClone(existing) };
    }
    const saved = { id: id('skill_'), ...skill };
    state().skills.push(saved);
    changed();
    return { skill: structuredClone(saved) };
  });

  define('skill.delete', (p) => {
    const sid = text(p, 'id', { max: 200 });
    const before = state().skills.length;
    state().skills = state().skills.filter((s) => s.id !== sid);
    if (state().skills.length === before) throw new RpcError('not_found', 'No skill with that id.');
    changed();
    return {};
  });

  // Workflows --------------------------------------------------------------------
  const workflow = (wid) => {
    const found = state().workflows.find((w) => w.id === wid);
    if (!found) throw new RpcError('not_found', 'No workflow with that id.');
    return found;
  };

  define('workflow.list', () => ({ workflows: structuredClone(state().workflows) }));

  define('workflow.save', (p) => {
    const w = object(p, 'workflow');
    if (!Array.isArray(w.steps) || w.steps.length === 0 || w.steps.length > MAX_STEPS) throw invalid(`A workflow has from 1 to ${MAX_STEPS} steps.`);
    const steps = w.steps.map((step, i) => {
      if (!step || typeof step !== 'object') throw invalid(`Step ${i + 1} must be an object.`);
      const skillID = step.skillID === null || step.skillID === undefined ? null : text(step, 'skillID', { max: 200 });
      const prompt = text(step, 'prompt', { optional: true, max: 20_000 }) ?? '';
      if (!skillID && !prompt.trim()) throw invalid(`Step ${i + 1} needs a skill or some words.`);
      return { skillID, prompt };
    });
    const fields = {
      name: text(w, 'name', { nonEmpty: true, max: 120 }).trim(),
      enabled: bool(w, 'enabled', { optional: true }) ?? true,
      steps,
      schedule: schedule(w.schedule),
    };
    if (w.id !== undefined && w.id !== null) {
      const existing = workflow(text(w, 'id', { max: 200 }));
      Object.assign(existing, fields);
      changed();
      return { workflow: structuredClone(existing) };
    }
    const saved = { id: id('wf_'), ...fields };
    state().workflows.push(saved);
    changed();
    return { workflow: structuredClone(saved) };
  });

  define('workflow.delete', (p) => {
    workflow(text(p, 'id', { max: 200 }));
    state().workflows = state().workflows.filter((w) => w.id !== p.id);
    changed();
    return {};
  });

  function runWorkflow(w) {
    const skills = state().skills;
    const house = state().bots.find((b) => b.engine === 'lark') ?? state().bots[0];
    const record = service.log.create({ botProfileID: house.id, title: w.name, origin: 'workflow' });
    const steps = w.steps.map((step) => {
      const saved = step.skillID ? skills.find((s) => s.id === step.skillID) : null;
      const words = step.prompt.trim() || saved?.prompt || step.skillID;
      return { text: words, skillID: step.skillID, label: saved?.name ?? (step.skillID ? step.skillID : 'your words') };
    });
    w.lastRunAt = now();
    w.lastResult = 'Running';
    changed();
    service.agent.startRun(record.thread.id, { text: w.name }, {
      workflowSteps: steps,
      workflowID: w.id,
      alert: { title: `${w.name} is ready`, body: `Lark finished “${w.name}”. Open Lark to read it.` },
    });
    return record.thread.id;
  }

  service.runEndHooks.push((_threadID, run, endState) => {
    if (!run?.workflowID) return;
    const w = state().workflows.find((x) => x.id === run.workflowID);
    if (!w) return;
    w.lastResult = { done: 'Finished', failed: 'Failed', stopped: 'Stopped' }[endState] ?? 'Stopped';
    changed();
  });

  define('workflow.run', (p) => ({ threadID: runWorkflow(workflow(text(p, 'id', { max: 200 }))) }));

  /** Runs every enabled workflow whose schedule names this minute, once per minute. */
  function tick(at = now()) {
    const slot = localSlot(at);
    const key = `${slot.date} ${slot.time}`;
    const started = [];
    for (const w of state().workflows) {
      if (!w.enabled || !w.schedule || w.lastScheduledFor === key) continue;
      if (!w.schedule.days.includes(slot.day) || w.schedule.time !== slot.time) continue;
      w.lastScheduledFor = key;
      started.push(runWorkflow(w));
    }
    return started;
  }

  // Labs -----------------------------------------------------------------------
  define('labs.status', () => ({ emailAlerts: { enabled: Boolean(state().labs.emailAlerts) } }));

  define('labs.emailAlerts', (p) => {
    state().labs.emailAlerts = bool(p, 'enabled');
    changed();
    return {};
  });

  define('labs.morningBrief', (p) => {
    const enabled = bool(p, 'enabled');
    const time = text(p, 'time', { optional: true, max: 5 });
    if (time !== undefined && !TIME.test(time)) throw invalid('The time must look like 07:30 (24-hour).');
    const existing = state().workflows.find((w) => w.id === MORNING_BRIEF_ID);
    if (!enabled) {
      state().workflows = state().workflows.filter((w) => w.id !== MORNING_BRIEF_ID);
    } else if (existing) {
      existing.enabled = true;
      existing.schedule = { days: existing.schedule?.days ?? [1, 2, 3, 4, 5], time: time ?? existing.schedule?.time ?? '07:30' };
    } else {
      state().workflows.push({ id: MORNING_BRIEF_ID, name: 'Morning brief', enabled: true, steps: structuredClone(MORNING_BRIEF_STEPS), schedule: { days: [1, 2, 3, 4, 5], time: time ?? '07:30' } });
    }
    changed();
    return {};
  });

  // Engines --------------------------------------------------------------------
  const engines = () => state().engines;
  const ready = (e) => e.installed && e.signedIn !== false;

  function activeEngine() {
    const { preferred, entries } = engines();
    if (preferred !== 'auto' && ready(entries[preferred])) return preferred;
    return ENGINE_IDS.find((e) => ready(entries[e])) ?? null;
  }

  function engineStatus() {
    const { preferred, speed, entries } = engines();
    return {
      active: activeEngine(),
      preferred,
      speed,
      engines: ENGINE_IDS.map((e) => {
        const out = { id: e, name: ENGINE_NAMES[e], installed: Boolean(entries[e].installed), signedIn: Boolean(entries[e].signedIn) };
        if (entries[e].setup) out.setup = { ...entries[e].setup };
        return out;
      }),
    };
  }

  define('engine.status', engineStatus);

  define('engine.set', (p) => {
    engines().preferred = oneOf(p, 'engine', ['auto', ...ENGINE_IDS]);
    changed();
    return engineStatus();
  });

  define('engine.speed', (p) => {
    engines().speed = oneOf(p, 'speed', ['fast', 'smart']);
    changed();
    return {};
  });

  const setSetup = (e, setup) => {
    engines().entries[e].setup = setup;
    changed();
  };

  define('engine.connect', (p) => {
    const e = oneOf(p, 'engine', ENGINE_IDS);
    const entry = engines().entries[e];
    if (ready(entry) && entry.signedIn) {
      setSetup(e, { step: 'done' });
      return { setup: { step: 'done' } };
    }
    if (engineTimers.has(e)) return { setup: { ...entry.setup } };
    setSetup(e, { step: 'installing' });
    const advance = (step) => {
      if (step === 'signing_in') {
        entry.installed = true;
        setSetup(e, { step: 'signing_in' });
        engineTimers.set(e, setTimeout(() => advance('end'), engineStepMs));
        return;
      }
      engineTimers.delete(e);
      if (faults?.hit('enginefail')) {
        setSetup(e, { step: 'failed', error: `${ENGINE_NAMES[e]} sign-in did not finish. Try again.` });
        return;
      }
      entry.signedIn = true;
      setSetup(e, { step: 'done' });
    };
    engineTimers.set(e, setTimeout(() => advance('signing_in'), engineStepMs));
    return { setup: { step: 'installing' } };
  });

  define('engine.cancel', (p) => {
    const e = oneOf(p, 'engine', ENGINE_IDS);
    const timer = engineTimers.get(e);
    if (timer) {
      clearTimeout(timer);
      engineTimers.delete(e);
      setSetup(e, { step: 'failed', error: 'Setup was cancelled.' });
    }
    return {};
  });

  // Documents, diagnostics, report ---------------------------------------------------
  define('document.list', () => ({ documents: service.documents.list() }));
  define('document.read', (p) => ({ document: service.documents.read(text(p, 'path', { max: 4096 })) }));

  const operatingSystem = () => `${os.type()} ${os.release()} (${os.arch()})`;

  define('diagnostics.get', () => ({
    appVersion: HOST_VERSION,
    operatingSystemVersion: operatingSystem(),
    providerFailureCount: state().counts.providerFailureCount,
    eventCounts: { ...state().counts.eventCounts },
  }));

  define('support.report', () => {
    const s = state();
    const threads = Object.values(s.threads).map((r) => r.thread);
    const byState = {};
    for (const t of threads) byState[t.state] = (byState[t.state] ?? 0) + 1;
    const lines = [
      'Lark development host: problem report',
      `Written: ${new Date(now()).toISOString()}`,
      `Host version: ${HOST_VERSION}`,
      `Node.js: ${process.version}`,
      `Operating system: ${operatingSystem()}`,
      `Uptime: ${Math.round(process.uptime())} s`,
      '',
      `Devices: ${s.devices.filter((d) => !d.revokedAt).length} paired, ${s.devices.filter((d) => d.revokedAt).length} revoked`,
      `Threads: ${threads.length} (${Object.entries(byState).map(([k, v]) => `${k} ${v}`).join(', ') || 'none'})`,
      `Skills: ${s.skills.length}; workflows: ${s.workflows.length}`,
      `Connectors on: ${s.connectors.filter((c) => c.enabled).map((c) => c.id).join(', ') || 'none'}`,
      `Accounts signed in: ${Object.entries(s.accounts).filter(([, a]) => a.signedIn).map(([k]) => k).join(', ') || 'none'}`,
      `Engine: ${activeEngine() ?? 'none'} (preferred ${s.engines.preferred}, speed ${s.engines.speed})`,
      `Provider failures: ${s.counts.providerFailureCount}`,
      '',
      'Event counts:',
      ...Object.entries(s.counts.eventCounts).map(([k, v]) => `  ${k}: ${v}`),
      '',
    ];
    let report = lines.join('\n');
    // Belt and braces: none of the host's secrets may appear, whatever the fields above hold.
    for (const secret of tokensToHide()) if (secret) report = report.split(secret).join('[hidden]');
    const stamp = new Date(now()).toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);
    return { file: service.documents.saveNew(`lark-report-${stamp}.txt`, report) };
  });

  return {
    tick,
    signInPage,
    start() {
      // Sign-ins and engine setups in flight when the host stopped cannot finish now.
      for (const a of Object.values(state().accounts)) a.signingIn = false;
      for (const e of ENGINE_IDS) {
        const step = engines().entries[e].setup?.step;
        if (step && step !== 'done' && step !== 'failed') setSetup(e, { step: 'failed', error: 'The host restarted during setup. Try again.' });
      }
      scheduler = setInterval(() => tick(), scheduleMs);
      scheduler.unref();
    },
    stop() {
      clearInterval(scheduler);
      for (const timer of engineTimers.values()) clearTimeout(timer);
      engineTimers.clear();
    },
  };
}
