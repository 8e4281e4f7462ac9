import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { markdownBlocks, markdownInline, markdownPlainText } from './markdown';

const A = (href: string, label: string) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`;

describe('markdownInline', () => {
  it.each([
    // escape
    ['a < b & "c" \'d\' > e', 'a &lt; b &amp; &quot;c&quot; &#39;d&#39; &gt; e'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    // code spans are set aside before anything else
    ['use `a*b*c` here', 'use <code>a*b*c</code> here'],
    ['`**x**` and **y**', '<code>**x**</code> and <strong>y</strong>'],
    ['`<tag>`', '<code>&lt;tag&gt;</code>'],
    ['two `a` and `b`', 'two <code>a</code> and <code>b</code>'],
    ['a lone ` tick', 'a lone ` tick'],
    // links
    ['[site](https://example.org/a)', A('https://example.org/a', 'site')],
    ['[Site](HTTP://EXAMPLE.ORG)', A('HTTP://EXAMPLE.ORG', 'Site')],
    ['[me](mailto:me@example.org)', A('mailto:me@example.org', 'me')],
    ['[q](http://x/?a=1&b=2)', A('http://x/?a=1&amp;b=2', 'q')],
    ['[x](javascript:alert)', 'x'],
    ['[x](JavaScript:alert)', 'x'],
    ['[x](FILE:///etc/passwd)', 'x'],
    ['[x](smb://server/share)', 'x'],
    ['[x](ms-msdt:/id)', 'x'],
    ['[x](lark://pair?payload=y)', 'x'],
    ['[x](\\\\server\\share)', 'x'],
    ['[x](//server/share)', 'x'],
    ['[x](data:text/html,hi)', 'x'],
    ['[x](/relative/path)', 'x'],
    ['[x](ftp://host)', 'x'],
    ['[a b](http://x y)', '[a b](http://x y)'],
    ['[**bold** label](https://x)', A('https://x', '<strong>bold</strong> label')],
    ['[a](https://x/_b_.c) and [c](https://y/**d**)', `${A('https://x/_b_.c', 'a')} and ${A('https://y/**d**', 'c')}`],
    ['[a](https://x/"onmouseover=1)', A('https://x/&quot;onmouseover=1', 'a')],
    // bold, emphasis, strike
    ['**strong** text', '<strong>strong</strong> text'],
    ['*word*, next', '<em>word</em>, next'],
    ['*word*s', '*word*s'],
    ['(*aside*)', '(<em>aside</em>)'],
    ['x*y* z', 'x*y* z'],
    ['*it*\'s', '*it*&#39;s'],
    ['a *b* c *d*', 'a <em>b</em> c <em>d</em>'],
    ['snake_case_name stays', 'snake_case_name stays'],
    ['_word_ at the start', '<em>word</em> at the start'],
    ['mid _word_.', 'mid <em>word</em>.'],
    ['~~gone~~ kept', '<del>gone</del> kept'],
    ['~single~', '~single~'],
    // a NUL in the text cannot pose as a set-aside marker
    ['`c` \u00000\u0000', '<code>c</code> \uFFFD0\uFFFD'],
  ])('%j', (input, expected) => {
    expect(markdownInline(input)).toBe(expected);
  });
});

describe('markdownBlocks', () => {
  it.each([
    ['empty text', '', ''],
    ['blank lines only', '\n  \n\t\n', ''],
    ['two lines in one paragraph', 'one\ntwo', '<p>one<br>two</p>'],
    ['paragraphs split by a blank line', 'one\n\ntwo', '<p>one</p><p>two</p>'],
    ['CR LF and lone CR', 'a\r\nb\rc', '<p>a<br>b<br>c</p>'],
    ['heading levels', '# a\n## b\n### c\n#### d', '<h1>a</h1><h2>b</h2><h3>c</h3><h4>d</h4>'],
    ['five hashes', '##### five', '<p>##### five</p>'],
    ['a hash without a space', '#tag', '<p>#tag</p>'],
    ['heading ends a paragraph', 'text\n## h', '<p>text</p><h2>h</h2>'],
    ['rule', 'a\n---\nb', '<p>a</p><hr><p>b</p>'],
    ['long rule with trailing space', '------  ', '<hr>'],
    ['fence with a language', '```ts\nconst a = 1 < 2;\n```', '<pre class="code"><span class="micro lang">ts</span><code>const a = 1 &lt; 2;</code></pre>'],
    ['fence without a language', '```\n**raw**\n\n\n```  \nafter', '<pre class="code"><span class="micro lang">code</span><code>**raw**</code></pre><p>after</p>'],
    ['fence never closed', '```py\nx = 1\n\ny = 2', '<pre class="code"><span class="micro lang">py</span><code>x = 1\n\ny = 2</code></pre>'],
    ['fence line of two words', '```js two words\nnext line\n\nlast', '<p>```js two words</p><p>next line</p><p>last</p>'],
    ['quote', '> a\n>b\n> > c', '<blockquote><p>a<br>b</p><blockquote><p>c</p></blockquote></blockquote>'],
    ['quote with a list', '> - x\n> - y', '<blockquote><ul><li>x</li><li>y</li></ul></blockquote>'],
    ['bulleted list, every marker', '- a\n* b\n+ c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['numbered list counts from one', '3. a\n7. b', '<ol><li>a</li><li>b</li></ol>'],
    ['numbered then bulleted', '1. a\n- b', '<ol><li>a</li></ol><ul><li>b</li></ul>'],
    ['indentation ignored', '- a\n  - b\n    - c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['blank line ends a list', '- a\n\n- b', '<ul><li>a</li></ul><ul><li>b</li></ul>'],
    ['text line ends a list', '- a\nmore', '<ul><li>a</li></ul><p>more</p>'],
    ['list item with inline', '- **b** and `c`', '<ul><li><strong>b</strong> and <code>c</code></li></ul>'],
    ['dash without space', '-a', '<p>-a</p>'],
    [
      'table',
      '| A | B |\n|:--|--:|\n| 1 | *x* |\n| 2 |',
      '<div class="table-wrap"><table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1</td><td><em>x</em></td></tr><tr><td>2</td></tr></tbody></table></div>',
    ],
    [
      'table, spaced separator, ended by text',
      '|a|\n| --- |\n|b|\nafter',
      '<div class="table-wrap"><table><thead><tr><th>a</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table></div><p>after</p>',
    ],
    ['single dashes are no separator', '| a | b |\n| - | - |', '<p>| a | b |<br>| - | - |</p>'],
    ['table under text stays text', 'intro\n| a |\n|---|\n| b |', '<p>intro<br>| a |<br>|---|<br>| b |</p>'],
    ['a tag shows literally', '<b>hi</b>\n<script>x</script>', '<p>&lt;b&gt;hi&lt;/b&gt;<br>&lt;script&gt;x&lt;/script&gt;</p>'],
  ])('%s', (_name, input, expected) => {
    expect(markdownBlocks(input)).toBe(expected);
  });

  it('survives a quote nested thousands deep', () => {
    const html = markdownBlocks(`${'>'.repeat(20000)} deep`);
    expect(html.startsWith('<blockquote><blockquote>')).toBe(true);
    expect(html).toContain('deep');
  });
});

// Everything the renderer may emit, as whole tags.
const ALLOWED_TAGS = new Set([
  '<p>', '</p>', '<br>', '<hr>', '<h1>', '</h1>', '<h2>', '</h2>', '<h3>', '</h3>', '<h4>', '</h4>',
  '<blockquote>', '</blockquote>', '<ul>', '</ul>', '<ol>', '</ol>', '<li>', '</li>',
  '<div class="table-wrap">', '</div>', '<table>', '</table>', '<thead>', '</thead>', '<tbody>', '</tbody>',
  '<tr>', '</tr>', '<th>', '</th>', '<td>', '</td>', '<pre class="code">', '</pre>',
  '<span class="micro lang">', '</span>', '<code>', '</code>', '<strong>', '</strong>', '<em>', '</em>',
  '<del>', '</del>', '</a>',
]);
const ANCHOR = /^<a href="([^"<>]*)" target="_blank" rel="noopener noreferrer">$/;

function unsafeParts(html: string): string[] {
  const problems: string[] = [];
  const text = html.replace(/<[^<>]*>/g, (tag) => {
    const anchor = ANCHOR.exec(tag);
    if (anchor) {
      const href = anchor[1].replace(/&amp;/g, '&');
      if (!/^(https?:\/\/|mailto:)/i.test(href)) problems.push(`href ${href}`);
    } else if (!ALLOWED_TAGS.has(tag)) {
      problems.push(`tag ${tag}`);
    }
    return '';
  });
  // Outside tags nothing may open or close markup, and every & starts an entity.
  if (/[<>"]/.test(text)) problems.push('raw markup character in text');
  if (/&(?!(amp|lt|gt|quot|#39);)/.test(text)) problems.push('bare ampersand');
  return problems;
}

/** The same check through a real parser: element and attribute names only. */
function parsedProblems(html: string): string[] {
  const tags = new Set(['P', 'BR', 'HR', 'H1', 'H2', 'H3', 'H4', 'BLOCKQUOTE', 'UL', 'OL', 'LI', 'DIV', 'TABLE',
    'THEAD', 'TBODY', 'TR', 'TH', 'TD', 'PRE', 'SPAN', 'CODE', 'STRONG', 'EM', 'DEL', 'A']);
  const host = document.createElement('div');
  host.innerHTML = html;
  const problems: string[] = [];
  for (const el of Array.from(host.querySelectorAll('*'))) {
    if (!tags.has(el.tagName)) problems.push(el.tagName);
    for (const attr of Array.from(el.attributes)) {
      const ok = attr.name === 'class' || (el.tagName === 'A' && ['href', 'target', 'rel'].includes(attr.name));
      if (!ok) problems.push(`${el.tagName}[${attr.name}]`);
    }
    const href = el.getAttribute('href');
    if (href !== null && !/^(https?:\/\/|mailto:)/i.test(href)) problems.push(`href ${href}`);
  }
  return problems;
}

describe('markdownPlainText', () => {
  it.each([
    ['**Today, ranked**\n\n> What can you move?', 'Today, ranked What can you move?'],
    ['# Plan\n## Next\n- one\n* two\n3. three', 'Plan Next one two three'],
    ['> > nested **quote**\n> # heading inside', 'nested quote heading inside'],
    ['see [the doc](https://example.org/a) and [x](javascript:alert)', 'see the doc and x'],
    ['*soft* _also_ ~~gone~~ **bold**', 'soft also gone bold'],
    ['keep `**stars**` in code, and a*b*c as written', 'keep **stars** in code, and a*b*c as written'],
    ['```js\nconst a = 1;\n```\nafter', 'const a = 1; after'],
    ['| Day | Task |\n|---|---|\n| Mon | Review |', 'Day · Task Mon · Review'],
    ['before\n\n---\n\nafter', 'before after'],
    ['a < b & <b>tags</b> stay text', 'a < b & <b>tags</b> stay text'],
    ['  \n\n  ', ''],
  ])('%j reads %j', (markdown, plain) => {
    expect(markdownPlainText(markdown)).toBe(plain);
  });
});

describe('markdown output is always safe', () => {
  const pieces = fc.constantFrom(
    '*', '**', '_', '~~', '`', '```', '[', ']', '(', ')', '[a](', 'http://x', 'https://', 'mailto:', 'javascript:',
    'JaVaScRiPt:', 'data:', '&', '&amp;', '&lt;', '<', '>', '"', "'", '=', '#', '## ', '-', '---', '|', '|---|', ':',
    '1. ', '- ', '> ', '\n', '\r\n', '\r', ' ', '\t', 'a', 'word', '<script>', 'onerror=', '\u0000', '\u00000\u0000',
  );
  const lineStart = fc.constantFrom('', '', '```', '```js', '# ', '#### ', '> ', '>> ', '- ', '  * ', '12. ', '|', '|--|--|', '---');
  const inline = fc.array(fc.oneof(pieces, fc.string({ maxLength: 4 })), { maxLength: 12 }).map((p) => p.join(''));
  const line = fc.tuple(lineStart, inline).map(([start, rest]) => start + rest);
  const markdownish = fc.array(line, { maxLength: 12 }).map((lines) => lines.join('\n'));
  const anyText = fc.oneof(markdownish, fc.string({ unit: 'binary', maxLength: 200 }));

  it('emits only allowed tags and web or mail links', () => {
    fc.assert(
      fc.property(anyText, (input) => {
        expect(unsafeParts(markdownBlocks(input))).toEqual([]);
        expect(unsafeParts(markdownInline(input))).toEqual([]);
      }),
      { numRuns: 2000 },
    );
  });

  it('parses into allowed elements and attributes only', () => {
    fc.assert(
      fc.property(markdownish, (input) => {
        expect(parsedProblems(markdownBlocks(input))).toEqual([]);
      }),
      { numRuns: 300 },
    );
  });
});
