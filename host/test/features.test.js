import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTestHost, pair, waitFor, waitForState } from './helpers.js';
import { localSlot } from '../src/features.js';

// Every method of the client's table; each must be answered by this host.
const CLIENT_METHODS = [
  'environment.getCapabilities', 'bot.list', 'thread.list', 'thread.start', 'thread.getSnapshot', 'thread.events',
  'message.send', 'run.interrupt', 'run.stop', 'approval.get', 'approval.respond', 'connector.list', 'connector.update',
  'trust.list', 'trust.set', 'skill.list', 'skill.save', 'skill.delete', 'labs.status', 'labs.emailAlerts',
  'support.report', 'labs.morningBrief', 'workflow.list', 'workflow.save', 'workflow.delete', 'workflow.run',
  'engine.status', 'engine.set', 'engine.speed', 'engine.connect', 'engine.cancel', 'thread.delete', 'message.delete',
  'thread.new', 'account.list', 'account.configure', 'connector.signIn', 'connector.signOut', 'account.signIn',
  'account.signOut', 'diagnostics.get', 'document.list', 'document.read',
];

describe('method table', () => {
  test('every method the client calls is known to the host', async (t) => {
    const host = await startTestHost(t);
    const missing = CLIENT_METHODS.filter((m) => !host.service.methods.has(m));
    assert.deepEqual(missing, []);
  });
});

describe('skills', () => {
  test('save, edit, delete and the checks on a skill', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const base = { name: 'Inbox zero', blurb: 'Tidy up', category: 'tasks', prompt: 'Sort my [inbox]', tools: ['mail'], trust: null };
    const { skill } = await c.call('skill.save', { skill: base });
    assert.match(skill.id, /\S/);
    await c.call('skill.save', { skill: { ...base, id: skill.id, name: 'Inbox one', trust: 'daily' } });
    const { skills } = await c.call('skill.list');
    assert.deepEqual(skills, [{ ...base, id: skill.id, name: 'Inbox one', trust: 'daily' }]);

    const bad = [
      ['empty name', { ...base, name: ' ' }],
      ['unknown category', { ...base, category: 'fun' }],
      ['unknown tool', { ...base, tools: ['mail', 'fax'] }],
      ['tools not a list', { ...base, tools: 'mail' }],
      ['bad trust', { ...base, trust: 'sometimes' }],
      ['empty prompt', { ...base, prompt: '' }],
    ];
    for (const [name, s] of bad) await assert.rejects(c.call('skill.save', { skill: s }), { code: 'invalid_params' }, name);
    await assert.rejects(c.call('skill.save', { skill: { ...base, id: 'skill_gone' } }), { code: 'not_found' });
    await c.call('skill.delete', { id: skill.id });
    assert.deepEqual((await c.call('skill.list')).skills, []);
    await assert.rejects(c.call('skill.delete', { id: skill.id }), { code: 'not_found' });
  });

  test('a message with a skill is answered for that skill', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const { skill } = await c.call('skill.save', { skill: { name: 'Weekly digest', blurb: '', category: 'documents', prompt: 'Digest', tools: [], trust: null } });
    const { thread } = await c.call('thread.start', { botProfileID: 'lark', initialMessage: 'Summarise my week please', skillID: skill.id });
    const snap = await waitForState(c, thread.id, 'done');
    assert.match(snap.messages.at(-1).text, /Weekly digest/);
    // A built-in template id gets its own sample answer.
    const ranked = (await c.call('thread.start', { botProfileID: 'scout', initialMessage: 'What needs my attention today?', skillID: 'attention' })).thread;
    assert.match((await waitForState(c, ranked.id, 'done')).messages.at(-1).text, /ranked/);
  });
});

describe('workflows', () => {
  const flow = { name: 'Friday wrap', enabled: true, steps: [{ skillID: null, prompt: 'List what I finished' }, { skillID: 'summarise-tasks', prompt: '' }], schedule: { days: [5], time: '16:00' } };

  test('the checks on a workflow', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const steps = (n) => Array.from({ length: n }, () => ({ skillID: null, prompt: 'x' }));
    const bad = [
      ['no steps', { ...flow, steps: [] }],
      ['eleven steps', { ...flow, steps: steps(11) }],
      ['an empty step', { ...flow, steps: [{ skillID: null, prompt: '  ' }] }],
      ['no name', { ...flow, name: '' }],
      ['day 7', { ...flow, schedule: { days: [7], time: '16:00' } }],
      ['no days', { ...flow, schedule: { days: [], time: '16:00' } }],
      ['time 24:00', { ...flow, schedule: { days: [1], time: '24:00' } }],
      ['time 9:00', { ...flow, schedule: { days: [1], time: '9:00' } }],
    ];
    for (const [name, w] of bad) await assert.rejects(c.call('workflow.save', { workflow: w }), { code: 'invalid_params' }, name);
    assert.equal((await c.call('workflow.save', { workflow: { ...flow, steps: steps(10) } })).workflow.steps.length, 10);
  });

  test('runs by hand in a workflow thread that ends with an alert', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const { workflow } = await c.call('workflow.save', { workflow: flow });
    const { threadID } = await c.call('workflow.run', { id: workflow.id });
    const snap = await waitForState(c, threadID, 'done');
    assert.equal(snap.thread.origin, 'workflow');
    assert.equal(snap.thread.title, 'Friday wrap');
    // Each step is announced by what the person chose: their words, or the skill's name.
    assert.deepEqual(snap.messages.filter((m) => m.kind === 'tool_call').map((m) => m.text), ['Step 1 of 2: your words', 'Step 2 of 2: Summarise my tasks']);
    assert.match(snap.thread.alert.title, /Friday wrap/);
    const saved = (await c.call('workflow.list')).workflows.find((w) => w.id === workflow.id);
    assert.equal(typeof saved.lastRunAt, 'number');
    assert.equal(saved.lastResult, 'Finished');
    // The main chat of the house bot is not the workflow's thread.
    const main = (await c.call('thread.start', { botProfileID: 'lark' })).thread;
    assert.notEqual(main.id, threadID);
  });

  test('weekly schedules run once in their minute, only on their days, only when on', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const at = new Date(2026, 11, 18, 16, 0, 10).getTime(); // a Friday
    const slot = localSlot(at);
    assert.deepEqual([slot.day, slot.time], [5, '16:00']);
    const on = (await c.call('workflow.save', { workflow: flow })).workflow;
    await c.call('workflow.save', { workflow: { ...flow, name: 'Off', enabled: false } });
    await c.call('workflow.save', { workflow: { ...flow, name: 'Monday', schedule: { days: [1], time: '16:00' } } });
    await c.call('workflow.save', { workflow: { ...flow, name: 'By hand', schedule: null } });
    const features = host.service.features;
    const first = features.tick(at);
    assert.equal(first.length, 1);
    assert.deepEqual(features.tick(at + 30_000), [], 'the same minute runs once');
    assert.deepEqual(features.tick(at + 60_000), [], 'another minute is not the schedule');
    assert.equal(features.tick(at + 7 * 86_400_000).length, 1, 'a week later it runs again');
    const snap = await waitForState(c, first[0], 'done');
    assert.equal(snap.thread.title, on.name);
  });
});

describe('labs', () => {
  test('morning brief and email alerts', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const brief = async () => (await c.call('workflow.list')).workflows.find((w) => w.id === 'labs-morning-brief');
    assert.equal(await brief(), undefined);
    await c.call('labs.morningBrief', { enabled: true });
    assert.equal((await brief()).schedule.time, '07:30');
    await c.call('labs.morningBrief', { enabled: true, time: '08:30' });
    assert.deepEqual((await brief()).schedule, { days: [1, 2, 3, 4, 5], time: '08:30' });
    await assert.rejects(c.call('labs.morningBrief', { enabled: true, time: '8:30' }), { code: 'invalid_params' });
    await c.call('labs.morningBrief', { enabled: false });
    assert.equal(await brief(), undefined);

    assert.deepEqual(await c.call('labs.status'), { emailAlerts: { enabled: false } });
    await c.call('labs.emailAlerts', { enabled: true });
    assert.deepEqual(await c.call('labs.status'), { emailAlerts: { enabled: true } });
  });
});

describe('engines', () => {
  test('connect walks through installing and signing in to done', async (t) => {
    const host = await startTestHost(t, { engineStepMs: 30 });
    const c = await pair(host);
    const status = await c.call('engine.status');
    assert.deepEqual([status.active, status.preferred, status.speed], [null, 'auto', 'fast']);
    assert.deepEqual(status.engines.map((e) => [e.id, e.installed, e.signedIn]), [['claude', false, false], ['codex', false, false]]);

    const steps = [];
    assert.deepEqual(await c.call('engine.connect', { engine: 'codex' }), { setup: { step: 'installing' } });
    await waitFor(async () => {
      const s = (await c.call('engine.status')).engines.find((e) => e.id === 'codex').setup.step;
      if (steps.at(-1) !== s) steps.push(s);
      return s === 'done';
    }, 3000, 'setup done');
    assert.deepEqual(steps.filter((s) => s !== 'installing'), ['signing_in', 'done']);
    assert.equal((await c.call('engine.status')).active, 'codex');

    const chosen = await c.call('engine.set', { engine: 'claude' });
    assert.equal(chosen.preferred, 'claude');
    assert.equal(chosen.active, 'codex', 'an engine that is not ready is not used');
    await c.call('engine.speed', { speed: 'smart' });
    assert.equal((await c.call('engine.status')).speed, 'smart');
    await assert.rejects(c.call('engine.set', { engine: 'gpt' }), { code: 'invalid_params' });
  });

  test('cancel and injected failure end with an error', async (t) => {
    const { parseFaults } = await import('../src/faults.js');
    const host = await startTestHost(t, { engineStepMs: 20, faults: parseFaults('enginefail=1') });
    const c = await pair(host);
    await c.call('engine.connect', { engine: 'claude' });
    await c.call('engine.cancel', { engine: 'claude' });
    const cancelled = (await c.call('engine.status')).engines.find((e) => e.id === 'claude').setup;
    assert.deepEqual(cancelled, { step: 'failed', error: 'Setup was cancelled.' });
    await c.call('engine.connect', { engine: 'claude' });
    const failed = await waitFor(async () => {
      const s = (await c.call('engine.status')).engines.find((e) => e.id === 'claude').setup;
      return s.step === 'failed' ? s : null;
    });
    assert.match(failed.error, /did not finish/);
    assert.equal((await c.call('engine.status')).active, null);
  });
});

describe('documents, diagnostics and the support report', () => {
  test('documents list and read through the RPC, confined to the folder', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    fs.writeFileSync(path.join(host.home, 'documents', 'Hello.md'), '# Hi');
    fs.writeFileSync(path.join(host.home, 'state-copy.json'), 'outside');
    const { documents } = await c.call('document.list');
    assert.deepEqual(documents.map((d) => d.path), ['Hello.md']);
    assert.deepEqual((await c.call('document.read', { path: 'Hello.md' })).document, { name: 'Hello.md', path: 'Hello.md', text: '# Hi' });
    for (const p of ['../state-copy.json', '../state.json', '/etc/hostname', '..%2fstate.json']) {
      await assert.rejects(c.call('document.read', { path: p }), (err) => ['forbidden', 'not_found'].includes(err.code), p);
    }
  });

  test('diagnostics and a report without secrets', async (t) => {
    const secretKey = Buffer.alloc(32, 5).toString('base64');
    const host = await startTestHost(t, { secretKey });
    const c = await pair(host);
    await c.call('connector.update', { name: 'T', url: 'https://t.example/', command: '', token: 'connector-token-123', enabled: true });
    await c.call('account.configure', { provider: 'google', clientId: 'g', clientSecret: 'client-secret-456' });
    const { thread } = await c.call('thread.start', { botProfileID: 'lark', initialMessage: 'hello' });
    await waitForState(c, thread.id, 'done');

    const diag = await c.call('diagnostics.get');
    assert.equal(typeof diag.appVersion, 'string');
    assert.equal(typeof diag.operatingSystemVersion, 'string');
    assert.equal(diag.providerFailureCount, 0);
    assert.ok(diag.eventCounts['run.started'] >= 1);

    const { file } = await c.call('support.report');
    assert.match(file, /^lark-report-.*\.txt$/);
    const report = fs.readFileSync(path.join(host.home, 'documents', file), 'utf8');
    assert.match(report, /Threads: 1/);
    for (const secret of [host.adminToken, c.credential, secretKey, 'connector-token-123', 'client-secret-456']) {
      assert.ok(!report.includes(secret), 'report leaks a secret');
    }
    assert.ok((await c.call('document.list')).documents.some((d) => d.name === file));
  });
});
