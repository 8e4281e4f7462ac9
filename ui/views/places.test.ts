import { describe, expect, it, vi } from 'vitest';
import type { Connector, DocumentEntry, HostDocument, Workflow } from '../host/types';
import { bot, env, thread } from '../state/fake-host';
import { initialLark, initialState, type AppState } from '../state/state';
import { dom, text, texts } from './test-dom';

vi.mock('../state/system', () => ({ system: { desktop: true, label: 'Windows' } }));

const { renderBrowser, renderDashboards, renderDocuments } = await import('./places');

const NOW = 10_000_000;

function st(partial: Partial<AppState> = {}): AppState {
  return { ...initialState(), status: 'online', environment: env('e1'), ...partial };
}


function header(root: ParentNode) {
  const head = root.querySelector('.place-page > .place-head')!;
  const button = head.querySelector('button');
  return [text(head.querySelector('.micro')), text(head.querySelector('h1')), text(head.querySelector('.place-sub')), button ? button.getAttribute('data-action') : null];
}

const doc = (name: string, size = 10, modifiedAt = NOW - 120_000): DocumentEntry => ({ name, path: `notes/${name}`, size, modifiedAt });
const opened = (name: string, body = '# Plan\n\nShip **it**'): HostDocument => ({ name, path: `notes/${name}`, text: body });

describe('Documents', () => {
  it('has the place header', () => {
    expect(header(dom(renderDocuments(st(), NOW)))).toEqual([
      'LOCAL FILES · READ ONLY',
      'Documents',
      'Files Lark saved in its workspace on this Windows computer.',
      'refresh-documents',
    ]);
  });

  // What the body shows, by the state of the documents fields.
  it.each<[string, Partial<AppState>, string]>([
    ['loading', { documentsLoading: true, documentsError: 'x', documents: [doc('a.md')] }, 'loading'],
    ['an error', { documentsError: 'The Lark folder is missing.', documents: [doc('a.md')] }, 'error'],
    ['a list', { documents: [doc('a.md'), doc('b.txt')] }, 'list'],
    ['nothing', {}, 'empty'],
    ['an open document while reloading', { activeDocument: opened('a.md'), documentsLoading: true }, 'preview'],
    ['an open document after an error', { activeDocument: opened('a.md'), documentsError: 'x' }, 'preview'],
  ])('with %s', (_name, partial, shown) => {
    const root = dom(renderDocuments(st(partial), NOW));
    const seen = {
      loading: text(root.querySelector('[role="status"]')) === 'Loading your Lark folder…',
      error: text(root.querySelector('.banner.red')) === 'The Lark folder is missing.',
      list: root.querySelectorAll('.place-file').length === 2,
      empty: text(root.querySelector('.empty-note')) === 'No documents yet. Ask Lark to draft a document and save it in your Lark folder.',
      preview: root.querySelector('.document-preview') !== null,
    };
    expect(Object.entries(seen).filter(([, on]) => on).map(([key]) => key)).toEqual([shown]);
  });

  it('lists each document with its path, size and age', () => {
    const docs = [doc('tiny.txt', 1023, NOW - 10_000), doc('one-k.md', 1024, NOW - 120_000), doc('one-m.csv', 1_048_576, NOW - 3 * 3_600_000)];
    const root = dom(renderDocuments(st({ documents: docs }), NOW));
    const rows = Array.from(root.querySelectorAll<HTMLButtonElement>('button.place-file'));
    expect(rows.map((r) => [r.dataset.action, r.dataset.id, text(r.querySelector('strong')), text(r.querySelector('.place-file-meta'))])).toEqual([
      ['open-document', 'notes/tiny.txt', 'tiny.txt', 'notes/tiny.txt · 1023 B · now'],
      ['open-document', 'notes/one-k.md', 'one-k.md', 'notes/one-k.md · 1.0 KB · 2m'],
      ['open-document', 'notes/one-m.csv', 'one-m.csv', 'notes/one-m.csv · 1.0 MB · 3h'],
    ]);
    expect(rows.every((r) => r.querySelector('svg') !== null)).toBe(true);
  });

  it.each([
    ['plan.md', true],
    ['PLAN.MD', true],
    ['plan.Md', true],
    ['plan.txt', false],
    ['plan.md.txt', false],
    ['md', false],
  ])('previews %s as Markdown: %s', (name, markdown) => {
    const root = dom(renderDocuments(st({ activeDocument: opened(name) }), NOW));
    const preview = root.querySelector('.document-preview')!;
    expect(texts(preview, 'button')).toEqual(['← All documents']);
    expect(preview.querySelector('button')!.getAttribute('data-action')).toBe('documents-list');
    expect(text(preview.querySelector('.micro'))).toBe(`notes/${name}`);
    expect(text(preview.querySelector('h2'))).toBe(name);
    if (markdown) {
      expect(text(preview.querySelector('.md h1'))).toBe('Plan');
      expect(text(preview.querySelector('.md strong'))).toBe('it');
      expect(preview.querySelector('pre')).toBeNull();
    } else {
      expect(preview.querySelector('.md')).toBeNull();
      expect(preview.querySelector('pre.document-raw')!.textContent).toBe('# Plan\n\nShip **it**');
    }
  });

  it('shows host texts literally', () => {
    const evil = '<img src=x onerror=alert(1)>';
    const list = dom(renderDocuments(st({ documents: [{ name: evil, path: `a"${evil}`, size: 1, modifiedAt: NOW }] }), NOW));
    expect(list.querySelector('img')).toBeNull();
    expect(list.querySelector('.place-file')!.getAttribute('data-id')).toBe(`a"${evil}`);
    for (const name of ['x.txt', 'x.md']) {
      const preview = dom(renderDocuments(st({ activeDocument: { name: `${evil}${name}`, path: evil, text: `${evil} <script>bad()</script>` } }), NOW));
      expect(preview.querySelector('img, script')).toBeNull();
      expect(preview.textContent).toContain(`${evil} <script>bad()</script>`);
    }
    expect(dom(renderDocuments(st({ documentsError: evil }), NOW)).querySelector('.banner.red')!.textContent).toBe(evil);
  });
});

describe('Dashboards', () => {
  const tiles = (root: ParentNode) => Array.from(root.querySelectorAll('.tiles .tile')).map((t) => [text(t.querySelector('.tile-label')), text(t.querySelector('.tile-value'))]);

  it('has the place header', () => {
    expect(header(dom(renderDashboards(st(), NOW)))).toEqual([
      'WINDOWS OVERVIEW',
      'Dashboards',
      'A live view of Lark and the tools connected to this computer.',
      'refresh',
    ]);
  });

  it.each([
    ['online', 'Online'],
    ['connecting', 'Connecting'],
    ['offline', 'Offline'],
    ['revoked', 'Offline'],
    ['none', 'Offline'],
  ] as const)('a %s host reads %s', (status, word) => {
    expect(tiles(dom(renderDashboards(st({ status }), NOW)))[0]).toEqual(['Host', word]);
  });

  it('counts agents, apps, workflows, approvals and chats', () => {
    const approval = { requestID: 'q', nonce: 'n', reason: 'r' };
    const connectors = [{ id: 'a', enabled: true }, { id: 'b', enabled: false }, { id: 'c', enabled: true }] as Connector[];
    const workflows: Workflow[] = [
      { id: 'w1', name: 'W1', enabled: true, steps: [], schedule: null },
      { id: 'w2', name: 'W2', enabled: false, steps: [], schedule: null },
    ];
    const threads = [
      thread('t1', 'idle'),
      thread('t2', 'approval_required', { botProfileIDs: ['someone-else'] }),
      thread('demo', 'approval_required', { title: ' Demo ' }),
      thread('ps', 'idle', { title: 'PowerShell' }),
    ];
    const state = st({
      bots: [bot('b1', 'Lark', 'lark'), bot('b2', 'Scout')],
      threads,
      // The hidden demo thread's approval still waits for the person.
      approvals: { t2: approval, demo: approval },
      lark: { ...initialLark(), connectors, workflows },
    });
    expect(tiles(dom(renderDashboards(state, NOW)))).toEqual([
      ['Host', 'Online'],
      ['AI agents', '2'],
      ['Connected apps', '2'],
      ['Active workflows', '1'],
      ['Needs your OK', '2'],
      ['Chats', '2'],
    ]);
    expect(tiles(dom(renderDashboards({ ...state, advanced: true }, NOW))).at(-1)).toEqual(['Chats', '3']);
  });

  it('lists the five latest chats that are not hidden, newest first', () => {
    const threads = [
      ...[1, 2, 3, 4, 5, 6].map((n) => thread(`t${n}`, 'idle', { updatedAt: NOW - n * 60_000, botProfileIDs: [`other-${n}`] })),
      thread('demo', 'working', { title: 'demo', updatedAt: NOW }),
      thread('new', 'mystery_state', { title: 'Newest', updatedAt: NOW - 1_000 }),
    ];
    const root = dom(renderDashboards(st({ threads }), NOW));
    const section = root.querySelector('.place-section')!;
    expect(text(section.querySelector('h2'))).toBe('Recent chats');
    const rows = Array.from(section.querySelectorAll<HTMLButtonElement>('button.place-file'));
    expect(rows.map((r) => r.dataset.id)).toEqual(['new', 't1', 't2', 't3', 't4']);
    expect(rows.every((r) => r.dataset.action === 'open-thread' && r.querySelector('.dot') !== null)).toBe(true);
    expect(texts(section, '.place-file-meta').slice(0, 2)).toEqual(['mystery_state · now', 'IDLE · 1m']);
    expect(text(rows[0].querySelector('strong'))).toBe('Newest');
  });

  it('says where recent chats will appear when there are none, and shows titles literally', () => {
    const empty = dom(renderDashboards(st({ threads: [thread('d', 'idle', { title: 'Demo' })] }), NOW));
    expect(text(empty.querySelector('.place-section .empty-note'))).toBe('Your recent chats will appear here.');
    const evil = dom(renderDashboards(st({ threads: [thread('x"y', 'idle', { title: '<script>x()</script>' })] }), NOW));
    expect(evil.querySelector('script')).toBeNull();
    expect(text(evil.querySelector('.place-file strong'))).toBe('<script>x()</script>');
    expect(evil.querySelector('.place-file')!.getAttribute('data-id')).toBe('x"y');
  });
});

describe('Browser', () => {
  it('offers a labelled address form', () => {
    const root = dom(renderBrowser(st({ browserURL: 'https://example.org/?q="a"&b=<c>' })));
    expect(header(root)).toEqual([
      'WINDOWS BROWSER',
      'Browser',
      'Open a website in your default browser. Lark does not read browser tabs or history.',
      null,
    ]);
    const form = root.querySelector<HTMLFormElement>('form#browser-form')!;
    const input = form.querySelector<HTMLInputElement>('input#browser-url')!;
    // The last address shows as the placeholder: typing replaces it rather than adding to its end.
    expect([input.name, input.type, input.value, input.placeholder]).toEqual(['browser-url', 'url', '', 'https://example.org/?q="a"&b=<c>']);
    expect(text(form.querySelector('label[for="browser-url"]'))).toBe('Website address');
    const submit = form.querySelector<HTMLButtonElement>('button')!;
    expect([submit.type, submit.className, text(submit)]).toEqual(['submit', 'btn primary', 'Open in browser']);
    // A bare host name must reach the submit handler, which puts https:// in front.
    expect(form.noValidate).toBe(true);
    expect(text(root.querySelector('.place-sections > .fine'))).toBe(
      'Only HTTP and HTTPS addresses can be opened. The website runs in your system browser, outside Lark.',
    );
  });
});
