import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Account, Connector, Skill, Workflow } from '../host/types';
import { SkillTemplates } from '../state/skills';
import { initialLark, initialState, type AppState, type Editor, type LarkFeatures } from '../state/state';
import { editorKey, fillEditorSlot, renderEditor } from './editors';
import { chosen, dom, text, texts } from './test-dom';

// The written texts name a Windows PC; the wording per system is tested with systemWordsFor.
vi.mock('../state/system', async (original) => {
  const { systemWordsFor } = await import('../platform/bridge');
  return { ...(await original<typeof import('../state/system')>()), systemWords: () => systemWordsFor('Windows') };
});


function withEditor(editor: Editor | null, lark: Partial<LarkFeatures> = {}): AppState {
  return { ...initialState(), editor, lark: { ...initialLark(), supported: true, ...lark } };
}

const form = (state: AppState) => dom(renderEditor(state)).querySelector('form')!;
const named = <T extends Element = HTMLInputElement>(root: ParentNode, name: string) => root.querySelector<T & Element>(`[name="${name}"]`)!;

function connector(partial: Partial<Connector> & { id: string }): Connector {
  return {
    name: partial.id, blurb: `About ${partial.id}`, category: 'Work', enabled: false, configured: false, builtIn: false, custom: false,
    signedIn: false, hasClient: false, hasToken: false, ...partial,
  };
}

const flow = (partial: Partial<Workflow> = {}): Workflow => ({ name: '', enabled: true, steps: [], schedule: null, ...partial });
const steps = (n: number) => Array.from({ length: n }, (_, i) => ({ skillID: null, prompt: `step ${i + 1}` }));

describe('editorKey', () => {
  it.each([
    ['no editor', null, ''],
    ['a new connector', { kind: 'connector', id: null }, 'connector:new'],
    ['a listed connector', { kind: 'connector', id: 'notion' }, 'connector:notion'],
    ['an account', { kind: 'account', provider: 'google' }, 'account:google'],
    ['a new workflow without steps', { kind: 'workflow', draft: flow() }, 'workflow:new:0'],
    ['a saved workflow with three steps', { kind: 'workflow', draft: flow({ id: 'w1', steps: steps(3) }) }, 'workflow:w1:3'],
    ['a new skill without a name', { kind: 'skill', draft: { category: 'tasks', tools: [] } }, 'skill:new:'],
    ['a customised template', { kind: 'skill', draft: { name: 'My plan', category: 'tasks' } }, 'skill:new:My plan'],
    ['a saved skill', { kind: 'skill', draft: { id: 's9', name: 'Board pack' } }, 'skill:s9:Board pack'],
  ] as [string, Editor | null, string][])('%s', (_name, editor, key) => {
    expect(editorKey(editor)).toBe(key);
  });
});

describe('the skill form', () => {
  it('starts a new skill with its defaults', () => {
    const f = form(withEditor({ kind: 'skill', draft: { category: 'tasks', tools: [] } }));
    expect(f.id).toBe('skill-form');
    expect(text(f.querySelector('h3'))).toBe('New skill');
    const name = named(f, 'name');
    expect([name.value, name.required, name.maxLength, name.placeholder]).toEqual(['', true, 60, 'e.g. Friday update to my team']);
    expect([named(f, 'blurb').maxLength, named(f, 'blurb').placeholder]).toEqual([80, 'Shown under the name']);
    expect(texts(named(f, 'category'), 'option')).toEqual(['Documents', 'Meetings', 'Tasks', 'Teams']);
    expect(chosen(named(f, 'category'))).toBe('tasks');
    const prompt = named<HTMLTextAreaElement>(f, 'prompt');
    expect([prompt.tagName, prompt.getAttribute('rows'), prompt.required, prompt.value]).toEqual(['TEXTAREA', '6', true, '']);
    expect(text(f.querySelector('fieldset legend'))).toBe('Lark may use');
    expect(Array.from(f.querySelectorAll<HTMLInputElement>('[name="tools"]')).map((b) => `${b.value}:${b.checked}`)).toEqual([
      'calendar:false', 'mail:false', 'tasks:false', 'chat:false', 'files:false',
    ]);
    expect(texts(f, 'fieldset label')).toEqual(['Calendar', 'Email', 'Tasks', 'Chat', 'Files']);
    expect(texts(named(f, 'trust'), 'option')).toEqual(['Use my Permissions settings', 'Always ask', 'Ask once a day', "Don't ask"]);
    expect(chosen(named(f, 'trust'))).toBe('');
  });

  it('fills in a saved skill', () => {
    const draft = { id: 's1', name: 'Board "pack" <b>', blurb: 'Monthly', category: 'documents', prompt: 'Summarise <this>\n[file]', tools: ['mail', 'files'], trust: 'daily' as const };
    const f = form(withEditor({ kind: 'skill', draft }));
    expect(text(f.querySelector('h3'))).toBe('Edit skill');
    expect([named(f, 'name').value, named(f, 'blurb').value, named<HTMLTextAreaElement>(f, 'prompt').value]).toEqual([
      'Board "pack" <b>', 'Monthly', 'Summarise <this>\n[file]',
    ]);
    expect(f.querySelector('b')).toBeNull();
    expect(chosen(named(f, 'category'))).toBe('documents');
    expect(Array.from(f.querySelectorAll<HTMLInputElement>('[name="tools"]:checked')).map((b) => b.value)).toEqual(['mail', 'files']);
    expect(chosen(named(f, 'trust'))).toBe('daily');
  });
});

describe('the workflow form', () => {
  const saved: Skill[] = [{ id: 'mine', name: 'My report', blurb: '', category: 'tasks', prompt: 'p', tools: [], trust: null }];

  it('starts a new workflow with one empty step and the default schedule off', () => {
    const f = form(withEditor({ kind: 'workflow', draft: flow() }));
    expect(f.id).toBe('workflow-form');
    expect(text(f.querySelector('h3'))).toBe('New workflow');
    expect([named(f, 'name').required, named(f, 'name').maxLength, named(f, 'name').placeholder]).toEqual([true, 60, 'e.g. Friday wrap-up']);
    expect(texts(f, 'legend')).toEqual(['Steps (Lark does these in order)', 'Schedule']);
    const step = f.querySelectorAll('.step');
    expect(step.length).toBe(1);
    expect(text(step[0].querySelector('.micro'))).toBe('STEP 1');
    const prompt = named<HTMLTextAreaElement>(step[0], 'step-prompt');
    expect([prompt.getAttribute('rows'), prompt.required, prompt.placeholder, prompt.value]).toEqual(['3', true, 'What should Lark do in this step?', '']);
    expect(f.querySelector('[data-action="remove-step"]')).toBeNull();
    expect(named(f, 'scheduled').checked).toBe(false);
    expect(Array.from(f.querySelectorAll<HTMLInputElement>('[name="day"]')).map((d) => `${d.value}${d.checked ? '*' : ''}`)).toEqual([
      '0', '1', '2', '3', '4', '5*', '6',
    ]);
    expect(texts(f, '.days label')).toEqual(['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat']);
    expect([named(f, 'time').type, named(f, 'time').value]).toEqual(['time', '16:00']);
    expect(named(f, 'enabled').checked).toBe(true);
    expect(texts(f, 'p.fine')).toEqual(['Lark asks before anything in a workflow leaves your PC.']);
  });

  it('fills in a saved workflow: steps, chosen skills, schedule and pause', () => {
    const draft = flow({
      id: 'w1', name: 'Weekly', enabled: false, schedule: { days: [1, 3], time: '09:15' },
      steps: [{ skillID: 'mine', prompt: 'first' }, { skillID: null, prompt: 'second </textarea><b>x</b>' }, { skillID: 'plan-day', prompt: 'third' }],
    });
    const f = form(withEditor({ kind: 'workflow', draft }, { skills: saved }));
    expect(text(f.querySelector('h3'))).toBe('Edit workflow');
    expect(named(f, 'name').value).toBe('Weekly');
    const stepEls = Array.from(f.querySelectorAll('.step'));
    expect(stepEls.map((s) => [text(s.querySelector('.micro')), chosen(named(s, 'step-skill')), named<HTMLTextAreaElement>(s, 'step-prompt').value])).toEqual([
      ['STEP 1', 'mine', 'first'],
      ['STEP 2', '', 'second </textarea><b>x</b>'],
      ['STEP 3', 'plan-day', 'third'],
    ]);
    const select = named<HTMLSelectElement>(stepEls[1], 'step-skill');
    expect([select.dataset.index, select.getAttribute('aria-label')]).toEqual(['1', 'Skill for step 2']);
    const values = Array.from(select.options).map((o) => o.value);
    expect(values).toEqual(['', 'mine', ...SkillTemplates.map((t) => t.id)]);
    expect([select.options[0].text, select.options[1].text]).toEqual(['Your own words', 'My report']);
    expect(Array.from(f.querySelectorAll<HTMLElement>('[data-action="remove-step"]')).map((b) => [b.dataset.index, b.getAttribute('aria-label'), b.getAttribute('type')])).toEqual([
      ['0', 'Remove step 1', 'button'],
      ['1', 'Remove step 2', 'button'],
      ['2', 'Remove step 3', 'button'],
    ]);
    expect(named(f, 'scheduled').checked).toBe(true);
    expect(Array.from(f.querySelectorAll<HTMLInputElement>('[name="day"]:checked')).map((d) => d.value)).toEqual(['1', '3']);
    expect(named(f, 'time').value).toBe('09:15');
    expect(named(f, 'enabled').checked).toBe(false);
  });

  it.each([
    [1, { add: true, remove: 0 }],
    [2, { add: true, remove: 2 }],
    [9, { add: true, remove: 9 }],
    [10, { add: false, remove: 10 }],
  ])('with %i steps offers add %j', (count, expected) => {
    const f = form(withEditor({ kind: 'workflow', draft: flow({ steps: steps(count) }) }));
    const add = f.querySelector<HTMLButtonElement>('[data-action="add-step"]');
    expect({ add: add !== null, remove: f.querySelectorAll('[data-action="remove-step"]').length }).toEqual(expected);
    if (add) expect([add.type, text(add)]).toEqual(['button', 'Add a step']);
  });
});

describe('the account form', () => {
  const ms = (tenant?: string): Account => ({ provider: 'microsoft', name: 'Microsoft 365', configured: true, signedIn: false, signingIn: false, personal: false, tenant });

  it.each([
    ['"organizations" means none was given', 'organizations', ''],
    ['a company domain', 'contoso.com', 'contoso.com'],
    ['no tenant', undefined, ''],
  ])('Microsoft tenant: %s', (_name, tenant, shown) => {
    const f = form(withEditor({ kind: 'account', provider: 'microsoft' }, { accounts: [ms(tenant)] }));
    expect(named(f, 'tenant').value).toBe(shown);
    expect(named(f, 'clientId').value).toBe('');
  });

  it('asks for each field of the provider with its label, never showing a secret', () => {
    const accounts: Account[] = [{ provider: 'google', name: 'Google Workspace', configured: true, signedIn: true, signingIn: false, personal: false }];
    const f = form(withEditor({ kind: 'account', provider: 'google' }, { accounts }));
    expect([f.id, f.dataset.id, text(f.querySelector('h3'))]).toEqual(['account-form', 'google', 'Set up Google Workspace']);
    expect(texts(f, 'p.fine')).toEqual([
      'Your Google Workspace admin creates an Lark desktop client in Google Cloud once and gives you its client ID and secret. Paste them here, then sign in with your own account. Lark only gets the access your account has, and asks before sending or changing anything.',
      "Leave every field blank and save to use Lark's built-in sign-in.",
    ]);
    const inputs = Array.from(f.querySelectorAll<HTMLInputElement>('input'));
    expect(inputs.map((i) => [i.name, i.type, i.getAttribute('autocomplete'), i.getAttribute('spellcheck'), i.hasAttribute('value'), text(i.closest('label')!.querySelector('span'))])).toEqual([
      ['clientId', 'text', 'off', 'false', false, 'Client ID'],
      ['clientSecret', 'password', 'off', 'false', false, 'Client secret'],
    ]);
  });

  it('names the provider when its account is not listed', () => {
    expect(text(form(withEditor({ kind: 'account', provider: 'slack' })).querySelector('h3'))).toBe('Set up slack');
  });
});

describe('the connector editors', () => {
  const notion = connector({ id: 'notion', name: 'Notion', auth: 'oauth' });
  const custom = connector({ id: 'wiki', name: 'Wiki', blurb: 'Team docs', auth: 'oauth', custom: true, kind: 'remote', url: 'https://mcp.wiki.example/mcp', hasToken: true });
  const local = connector({ id: 'tools', name: 'Tools', kind: 'local', command: 'npx -y @acme/tools', custom: false });

  it.each([
    ['a built-in browser sign-in', 'notion', 'app-client-form'],
    ['an added browser sign-in', 'wiki', 'connector-form'],
    ['a local server', 'tools', 'connector-form'],
    ['a new connector', null, 'connector-form'],
    ['an id that is not listed', 'gone', 'connector-form'],
  ])('%s opens %s', (_name, id, formID) => {
    expect(form(withEditor({ kind: 'connector', id }, { connectors: [notion, custom, local] })).id).toBe(formID);
  });

  it('asks a built-in browser sign-in only for its app client', () => {
    const f = form(withEditor({ kind: 'connector', id: 'notion' }, { connectors: [notion] }));
    expect([f.dataset.id, text(f.querySelector('h3'))]).toEqual(['notion', 'Set up Notion']);
    expect(text(f.querySelector('p.fine'))).toBe(
      "Notion only lets registered apps sign in. Someone with access creates an app in Notion's developer settings once, with the redirect URL http://localhost:53683/callback, and gives you its Client ID.",
    );
    expect(Array.from(f.querySelectorAll<HTMLInputElement>('input')).map((i) => [i.name, i.type, i.required, i.getAttribute('autocomplete'), i.value])).toEqual([
      ['clientId', 'text', true, 'off', ''],
      ['clientSecret', 'password', false, 'off', ''],
    ]);
    expect(f.querySelector('[name="url"], [name="command"]')).toBeNull();
  });

  it('offers a name and the remote mode for a new connector', () => {
    const f = form(withEditor({ kind: 'connector', id: null }));
    expect([f.dataset.id, text(f.querySelector('h3'))]).toEqual(['', 'Add your own connector']);
    expect([named(f, 'name').required, named(f, 'name').maxLength, named(f, 'name').placeholder]).toEqual([true, 40, 'e.g. Company wiki']);
    expect(f.querySelector<HTMLInputElement>('[name="mode"]:checked')!.value).toBe('remote');
    expect(named(f, 'token').placeholder).toBe('Paste a token if the service gave you one');
    expect(f.querySelector('[data-action="remove-connector"]')).toBeNull();
  });

  it.each([
    ['an added remote server with a token', custom, { mode: 'remote', url: 'https://mcp.wiki.example/mcp', command: '', token: 'Saved — leave blank to keep it', remove: true }],
    ['a local server', local, { mode: 'local', url: '', command: 'npx -y @acme/tools', token: 'Paste a token if the service gave you one', remove: false }],
  ])('fills in %s', (_name, c, expected) => {
    // An added browser sign-in still uses the connector form; an oauth flag alone decides nothing here.
    const f = form(withEditor({ kind: 'connector', id: c.id }, { connectors: [c] }));
    expect([f.dataset.id, text(f.querySelector('h3'))]).toEqual([c.id, `Connect ${c.name}`]);
    expect(f.querySelector('[name="name"]')).toBeNull();
    expect(texts(f, 'p.fine')).toEqual([c.blurb, 'Tokens are stored on this computer only and are never shown again.']);
    const token = named(f, 'token');
    expect({
      mode: f.querySelector<HTMLInputElement>('[name="mode"]:checked')!.value,
      url: named(f, 'url').value,
      command: named(f, 'command').value,
      token: token.placeholder,
      remove: f.querySelector('[data-action="remove-connector"]') !== null,
    }).toEqual(expected);
    expect([token.type, token.getAttribute('autocomplete'), token.hasAttribute('value')]).toEqual(['password', 'off', false]);
    expect(named(f, 'url').type).toBe('url');
  });
});

describe('every form', () => {
  const lark: Partial<LarkFeatures> = {
    connectors: [connector({ id: 'notion', auth: 'oauth' }), connector({ id: 'wiki', custom: true })],
    accounts: [{ provider: 'microsoft', name: 'Microsoft', configured: true, signedIn: false, signingIn: false, personal: false }],
  };
  const editors: [string, Editor, string][] = [
    ['skill', { kind: 'skill', draft: { category: 'tasks', tools: [] } }, 'Save skill'],
    ['workflow', { kind: 'workflow', draft: flow({ steps: steps(2) }) }, 'Save workflow'],
    ['account', { kind: 'account', provider: 'microsoft' }, 'Save'],
    ['app client', { kind: 'connector', id: 'notion' }, 'Save and sign in'],
    ['connector', { kind: 'connector', id: 'wiki' }, 'Save and turn on'],
    ['new connector', { kind: 'connector', id: null }, 'Save and turn on'],
  ];

  it.each(editors)('the %s form ends with its submit button and Cancel', (_name, editor, label) => {
    const f = form(withEditor(editor, lark));
    const last = f.lastElementChild!;
    expect(Array.from(last.querySelectorAll<HTMLButtonElement>('button')).map((b) => [text(b), b.type, b.className, b.dataset.action ?? ''])).toEqual([
      [label, 'submit', 'btn primary', ''],
      ['Cancel', 'button', 'btn', 'close-editor'],
    ]);
    // Only the submit button may submit the form.
    expect(Array.from(f.querySelectorAll('button')).filter((b) => b.getAttribute('type') !== 'button')).toHaveLength(1);
  });

  it.each(editors)('the %s form names every field', (_name, editor) => {
    const f = form(withEditor(editor, lark));
    document.body.replaceChildren(f);
    const unnamed = Array.from(f.querySelectorAll<HTMLElement>('input, select, textarea')).filter((control) => {
      if (control.getAttribute('aria-label')) return false;
      if (control.closest('label')) return false;
      return !(control.id && f.querySelector(`label[for="${control.id}"]`));
    });
    expect(unnamed.map((c) => c.getAttribute('name'))).toEqual([]);
    const ids = Array.from(f.querySelectorAll('[id]')).map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
  });
});

describe('fillEditorSlot', () => {
  afterEach(() => document.body.replaceChildren());

  const skillEditor = (name = 'Draft'): Editor => ({ kind: 'skill', draft: { name, category: 'tasks', tools: [] } });

  it('fills the slot once per key, so typing survives background renders', () => {
    document.body.innerHTML = '<div id="editor-slot"></div>';
    const state = withEditor(skillEditor());
    fillEditorSlot(state);
    const slot = document.getElementById('editor-slot')!;
    expect(slot.dataset.key).toBe('skill:new:Draft');
    const input = named(slot, 'prompt') as unknown as HTMLTextAreaElement;
    expect(document.activeElement).toBe(named(slot, 'name'));
    input.value = 'half-typed';
    fillEditorSlot(state);
    fillEditorSlot(withEditor(skillEditor()));
    expect(named<HTMLTextAreaElement>(slot, 'prompt')).toBe(input);
    expect(input.value).toBe('half-typed');
  });

  it('rebuilds the form when the key changes: another step, another editor', () => {
    document.body.innerHTML = '<div id="editor-slot"></div>';
    const slot = document.getElementById('editor-slot')!;
    fillEditorSlot(withEditor({ kind: 'workflow', draft: flow({ steps: steps(3) }) }));
    expect(slot.querySelectorAll('.step')).toHaveLength(3);
    fillEditorSlot(withEditor({ kind: 'workflow', draft: flow({ steps: steps(4) }) }));
    expect(slot.querySelectorAll('.step')).toHaveLength(4);
    expect(slot.dataset.key).toBe('workflow:new:4');
    fillEditorSlot(withEditor({ kind: 'connector', id: null }));
    expect(slot.querySelector('form')!.id).toBe('connector-form');
    expect(document.activeElement).toBe(named(slot, 'name'));
  });

  it('fills a fresh slot even for an editor it filled before', () => {
    document.body.innerHTML = '<div id="editor-slot"></div>';
    const state = withEditor(skillEditor());
    fillEditorSlot(state);
    document.body.innerHTML = '<div id="editor-slot"></div>';
    fillEditorSlot(state);
    expect(document.querySelector('#editor-slot form#skill-form')).not.toBeNull();
  });

  it('does nothing without a slot', () => {
    document.body.innerHTML = '<p>no sheet</p>';
    expect(() => fillEditorSlot(withEditor(skillEditor()))).not.toThrow();
    expect(document.body.innerHTML).toBe('<p>no sheet</p>');
  });
});
