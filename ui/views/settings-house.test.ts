import { describe, expect, it, vi } from 'vitest';
import type { Account, Connector, Skill, TrustAction, Workflow } from '../host/types';
import { AccountProviders } from '../state/accounts';
import { SkillTemplates } from '../state/skills';
import { initialLark, initialState, type AppState, type LarkFeatures } from '../state/state';
import {
  accountConnectorRow,
  filesConnectorRow,
  lastSegment,
  plainConnectorRow,
  renderConnectorsTab,
  renderPermissionsTab,
  renderSkillsTab,
  renderWorkflowsTab,
  scheduleText,
  TrustLevels,
} from './settings-house';
import { dom, text, texts } from './test-dom';

// The written texts name a Windows PC; the wording per system is tested with systemWordsFor.
vi.mock('../state/system', async (original) => {
  const { systemWordsFor } = await import('../platform/bridge');
  return { ...(await original<typeof import('../state/system')>()), systemWords: () => systemWordsFor('Windows') };
});


function withLark(lark: Partial<LarkFeatures>): AppState {
  return { ...initialState(), lark: { ...initialLark(), supported: true, ...lark } };
}

function connector(partial: Partial<Connector> & { id: string }): Connector {
  return {
    name: partial.id,
    blurb: `About ${partial.id}`,
    category: 'Work',
    enabled: false,
    configured: false,
    builtIn: false,
    custom: false,
    signedIn: false,
    hasClient: false,
    hasToken: false,
    ...partial,
  };
}

function account(partial: Partial<Account> & { provider: string }): Account {
  return { name: partial.provider, configured: true, signedIn: false, signingIn: false, personal: false, ...partial };
}

/** What a person sees of one connector row: its pill, fine lines and buttons. */
function rowFacts(markup: string) {
  const row = dom(markup).firstElementChild!;
  const head = row.querySelector('.house-row') ?? row;
  return {
    pill: text(head.querySelector('.house-name .pill')),
    lines: texts(head, '.house-text > p'),
    buttons: Array.from(head.querySelectorAll<HTMLButtonElement>('.house-buttons button')).map(
      (b) => `${text(b)} [${b.dataset.action}:${b.dataset.id ?? ''}]${b.classList.contains('primary') ? ' primary' : ''}`,
    ),
  };
}

describe('scheduleText', () => {
  it.each([
    ['no schedule', null, 'Run it yourself'],
    ['all seven days', { days: [0, 1, 2, 3, 4, 5, 6], time: '08:00' }, 'Every day at 08:00'],
    ['seven days in any order', { days: [6, 5, 4, 3, 2, 1, 0], time: '08:00' }, 'Every day at 08:00'],
    ['Monday to Friday in order', { days: [1, 2, 3, 4, 5], time: '16:00' }, 'Weekdays at 16:00'],
    ['Monday to Friday out of order', { days: [5, 4, 3, 2, 1], time: '16:00' }, 'Fri, Thu, Wed, Tue, Mon at 16:00'],
    ['Friday then Monday, in stored order', { days: [5, 1], time: '16:00' }, 'Fri, Mon at 16:00'],
    ['four weekdays', { days: [1, 2, 3, 4], time: '09:30' }, 'Mon, Tue, Wed, Thu at 09:30'],
    ['six days', { days: [1, 2, 3, 4, 5, 6], time: '07:05' }, 'Mon, Tue, Wed, Thu, Fri, Sat at 07:05'],
    ['Sunday alone', { days: [0], time: '23:59' }, 'Sun at 23:59'],
  ])('%s', (_name, schedule, expected) => {
    expect(scheduleText({ schedule })).toBe(expected);
  });
});

describe('tables', () => {
  it('lists the trust levels and providers in their order', () => {
    expect(TrustLevels.map((l) => `${l.id}=${l.label}`)).toEqual(['ask=Always ask', 'daily=Ask once a day', "allow=Don't ask"]);
    expect(AccountProviders.map((p) => `${p.provider}: ${p.signInLabel}; ${p.fields.map((f) => f.name).join(',')}`)).toEqual([
      'microsoft: Sign in with Microsoft; clientId,tenant',
      'google: Sign in with Google; clientId,clientSecret',
      'slack: Sign in with Slack; clientId',
    ]);
    expect(AccountProviders.flatMap((p) => p.fields.filter((f) => f.secret).map((f) => `${p.provider}.${f.name}`))).toEqual(['google.clientSecret']);
  });
});

describe('connector rows', () => {
  const ms = (c: Partial<Connector> = {}) => connector({ id: 'outlook', name: 'Outlook', blurb: 'Mail and calendar', signIn: 'microsoft', ...c });
  const notion = (c: Partial<Connector> = {}) => connector({ id: 'notion', name: 'Notion', blurb: 'Pages', auth: 'oauth', ...c });

  it.each([
    [
      'Microsoft configured, not signed in: three buttons',
      ms(), [account({ provider: 'microsoft' })],
      { pill: 'NOT SIGNED IN', lines: ['Mail and calendar'], buttons: [
        'Sign in with Microsoft [account-sign-in:microsoft] primary',
        'Personal account [account-sign-in-personal:microsoft]',
        'IDs [account-setup:microsoft]',
      ] },
    ],
    [
      'Google signed in, connector on',
      connector({ id: 'gmail', name: 'Gmail', blurb: 'Mail', signIn: 'google', enabled: true, configured: true }),
      [account({ provider: 'google', signedIn: true, account: { email: 'jo@corp.example', name: 'Jo' } })],
      { pill: 'ON', lines: ['Mail', 'SIGNED IN AS jo@corp.example'], buttons: ['Turn off [toggle-connector:gmail]', 'Sign out [account-sign-out:google]'] },
    ],
    [
      'Microsoft personal account, connector set up but off',
      ms({ configured: true }),
      [account({ provider: 'microsoft', signedIn: true, personal: true, account: { email: '', name: 'Jo' } })],
      { pill: 'OFF', lines: ['Mail and calendar', 'SIGNED IN AS Jo · PERSONAL ACCOUNT (NO TEAMS OR SHAREPOINT)'], buttons: [
        'Turn on [toggle-connector:outlook] primary', 'Sign out [account-sign-out:microsoft]',
      ] },
    ],
    [
      'Slack not set up, with a sign-in error',
      connector({ id: 'slack', name: 'Slack', blurb: 'Chat', signIn: 'slack' }),
      [account({ provider: 'slack', configured: false, error: 'Access denied' })],
      { pill: 'NOT SET UP', lines: ['Chat', 'Your Slack admin sets Lark up once, then you sign in with your own account.', 'Access denied'], buttons: [
        'Set up [account-setup:slack] primary',
      ] },
    ],
    [
      'signed in with an old error: the error is not shown',
      ms({ enabled: true }), [account({ provider: 'microsoft', signedIn: true, error: 'old', account: { email: 'a@b.c', name: '' } })],
      { pill: 'ON', lines: ['Mail and calendar', 'SIGNED IN AS a@b.c'], buttons: ['Turn off [toggle-connector:outlook]', 'Sign out [account-sign-out:microsoft]'] },
    ],
    [
      'no account of its provider listed: a plain row',
      ms(), [account({ provider: 'google' })],
      { pill: 'NOT SET UP', lines: ['Mail and calendar'], buttons: ['Set up [edit-connector:outlook]'] },
    ],
    [
      'a remote server that names a provider: a plain row with its address',
      ms({ kind: 'remote', url: 'https://mcp.example.com/mcp', configured: true }), [account({ provider: 'microsoft' })],
      { pill: 'OFF', lines: ['Mail and calendar', 'https://mcp.example.com/mcp'], buttons: [
        'Turn on [toggle-connector:outlook] primary', 'Change [edit-connector:outlook]',
      ] },
    ],
    [
      'browser sign-in, not connected, with an error',
      notion({ error: 'Sign-in expired' }), [],
      { pill: 'NOT CONNECTED', lines: ['Pages', 'Sign-in expired'], buttons: ['Sign in [connector-sign-in:notion] primary'] },
    ],
    [
      'browser sign-in that takes an app client',
      notion({ hasClient: true }), [],
      { pill: 'NOT CONNECTED', lines: ['Pages'], buttons: ['Sign in [connector-sign-in:notion] primary', 'Set up [edit-connector:notion]'] },
    ],
    [
      'Asana always offers its set-up',
      connector({ id: 'asana', name: 'Asana', blurb: 'Tasks', auth: 'oauth' }), [],
      { pill: 'NOT CONNECTED', lines: ['Tasks'], buttons: ['Sign in [connector-sign-in:asana] primary', 'Set up [edit-connector:asana]'] },
    ],
    [
      'an added browser sign-in connector is changed, not set up',
      notion({ custom: true }), [],
      { pill: 'NOT CONNECTED', lines: ['Pages'], buttons: ['Sign in [connector-sign-in:notion] primary', 'Change [edit-connector:notion]'] },
    ],
    [
      'browser sign-in, connected and on',
      notion({ signedIn: true, enabled: true, error: 'stale' }), [],
      { pill: 'ON', lines: ['Connected. Ask Lark about your Notion in chat; anything that creates or changes something asks you first.'], buttons: [
        'Turn off [toggle-connector:notion]', 'Sign out [connector-sign-out:notion]',
      ] },
    ],
    [
      'browser sign-in, connected but off',
      notion({ signedIn: true }), [],
      { pill: 'OFF', lines: ['Connected. Ask Lark about your Notion in chat; anything that creates or changes something asks you first.'], buttons: [
        'Turn on [toggle-connector:notion] primary', 'Sign out [connector-sign-out:notion]',
      ] },
    ],
    [
      'an added local server, on',
      connector({ id: 'wiki', name: 'Wiki', blurb: 'Docs', kind: 'local', command: 'npx -y @acme/Wiki-Server', custom: true, configured: true, enabled: true }), [],
      { pill: 'ON', lines: ['Docs', 'npx -y @acme/Wiki-Server'], buttons: ['Turn off [toggle-connector:wiki]', 'Change [edit-connector:wiki]'] },
    ],
    [
      'a built-in connector not set up has nothing to press',
      connector({ id: 'sample', name: 'Sample workplace', blurb: 'Practice data', builtIn: true }), [],
      { pill: 'NOT SET UP', lines: ['Practice data'], buttons: [] },
    ],
    [
      'a built-in connector set up but off',
      connector({ id: 'sample', name: 'Sample workplace', blurb: 'Practice data', builtIn: true, configured: true }), [],
      { pill: 'OFF', lines: ['Practice data'], buttons: ['Turn on [toggle-connector:sample] primary'] },
    ],
    [
      'a "files" connector the host did not build in is a plain row',
      connector({ id: 'files', name: 'Files', blurb: 'Someone else’s', folders: ['C:\\x'] }), [],
      { pill: 'NOT SET UP', lines: ['Someone else’s'], buttons: ['Set up [edit-connector:files]'] },
    ],
  ])('%s', (_name, c, accounts, expected) => {
    const markup = c.signIn ? accountConnectorRow(c, accounts) : plainConnectorRow(c);
    expect(rowFacts(markup)).toEqual(expected);
    expect(dom(markup).querySelector('.conn-row')).not.toBeNull();
  });

  it('shows a sign-in error in amber and keeps the personal sign-in title', () => {
    const row = dom(accountConnectorRow(ms(), [account({ provider: 'microsoft', error: 'Tenant not found' })]));
    expect(text(row.querySelector('.amber-text'))).toBe('Tenant not found');
    expect(row.querySelector('[data-action="account-sign-in-personal"]')!.getAttribute('title')).toBe(
      'Outlook.com, Hotmail or Live account: Outlook mail, calendar and OneDrive',
    );
  });
});

describe('the shared-folders row', () => {
  const files = (c: Partial<Connector> = {}) => connector({ id: 'files', name: 'Files', blurb: 'Folders Lark may tidy', builtIn: true, ...c });

  it.each([
    ['no folders', files(), { pill: 'NO FOLDERS', buttons: [] as string[] }],
    ['folders, off', files({ folders: ['C:\\Work'] }), { pill: 'OFF', buttons: ['Turn on [toggle-connector:files] primary'] }],
    ['folders, on', files({ folders: ['C:\\Work'], enabled: true }), { pill: 'ON', buttons: ['Turn off [toggle-connector:files]'] }],
  ])('%s', (_name, c, expected) => {
    const facts = rowFacts(plainConnectorRow(c));
    expect({ pill: facts.pill, buttons: facts.buttons }).toEqual(expected);
    expect(facts.lines).toEqual(['Folders Lark may tidy']);
  });

  it.each([
    ['C:\\Users\\me\\Projects', 'Projects'],
    ['/home/me/notes/', 'notes'],
    ['D:\\Work/Mixed\\Reports\\', 'Reports'],
    ['\\\\server\\share', 'share'],
    ['C:\\', 'C:'],
    ['plain', 'plain'],
  ])('names %s by its last piece, %s', (path, segment) => {
    expect(lastSegment(path)).toBe(segment);
    const row = dom(filesConnectorRow(files({ folders: [path], suggestedFolders: [path] })));
    const folder = row.querySelector<HTMLElement>('.folder-row')!;
    expect(folder.title).toBe(path);
    expect(text(folder.querySelector('strong'))).toBe(segment);
    expect(folder.querySelector<HTMLElement>('[data-action="files-remove"]')!.dataset.id).toBe(path);
    const suggestion = row.querySelector<HTMLElement>('[data-action="files-add"]')!;
    expect([text(suggestion), suggestion.title, suggestion.dataset.id]).toEqual([`+ ${segment}`, path, path]);
  });

  it('lists folders in order, offers suggestions and the share form', () => {
    const row = dom(filesConnectorRow(files({ folders: ['C:\\A', '/b/B'], suggestedFolders: ['C:\\Users\\me\\Desktop'] })));
    expect(texts(row, '.folder-row strong')).toEqual(['A', 'B']);
    expect(texts(row, '.folder-row button')).toEqual(['Stop sharing', 'Stop sharing']);
    expect(text(row.querySelector('.folder-suggestions .micro'))).toBe('SHARE A FOLDER');
    const input = row.querySelector<HTMLInputElement>('form#files-add-form input[name="path"]')!;
    expect(input.getAttribute('placeholder')).toBe('Or paste a folder path, like C:\\Users\\you\\Projects');
    expect(input.getAttribute('autocomplete')).toBe('off');
    expect(input.getAttribute('aria-label')).toBeTruthy();
    expect(text(row.querySelector('#files-add-form button[type="submit"]'))).toBe('Share');
    expect(texts(row, ':scope > .conn-row > p.fine').pop()).toBe(
      'Lark looks first, then shows you the whole tidy-up plan once before moving anything. A log of every move is kept in your Lark folder.',
    );
  });

  it('leaves out the list and the suggestions when there are none', () => {
    const row = dom(filesConnectorRow(files()));
    expect(row.querySelector('.folder-list, .folder-suggestions')).toBeNull();
    expect(row.querySelector('#files-add-form')).not.toBeNull();
  });
});

describe('Connectors tab', () => {
  it('groups connectors under their categories in order of first appearance', () => {
    const page = dom(
      renderConnectorsTab(
        withLark({
          connectors: [
            connector({ id: 'a', name: 'A', category: 'Email' }),
            connector({ id: 'b', name: 'B', category: 'Calendar' }),
            connector({ id: 'c', name: 'C', category: 'Email' }),
            connector({ id: 'd', name: 'D', category: 'Your own' }),
          ],
        }),
      ),
    );
    const groups = Array.from(page.querySelectorAll('.conn-group'));
    expect(groups.map((g) => [text(g.querySelector('.micro')), texts(g, '.house-name strong')])).toEqual([
      ['EMAIL', ['A', 'C']],
      ['CALENDAR', ['B']],
      ['YOUR OWN', ['D']],
    ]);
  });

  it('draws account connectors with their account and ends with the add button', () => {
    const page = dom(
      renderConnectorsTab(
        withLark({
          connectors: [connector({ id: 'outlook', signIn: 'microsoft' })],
          accounts: [account({ provider: 'microsoft', configured: false })],
        }),
      ),
    );
    expect(page.querySelector('[data-action="account-setup"][data-id="microsoft"]')).not.toBeNull();
    const add = page.querySelector<HTMLElement>('[data-action="edit-connector"]:not([data-id])')!;
    expect(text(add)).toBe('Add your own connector');
    expect(text(page.querySelector('.fine'))).toBe(
      'Connectors let Lark read your calendar, email, chat and tasks, and act for you. Anything that sends, changes or deletes something asks you first.',
    );
  });
});

describe('Skills tab', () => {
  const skill = (partial: Partial<Skill>): Skill => ({
    id: 's1', name: 'Board pack', blurb: 'Summary for the board', category: 'documents', prompt: 'p', tools: ['calendar', 'mail'], trust: null, ...partial,
  });

  it.each([
    ['no trust level', skill({}), 'Summary for the board · uses calendar, mail'],
    ['allow', skill({ trust: 'allow' }), "Summary for the board · uses calendar, mail · doesn't ask"],
    ['daily', skill({ trust: 'daily' }), 'Summary for the board · uses calendar, mail · asks once a day'],
    ['ask', skill({ trust: 'ask' }), 'Summary for the board · uses calendar, mail · always asks'],
    ['no tools', skill({ tools: [], trust: 'daily' }), 'Summary for the board · no work apps · asks once a day'],
  ])('describes a skill with %s', (_name, s, line) => {
    const row = dom(renderSkillsTab(withLark({ skills: [s] }))).querySelector('.skill-row')!;
    expect(text(row.querySelector('.fine'))).toBe(line);
    expect(text(row.querySelector('.pill'))).toBe('DOCUMENTS');
    expect(Array.from(row.querySelectorAll<HTMLElement>('button')).map((b) => `${text(b)}:${b.dataset.action}:${b.dataset.id}`)).toEqual([
      'Use:use-skill:s1', 'Edit:edit-skill:s1', 'Delete:delete-skill:s1',
    ]);
    expect(row.querySelector('[data-action="delete-skill"]')!.classList.contains('danger')).toBe(true);
  });

  it('explains skills when none is saved and still offers a new one', () => {
    const page = dom(renderSkillsTab(withLark({})));
    expect(page.querySelector('.skill-row')).toBeNull();
    expect(text(page.querySelector('.fine'))).toBe(
      "You haven't saved any skills yet. A skill is an instruction you use often, like “Board pack summary” or “Friday update to my team”.",
    );
    expect(page.querySelector('.btn.primary[data-action="new-skill"]')).not.toBeNull();
  });

  it('lists every template to customise, in catalogue order', () => {
    const page = dom(renderSkillsTab(withLark({})));
    expect(texts(page, '.micro').filter((t) => t !== 'CUSTOMISE')).toEqual(['MY SKILLS', "START FROM ONE OF LARK'S"]);
    const rows = Array.from(page.querySelectorAll<HTMLElement>('.list > button.slash-row'));
    expect(rows.map((r) => r.dataset.id)).toEqual(SkillTemplates.map((t) => t.id));
    expect(rows.every((r) => r.dataset.action === 'customise-skill')).toBe(true);
    expect([text(rows[0].querySelector('strong')), text(rows[0].querySelector('.sub')), text(rows[0].querySelector('.micro'))]).toEqual([
      SkillTemplates[0].name, SkillTemplates[0].blurb, 'CUSTOMISE',
    ]);
  });
});

describe('Workflows tab', () => {
  const NOW = Date.UTC(2025, 4, 2, 12, 0, 0);
  const flow = (partial: Partial<Workflow>): Workflow => ({
    id: 'w1', name: 'Friday wrap-up', enabled: true, steps: [{ skillID: null, prompt: 'a' }], schedule: null, ...partial,
  });
  const steps = (n: number) => Array.from({ length: n }, () => ({ skillID: null, prompt: 'x' }));

  it.each([
    ['one step, by hand', flow({}), '1 step · Run it yourself'],
    ['no steps', flow({ steps: [] }), '0 steps · Run it yourself'],
    [
      'run 30 s ago',
      flow({ steps: steps(3), schedule: { days: [1, 2, 3, 4, 5], time: '16:00' }, lastRunAt: NOW - 30_000, lastResult: 'ok' }),
      '3 steps · Weekdays at 16:00 · last run just now (ok)',
    ],
    ['run 2 h ago', flow({ steps: steps(2), lastRunAt: NOW - 2 * 3600_000, lastResult: 'failed' }), '2 steps · Run it yourself · last run 2h ago (failed)'],
    ['run without a result', flow({ lastRunAt: NOW - 5 * 60_000 }), '1 step · Run it yourself · last run 5m ago ()'],
  ])('%s', (_name, w, line) => {
    const row = dom(renderWorkflowsTab(withLark({ workflows: [w] }), NOW)).querySelector('.workflow-row')!;
    expect(text(row.querySelector('.fine'))).toBe(line);
  });

  it('marks paused workflows and offers run, edit and delete', () => {
    const page = dom(renderWorkflowsTab(withLark({ workflows: [flow({ enabled: false }), flow({ id: 'w2', name: 'Daily' })] }), NOW));
    const rows = Array.from(page.querySelectorAll('.workflow-row'));
    expect(rows.map((r) => text(r.querySelector('.house-name')))).toEqual(['Friday wrap-upPAUSED', 'Daily']);
    expect(Array.from(rows[1].querySelectorAll<HTMLElement>('button')).map((b) => `${text(b)}:${b.dataset.action}:${b.dataset.id}:${b.className}`)).toEqual([
      'Run now:run-workflow:w2:btn small primary', 'Edit:edit-workflow:w2:btn small', 'Delete:delete-workflow:w2:btn small danger',
    ]);
  });

  it('explains workflows when there are none', () => {
    const page = dom(renderWorkflowsTab(withLark({}), NOW));
    expect(texts(page, '.fine')).toEqual([
      'A workflow runs several skills in a row, on a schedule if you like: for example “Every Friday at 16:00: summarise my tasks, then write my weekly status report”.',
      "Scheduled workflows run while Lark is running on this computer. They always ask before sending, deleting or running anything, even if you've allowed it elsewhere.",
    ]);
    expect(page.querySelector('.btn.primary[data-action="new-workflow"]')).not.toBeNull();
  });
});

describe('Permissions tab', () => {
  it('draws one select per rule with the rule level chosen', () => {
    const trust: TrustAction[] = [
      { key: 'mail.send', label: 'send an email', app: 'Outlook', level: 'daily' },
      { key: 'files.delete', label: 'delete a file', level: 'allow' },
    ];
    const page = dom(renderPermissionsTab(withLark({ trust })));
    const rows = Array.from(page.querySelectorAll('.trust-row'));
    expect(rows.map((r) => [text(r.querySelector('strong')), texts(r, '.fine')])).toEqual([
      ['Send an email', ['Outlook']],
      ['Delete a file', []],
    ]);
    const selects = Array.from(page.querySelectorAll<HTMLSelectElement>('select[data-trust]'));
    // The selected attribute, not .value: the test DOM mixes up selections across selects parsed together.
    expect(selects.map((s) => [s.dataset.trust, s.getAttribute('aria-label'), s.querySelector('option[selected]')?.getAttribute('value')])).toEqual([
      ['mail.send', 'When Lark wants to send an email', 'daily'],
      ['files.delete', 'When Lark wants to delete a file', 'allow'],
    ]);
    expect(texts(selects[0], 'option')).toEqual(['Always ask', 'Ask once a day', "Don't ask"]);
  });
});

describe('escaping host text', () => {
  const evil = '<img src=x onerror="alert(1)">';
  it.each([
    ['a connector', () => renderConnectorsTab(withLark({ connectors: [connector({ id: `x"${evil}`, name: evil, blurb: evil, category: evil, error: evil, auth: 'oauth' })] }))],
    ['a remote address', () => renderConnectorsTab(withLark({ connectors: [connector({ id: 'r', kind: 'remote', url: evil, name: evil })] }))],
    ['an account', () => renderConnectorsTab(withLark({
      connectors: [connector({ id: 'o', signIn: 'microsoft' })],
      accounts: [account({ provider: 'microsoft', signedIn: true, account: { email: evil, name: '' } })],
    }))],
    ['a folder', () => filesConnectorRow(connector({ id: 'files', builtIn: true, folders: [evil], suggestedFolders: [evil] }))],
    ['a skill', () => renderSkillsTab(withLark({ skills: [{ id: evil, name: evil, blurb: evil, category: evil, prompt: '', tools: [], trust: null }] }))],
    ['a workflow', () => renderWorkflowsTab(withLark({ workflows: [{ id: evil, name: evil, enabled: false, steps: [], schedule: { days: [1], time: evil }, lastRunAt: 1, lastResult: evil }] }))],
    ['a trust rule', () => renderPermissionsTab(withLark({ trust: [{ key: evil, label: evil, app: evil, level: 'ask' }] }))],
  ])('in %s', (_name, render) => {
    const page = dom(render());
    expect(page.querySelector('img')).toBeNull();
    expect(page.textContent).toContain(evil);
    expect(page.querySelector('[onerror]')).toBeNull();
  });
});

describe('escaping in attributes', () => {
  it('keeps a quoted id and path whole in data-id and title', () => {
    const id = 'odd"id<';
    const path = 'C:\\Users\\o"neil\\<Docs>';
    const row = dom(plainConnectorRow(connector({ id, configured: true })));
    expect(Array.from(row.querySelectorAll<HTMLElement>('[data-id]')).map((b) => b.dataset.id)).toEqual([id, id]);
    const files = dom(filesConnectorRow(connector({ id: 'files', builtIn: true, folders: [path] })));
    expect(files.querySelector<HTMLElement>('.folder-row')!.title).toBe(path);
    expect(files.querySelector<HTMLElement>('[data-action="files-remove"]')!.dataset.id).toBe(path);
  });
});
