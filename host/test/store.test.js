import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Store } from '../src/store.js';
import { tempHome, waitFor } from './helpers.js';

describe('state store', () => {
  test('bursts of changes coalesce, and the last state is what lands on disk', async () => {
    const home = tempHome();
    const file = path.join(home, 'state.json');
    const store = new Store(file, () => ({ n: 0 }));
    store.load();
    for (let i = 1; i <= 500; i += 1) {
      store.state.n = i;
      store.changed();
    }
    await store.close();
    assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).n, 500);
    assert.ok(store.writeCount < 10, `${store.writeCount} writes for 500 changes`);
    fs.rmSync(home, { recursive: true });
  });

  test('a failing write keeps the state and succeeds once the disk allows it', async () => {
    const home = tempHome();
    const file = path.join(home, 'state.json');
    const store = new Store(file, () => ({ n: 0 }));
    store.load();
    // A directory in the file's place makes every rename fail.
    fs.mkdirSync(file);
    fs.writeFileSync(path.join(file, 'x'), '');
    const logged = [];
    const original = console.error;
    console.error = (msg) => logged.push(String(msg));
    try {
      store.state.n = 1;
      store.changed();
      await waitFor(() => logged.length > 0, 3000, 'a logged failure');
      assert.match(logged[0], /could not write/);
      assert.deepEqual(fs.readdirSync(home).filter((f) => f.endsWith('.tmp')), []);
      fs.rmSync(file, { recursive: true });
      store.state.n = 2;
      await waitFor(() => fs.existsSync(file) && fs.statSync(file).isFile(), 4000, 'the retried write');
      await store.close();
      assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).n, 2);
    } finally {
      console.error = original;
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});
