import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setKeyedList, writeMarkup } from './frame-list';
import { rowsMarker } from './keyed';

const html = (id: string) => document.getElementById(id)!.innerHTML;

describe('keyed lists', () => {
  const row = (key: string, text = key) => ({ key, html: `<p data-k="${key}">${text}</p>` });
  const texts = () => Array.from(document.querySelectorAll('#list > *')).map((p) => p.textContent);
  beforeEach(() => writeMarkup(document.body, '<div id="list"></div>'));

  it.each([
    ['append', ['a', 'b'], ['a', 'b', 'c']],
    ['remove from the middle', ['a', 'b', 'c'], ['a', 'c']],
    ['replace the list', ['a', 'b'], ['x', 'y', 'z']],
    ['reorder', ['a', 'b', 'c'], ['c', 'a', 'b']],
    ['move the first to the end', ['a', 'b', 'c', 'd'], ['b', 'c', 'd', 'a']],
    ['change one in the middle', ['a', 'b', 'c'], ['a', 'B', 'c']],
    ['swap and drop', ['a', 'b', 'c', 'd'], ['d', 'b', 'a']],
    ['repeat a key', ['a', 'b'], ['a', 'a', 'b', 'a']],
    ['empty it', ['a'], []],
    ['fill it', [], ['a', 'b']],
  ])('%s gives the same children as a full rewrite', (_name, before, after) => {
    // "B" is the row keyed b with other text.
    const rows = (keys: string[]) => keys.map((k) => row(k.toLowerCase(), k));
    setKeyedList('list', rows(before));
    const kept = new Map(Array.from(document.querySelectorAll('#list > p')).map((p) => [p.textContent, p]));
    const observer = new MutationObserver(() => undefined);
    observer.observe(document.getElementById('list')!, { childList: true });
    setKeyedList('list', rows(after));
    const removed = observer.takeRecords().flatMap((r) => Array.from(r.removedNodes));
    observer.disconnect();
    expect(html('list')).toBe(rows(after).map((r) => r.html).join(''));
    // Rows whose markup is unchanged are the same elements as before, and
    // while they keep their order none of them is taken out and put back.
    const now = Array.from(document.querySelectorAll('#list > p'));
    const stays = after.filter((k, i) => before.includes(k) && after.indexOf(k) === i);
    for (const k of stays) expect(now).toContain(kept.get(k));
    const inOrder = stays.every((k, i) => i === 0 || before.indexOf(stays[i - 1]) < before.indexOf(k));
    if (inOrder) expect(removed.filter((n) => stays.some((k) => kept.get(k) === n))).toEqual([]);
  });

  it('keeps unchanged rows as they are, with an opened disclosure still open, and rebuilds a changed one', () => {
    const tool = { key: 't', html: '<details><summary>TOOL</summary><pre>x</pre></details>' };
    setKeyedList('list', [tool, row('a', 'one')]);
    const [kept, changed] = Array.from(document.getElementById('list')!.children);
    (kept as HTMLDetailsElement).open = true;
    setKeyedList('list', [tool, { key: 'a', html: '<p data-k="a">one <b>two</b></p>' }, row('b')]);
    const now = document.getElementById('list')!.children;
    expect([now[0], (now[0] as HTMLDetailsElement).open]).toEqual([kept, true]);
    expect(now[1]).not.toBe(changed);
    expect(texts()).toEqual(['TOOLx', 'one two', 'b']);
  });

  it.each([
    ['other text', '<p data-k="a" class="x">one <b>two</b></p>', true],
    ['other attribute values', '<p data-k="a" class="y">one <b>three</b></p>', true],
    ['a child more', '<p data-k="a" class="x">one <b>two</b><i>!</i></p>', false],
    ['another element', '<div data-k="a" class="x">one <b>two</b></div>', false],
    ['an attribute more', '<p data-k="a" class="x" title="t">one <b>two</b></p>', false],
    ['the same attributes in another order', '<p class="x" data-k="a">one <b>two</b></p>', false],
    ['a field in it', '<p data-k="a" class="x">one <textarea>two</textarea></p>', false],
  ])('a changed row with %s is brought up to date in place: %s', (_name, next, inPlace) => {
    const first = '<p data-k="a" class="x">one <b>two</b></p>';
    const field = next.includes('textarea') ? first.replace('<b>two</b>', '<textarea>one</textarea>') : first;
    setKeyedList('list', [row('z'), { key: 'a', html: field }]);
    const before = document.getElementById('list')!.children[1];
    setKeyedList('list', [row('z'), { key: 'a', html: next }]);
    const after = document.getElementById('list')!.children[1];
    expect(after === before).toBe(inPlace);
    expect(html('list')).toBe(row('z').html + next);
  });

  it('leaves a mood picture\'s source and title to the mood swap while its mood holds', () => {
    const head = (title: string, mood: string) => ({ key: 'h', html: `<div><img data-mood="${mood}" src="lark/${mood}.webp" title="${mood}"><h2>${title}</h2></div>` });
    setKeyedList('list', [head('One', 'hello'), row('z')]);
    const img = document.querySelector('#list img')!;
    img.setAttribute('src', 'lark/listening.webp');
    setKeyedList('list', [head('Two', 'hello'), row('z')]);
    expect([document.querySelector('#list img'), img.getAttribute('src'), texts()]).toEqual([img, 'lark/listening.webp', ['Two', 'z']]);
    setKeyedList('list', [head('Two', 'working'), row('z')]);
    expect([img.getAttribute('data-mood'), img.getAttribute('src'), img.getAttribute('title')]).toEqual(['working', 'lark/working.webp', 'working']);
  });

  describe('a row whose markup changed only in its text', () => {
    const drawing = '<svg class="lark-avatar" viewBox="0 0 128 128"><defs><linearGradient id="g1"><stop offset="0"></stop></linearGradient></defs><path d="M0 0"></path></svg>';
    const reply = (body: string) => `<div class="msg assistant"><div class="msg-head">${drawing}<span class="micro">LARK</span> <span class="spacer"></span></div><div class="md">${body}</div></div>`;
    /** The list as a parser draws the same markup: what any update must end with. */
    const parsed = (rows: { html: string }[]) => {
      const probe = document.createElement('div');
      probe.innerHTML = rows.map((r) => r.html).join('');
      return probe.innerHTML;
    };
    const textNodes = (el: Element) => {
      const out: Node[] = [];
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n);
      return out;
    };

    it.each([
      ['a streamed word more', reply('<p>p1 w1</p>'), reply('<p>p1 w1 w2</p>'), true],
      ['a word fewer', reply('<p>p1 w1 w2</p>'), reply('<p>p1 w1</p>'), true],
      ['the second of two equal runs', reply('<p>w1</p><p>w1</p>'), reply('<p>w1</p><p>w1 w2</p>'), true],
      ['text after a line break', '<div class="bubble">one<br>two</div>', '<div class="bubble">one<br>two three</div>', true],
      ['escaped characters around the change', reply('<p>Tom &amp; Jerry&#39;s</p>'), reply('<p>Tom &amp; Jerry&#39;s &lt;b&gt; &quot;x&quot;</p>'), true],
      ['a change inside a reference', reply('<p>a &amp; b</p>'), reply('<p>a &lt; b</p>'), true],
      ['a reference the views never write', reply('<p>a&nbsp;b</p>'), reply('<p>a&nbsp;b c</p>'), false],
      ['a tag more', reply('<p>p1 w1</p>'), reply('<p>p1 <b>w1</b></p>'), false],
      ['an attribute\'s value', reply('<p class="a">w1</p>'), reply('<p class="b">w1</p>'), false],
      ['text that becomes empty', reply('<p>w1</p>'), reply('<p></p>'), false],
      ['text in a table', '<div><table><tbody><tr><td>a</td></tr></tbody></table></div>', '<div><table><tbody><tr><td>ab</td></tr></tbody></table></div>', false],
      ['text in a disclosure', '<details class="msg tool"><summary>TOOL</summary><pre>x</pre></details>', '<details class="msg tool"><summary>TOOL</summary><pre>xy</pre></details>', false],
      ['text after a comment', '<div><!-- note -->a</div>', '<div><!-- note -->ab</div>', false],
    ])('%s: drawn as a parser would draw it (text node kept: %s)', (_name, before, after, kept) => {
      setKeyedList('list', [row('z'), { key: 'a', html: before }]);
      const element = document.getElementById('list')!.children[1];
      const nodes = textNodes(element);
      setKeyedList('list', [row('z'), { key: 'a', html: after }]);
      expect(html('list')).toBe(parsed([row('z'), { html: after }]));
      const now = document.getElementById('list')!.children[1];
      if (kept) {
        expect(now).toBe(element);
        expect(textNodes(now)).toEqual(nodes);
      }
    });

    it('follows the page, not the old markup, when the text node was changed meanwhile', () => {
      setKeyedList('list', [{ key: 'a', html: reply('<p>w1</p>') }]);
      const text = textNodes(document.getElementById('list')!.children[0]).find((n) => n.nodeValue === 'w1')!;
      text.nodeValue = 'changed elsewhere';
      setKeyedList('list', [{ key: 'a', html: reply('<p>w1 w2</p>') }]);
      expect(html('list')).toBe(parsed([{ html: reply('<p>w1 w2</p>') }]));
    });

    it('a long stream of words ends with the whole text, the row and its drawing never redrawn', () => {
      let body = 'p1';
      setKeyedList('list', [row('z'), { key: 'a', html: reply(`<p>${body}</p>`) }]);
      const drawn = document.querySelector('#list svg');
      // Markup the frame parses off the page, to compare or place: none while only text changes.
      const parses = vi.spyOn(HTMLTemplateElement.prototype, 'innerHTML', 'set');
      for (let w = 1; w <= 60; w++) {
        body += ` w${w}`;
        setKeyedList('list', [row('z'), { key: 'a', html: reply(`<p>${body}</p>`) }]);
      }
      const parsed = parses.mock.calls.filter(([markup]) => markup !== '').length;
      parses.mockRestore();
      expect(parsed).toBe(0);
      expect(document.querySelector('#list svg')).toBe(drawn);
      expect(document.querySelector('#list .md')!.textContent).toBe(body);
    });
  });

  it('starts over when something else rewrote the container', () => {
    setKeyedList('list', [row('a'), row('b')]);
    document.getElementById('list')!.innerHTML = '<p>foreign</p>';
    setKeyedList('list', [row('a'), row('b')]);
    expect(texts()).toEqual(['a', 'b']);
  });

  it('a rebuilt container starts afresh', () => {
    setKeyedList('list', [row('c'), row('a')]);
    writeMarkup(document.body, '<div id="list" class="new"></div>');
    setKeyedList('list', [row('c'), row('a', 'A!')]);
    expect(texts()).toEqual(['c', 'A!']);
  });

  it('places rows that are not one element each, and leaves out rows of none', () => {
    setKeyedList('list', [row('a'), { key: 'two', html: '<i>1</i><i>2</i>' }, { key: 'none', html: 'text' }, row('b')]);
    expect(texts()).toEqual(['a', '1', 'b']);
    setKeyedList('list', [row('b'), row('a')]);
    expect(texts()).toEqual(['b', 'a']);
  });

  it('takes row markers out of the markup it writes', () => {
    setKeyedList('list', [{ key: 'box', html: `<div id="inner">${rowsMarker('inner')}</div>` }]);
    expect(html('list')).toBe('<div id="inner"></div>');
  });
});
