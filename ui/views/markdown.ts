// The small Markdown subset assistant replies and .md documents are shown in.
// Every character is escaped before any tag is added, and links are made only
// for web and mail addresses, so the output is safe to place as markup.

import { escapeHtml } from './helpers';

// Set-aside markup (code spans, link openings) is replaced by NUL, its index,
// NUL until the end; NULs in the input are made inert first so they cannot
// pose as such a marker.
const MARK = '\u0000';
// eslint-disable-next-line no-control-regex -- the marker is made of NULs on purpose
const MARKER = /\u0000(\d+)\u0000/g;
// eslint-disable-next-line no-control-regex -- see above
const NUL = /\u0000/g;

const CODE_SPAN = /`([^`\n]+)`/g;
const LINK = /\[([^\]\n]+)\]\(([^)\s]+)\)/g;
const ENTITY = /&(amp|lt|gt|quot|#39);/g;
const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'" };
const SAFE_SCHEME = /^(?:https?:\/\/|mailto:)/i;
const BOLD = /\*\*([^*\n]+)\*\*/g;
const EM_STAR = /(^|[\s(])\*([^*\n]+)\*(?=[\s).,;:!?]|$)/g;
const EM_UNDERSCORE = /(^|[\s(])_([^_\n]+)_(?=[\s).,;:!?]|$)/g;
const STRIKE = /~~([^~\n]+)~~/g;

/** Inline formatting of one line, list item, heading or table cell. */
export function markdownInline(text: string): string {
  const aside: string[] = [];
  const keep = (markup: string) => `${MARK}${aside.push(markup) - 1}${MARK}`;

  let out = escapeHtml(text.replace(NUL, '\uFFFD'));
  out = out.replace(CODE_SPAN, (_m, inner: string) => keep(`<code>${inner}</code>`));
  out = out.replace(LINK, (_m, label: string, target: string) => {
    // The target was escaped with the rest of the line; undo that once so the
    // address is escaped exactly once in the attribute ("&" stays one "&",
    // and a quote in an address is not left as the text "&quot;").
    const href = target.replace(ENTITY, (_e, name: string) => ENTITIES[name]);
    if (!SAFE_SCHEME.test(href)) return label;
    // The opening tag is set aside too, so the emphasis rules below never
    // reach into the address.
    return keep(`<a href="${escapeHtml(href)}" target="_blank" rel="noopener noreferrer">`) + label + keep('</a>');
  });
  out = out.replace(BOLD, '<strong>$1</strong>');
  out = out.replace(EM_STAR, '$1<em>$2</em>');
  out = out.replace(EM_UNDERSCORE, '$1<em>$2</em>');
  out = out.replace(STRIKE, '<del>$1</del>');
  return out.replace(MARKER, (_m, index: string) => aside[Number(index)] ?? '');
}

const HEADING = /^(#{1,4})\s(.*)$/;
const HEADING_START = /^#{1,4}\s/;
const FENCE_START = /^```/;
const FENCE_OPEN = /^```[ \t]*([A-Za-z0-9_+-]*)[ \t]*$/;
const FENCE_CLOSE = /^```[ \t]*$/;
const LIST_ITEM = /^\s*([-*+]|\d+\.)\s+(.*)$/;
const LIST_START = /^\s*(?:[-*+]|\d+\.)\s/;
const QUOTE = /^>/;
const RULE = /^-{3,}\s*$/;
const TABLE_LINE = /^\|.*\|[ \t]*$/;
const TABLE_SEPARATOR = /^\|?[ \t]*:?-{2,}:?[ \t]*(?:\|[ \t]*:?-{2,}:?[ \t]*)*\|?[ \t]*$/;

// Quotes nest by recursion; past this depth the rest of a quote is shown as
// its plain lines so that a line of thousands of ">" cannot exhaust the stack.
const MAX_QUOTE_DEPTH = 24;

function isBlockStarter(line: string): boolean {
  return HEADING_START.test(line) || FENCE_START.test(line) || LIST_START.test(line)
    || QUOTE.test(line) || RULE.test(line);
}

function isBlank(line: string): boolean {
  return line.trim() === '';
}

function isNumbered(marker: string): boolean {
  return /\d/.test(marker);
}

function tableCells(line: string, tag: 'th' | 'td'): string {
  let body = line.trim();
  if (body.startsWith('|')) body = body.slice(1);
  if (body.endsWith('|')) body = body.slice(0, -1);
  return body.split('|').map((cell) => `<${tag}>${markdownInline(cell.trim())}</${tag}>`).join('');
}

/** Block structure of a whole message or document. */
export function markdownBlocks(text: string): string {
  return blocks(text, 0);
}

function blocks(text: string, depth: number): string {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const out: string[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];

    if (isBlank(line)) {
      i += 1;
      continue;
    }

    const fence = FENCE_OPEN.exec(line);
    if (fence) {
      const body: string[] = [];
      i += 1;
      while (i < lines.length && !FENCE_CLOSE.test(lines[i])) body.push(lines[i++]);
      i += 1; // the closing fence, when there is one
      const lang = fence[1] ? escapeHtml(fence[1]) : 'code';
      const code = escapeHtml(body.join('\n').replace(/\n+$/, ''));
      out.push(`<pre class="code"><span class="micro lang">${lang}</span><code>${code}</code></pre>`);
      continue;
    }

    const heading = HEADING.exec(line);
    if (heading) {
      const level = heading[1].length;
      out.push(`<h${level}>${markdownInline(heading[2])}</h${level}>`);
      i += 1;
      continue;
    }

    if (RULE.test(line)) {
      out.push('<hr>');
      i += 1;
      continue;
    }

    if (QUOTE.test(line)) {
      const inner: string[] = [];
      while (i < lines.length && QUOTE.test(lines[i])) inner.push(lines[i++].replace(/^> ?/, ''));
      const body = depth < MAX_QUOTE_DEPTH
        ? blocks(inner.join('\n'), depth + 1)
        : `<p>${inner.map(markdownInline).join('<br>')}</p>`;
      out.push(`<blockquote>${body}</blockquote>`);
      continue;
    }

    const item = LIST_ITEM.exec(line);
    if (item) {
      const numbered = isNumbered(item[1]);
      const items: string[] = [];
      while (i < lines.length) {
        const next = LIST_ITEM.exec(lines[i]);
        if (!next || isNumbered(next[1]) !== numbered) break;
        items.push(`<li>${markdownInline(next[2])}</li>`);
        i += 1;
      }
      const tag = numbered ? 'ol' : 'ul';
      out.push(`<${tag}>${items.join('')}</${tag}>`);
      continue;
    }

    if (TABLE_LINE.test(line) && i + 1 < lines.length && TABLE_SEPARATOR.test(lines[i + 1])) {
      const head = tableCells(line, 'th');
      const rows: string[] = [];
      i += 2;
      while (i < lines.length && TABLE_LINE.test(lines[i])) rows.push(`<tr>${tableCells(lines[i++], 'td')}</tr>`);
      out.push(`<div class="table-wrap"><table><thead><tr>${head}</tr></thead><tbody>${rows.join('')}</tbody></table></div>`);
      continue;
    }

    const para: string[] = [];
    while (i < lines.length && !isBlank(lines[i]) && !isBlockStarter(lines[i])) para.push(lines[i++]);
    if (para.length === 0) para.push(lines[i++]);
    out.push(`<p>${para.map(markdownInline).join('<br>')}</p>`);
  }
  return out.join('');
}

const QUOTE_MARKS = /^(?:[ \t]*>[ \t]?)+/;
const HEADING_MARK = /^#{1,4}\s/;
const LIST_MARK = /^\s*(?:[-*+]|\d+\.)\s+/;
const CODE_SPLIT = /`([^`\n]+)`/;

/** One line's inline marks taken away; code keeps its text as written. */
function plainInline(line: string): string {
  // split with a capture: even parts are prose, odd parts the code spans' text.
  return line
    .split(CODE_SPLIT)
    .map((part, i) =>
      i % 2 === 1
        ? part
        : part.replace(LINK, '$1').replace(BOLD, '$1').replace(EM_STAR, '$1$2').replace(EM_UNDERSCORE, '$1$2').replace(STRIKE, '$1'),
    )
    .join('');
}

/**
 * The words a reply reads as, without its Markdown marks, on one line: for an
 * excerpt where the reply is not drawn (a card's sub-line). Plain text, not
 * markup: it still needs escaping.
 */
export function markdownPlainText(text: string): string {
  const words: string[] = [];
  for (const raw of text.replace(/\r\n?/g, '\n').split('\n')) {
    let line = raw.replace(QUOTE_MARKS, '');
    if (FENCE_START.test(line) || RULE.test(line) || TABLE_SEPARATOR.test(line)) continue;
    line = line.replace(HEADING_MARK, '').replace(LIST_MARK, '');
    if (TABLE_LINE.test(line)) {
      line = line
        .slice(1, line.lastIndexOf('|'))
        .split('|')
        .map((cell) => cell.trim())
        .join(' · ');
    }
    words.push(plainInline(line));
  }
  return words.join(' ').replace(/\s+/g, ' ').trim();
}
