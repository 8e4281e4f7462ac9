// Forms read into plain values as the operations receive them, fields emptied
// at an operation's word, and a step's skill choice filling the step's text.

import { beforeEach, describe, expect, it } from 'vitest';
import { resetState } from '../state/state';
import { onChange } from './listeners';
import { emptyUsedFields, readForm } from './forms';

function form(inner: string, attributes = ''): HTMLFormElement {
  document.body.innerHTML = `<form id="under-test" ${attributes}>${inner}</form>`;
  return document.getElementById('under-test') as HTMLFormElement;
}

beforeEach(() => resetState());

describe('readForm', () => {
  it('reads named fields in order, ticked boxes and the chosen option only, and names the masked ones', () => {
    const read = readForm(
      form(
        `<input name="name" value=" Wiki ">
         <input type="radio" name="mode" value="remote"><input type="radio" name="mode" value="local" checked>
         <input type="password" name="token" value="tok">
         <input type="checkbox" name="day" value="1" checked><input type="checkbox" name="day" value="2"><input type="checkbox" name="day" value="5" checked>
         <select name="trust"><option value="">Ask</option><option value="allow" selected>Allow</option></select>
         <textarea name="step-prompt">one</textarea><textarea name="step-prompt">two</textarea>
         <input value="no name"><input type="submit" name="go" value="Save"><button name="also">Save</button>`,
        'data-id="wiki"',
      ),
    );
    expect(read).toStrictEqual({
      id: 'wiki',
      values: { name: [' Wiki '], mode: ['local'], token: ['tok'], day: ['1', '5'], trust: ['allow'], 'step-prompt': ['one', 'two'] },
      secrets: ['token'],
    });
  });

  it('reads a form without a data-id or fields as empty', () => {
    expect(readForm(form(''))).toStrictEqual({ id: '', values: {}, secrets: [] });
  });
});

describe('emptyUsedFields', () => {
  it.each<[string, unknown, string[]]>([
    ['the named fields once used', { empty: ['token', 'path'] }, ['kept', '', '']],
    ['nothing without that answer', undefined, ['kept', 'tok', 'C:\\Work']],
    ['nothing for an answer of another kind', true, ['kept', 'tok', 'C:\\Work']],
  ])('empties %s', (_label, answer, after) => {
    const f = form('<input name="clientId" value="kept"><input type="password" name="token" value="tok"><input name="path" value="C:\\Work">');
    emptyUsedFields(f, answer);
    expect(Array.from(f.querySelectorAll('input')).map((i) => i.value)).toEqual(after);
  });
});

describe("a workflow step's skill", () => {
  const step = (prompt: string) =>
    `<div class="step"><select name="step-skill"><option value="">Your own words</option><option value="proofread">Proofread</option></select>` +
    `<textarea name="step-prompt">${prompt}</textarea></div>`;

  it.each([
    ['a skill puts its prompt into that step alone', 'proofread', /^Proofread the text below/],
    ['"Your own words" keeps the text', '', /^typed$/],
  ])('%s', (_label, value, text) => {
    const f = form(step('typed') + step('other'), 'data-id=""');
    const [first, second] = Array.from(f.querySelectorAll('.step'));
    const select = first.querySelector('select') as HTMLSelectElement;
    select.value = value;
    onChange({ target: select } as unknown as Event);
    expect(first.querySelector('textarea')?.value).toMatch(text);
    expect(second.querySelector('textarea')?.value).toBe('other');
  });
});
