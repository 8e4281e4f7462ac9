import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Documents, cleanFileName } from '../src/documents.js';
import { tempHome } from './helpers.js';

describe('documents folder', () => {
  const home = tempHome();
  const docs = new Documents(path.join(home, 'documents'));
  fs.mkdirSync(path.join(home, 'documents', 'notes'));
  fs.writeFileSync(path.join(home, 'documents', 'notes', 'a.md'), '# A');
  fs.writeFileSync(path.join(home, 'documents', 'top.txt'), 'top');
  fs.writeFileSync(path.join(home, 'secret.txt'), 'outside');
  fs.symlinkSync(path.join(home, 'secret.txt'), path.join(home, 'documents', 'link.txt'));
  fs.symlinkSync(home, path.join(home, 'documents', 'up'));
  after(() => fs.rmSync(home, { recursive: true, force: true }));

  test('paths cannot escape the folder', () => {
    const refused = [
      '../secret.txt', 'notes/../../secret.txt', '..\\secret.txt', path.join(home, 'secret.txt'), '/etc/passwd',
      'C:\\Windows\\win.ini', 'C:secret.txt', 'link.txt', 'up/secret.txt', 'notes/a.md\0.txt', '',
    ];
    for (const p of refused) assert.throws(() => docs.read(p), (err) => ['forbidden', 'not_found'].includes(err.code), JSON.stringify(p));
    assert.throws(() => docs.read('link.txt'), { code: 'forbidden' });
    assert.throws(() => docs.read('../secret.txt'), { code: 'forbidden' });
  });

  test('paths inside read the file', () => {
    const cases = [['notes/a.md', '# A'], ['notes\\a.md', '# A'], ['./top.txt', 'top'], ['notes//a.md', '# A']];
    for (const [p, text] of cases) assert.equal(docs.read(p).text, text, p);
    assert.throws(() => docs.read('notes'), { code: 'not_found' });
    assert.throws(() => docs.read('missing.md'), { code: 'not_found' });
  });

  test('listing shows files below the folder and follows no links', () => {
    const paths = docs.list().map((d) => d.path).sort();
    assert.deepEqual(paths, ['notes/a.md', 'top.txt']);
    for (const entry of docs.list()) {
      assert.equal(typeof entry.size, 'number');
      assert.equal(typeof entry.modifiedAt, 'number');
    }
  });

  test('saved names are single clean files that never replace another', () => {
    const cases = [
      ['../../etc/passwd', 'passwd.md'],
      ['..\\..\\x.txt', 'x.txt'],
      ['.hidden', 'hidden.md'],
      ['Plan: Q3/Q4?', 'Q4-.md'],
      ['', 'document.md'],
      ['CON', '_CON.md'],
    ];
    for (const [name, clean] of cases) assert.equal(cleanFileName(name), clean, name);
    assert.equal(docs.saveNew('memo', 'one'), 'memo.md');
    assert.equal(docs.saveNew('memo.md', 'two'), 'memo-2.md');
    assert.equal(docs.read('memo.md').text, 'one');
    const gone = new Documents(path.join(home, 'gone'));
    fs.rmSync(path.join(home, 'gone'), { recursive: true });
    assert.equal(gone.saveNew('back', 'x'), 'back.md', 'a removed folder is made again');
  });
});
