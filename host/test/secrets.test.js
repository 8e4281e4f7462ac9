import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { keyDirectory, keyFileName, loadSealingKey, Sealer } from '../src/secrets.js';
import { startTestHost, tempHome, testKeyDir } from './helpers.js';

const KEY = Buffer.alloc(32, 3);
const OTHER_KEY = Buffer.alloc(32, 4);

/** A home and an empty key folder (not yet made) under one temp folder, removed after the test. */
function fixture(t) {
  const root = tempHome();
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  const keyDir = path.join(root, 'config', 'lark-host');
  const lines = [];
  const load = (envKey) => loadSealingKey(home, envKey, { keyDir, log: (line) => lines.push(line) });
  return { root, home, keyDir, keyFile: () => path.join(keyDir, keyFileName(home)), legacy: path.join(home, 'secret.key'), lines, load };
}

const write = (file, key) => fs.writeFileSync(file, key.toString('base64') + '\n', { mode: 0o600 });
const mode = (file) => fs.statSync(file).mode & 0o777;

describe('where the host keeps its own key', () => {
  test('key folder rules', () => {
    const cases = [
      [{ LARK_HOST_KEY_DIR: '/keys', XDG_CONFIG_HOME: '/cfg' }, 'linux', '/keys'],
      [{ XDG_CONFIG_HOME: '/cfg' }, 'linux', '/cfg/lark-host'],
      [{ XDG_CONFIG_HOME: 'relative' }, 'linux', '/home/me/.config/lark-host'],
      [{}, 'linux', '/home/me/.config/lark-host'],
      [{ LOCALAPPDATA: 'C:\\Local', APPDATA: 'C:\\Roaming' }, 'win32', 'C:\\Local\\lark-host'],
      [{ APPDATA: 'C:\\Roaming' }, 'win32', 'C:\\Roaming\\lark-host'],
    ];
    for (const [env, platform, expected] of cases) {
      assert.equal(keyDirectory(env, platform, '/home/me'), expected, JSON.stringify(env));
    }
  });

  test('the file is named after the real path of the home', (t) => {
    const { root, home } = fixture(t);
    const name = keyFileName(home);
    assert.match(name, /^[0-9a-f]{16}\.key$/);
    fs.symlinkSync(home, path.join(root, 'link'));
    for (const spelling of [home + path.sep, path.join(home, '..', 'home'), path.join(root, 'link')]) {
      assert.equal(keyFileName(spelling), name, spelling);
    }
    assert.notEqual(keyFileName(root), name);
  });
});

describe('the sealing key', () => {
  test('a given key is used as is and nothing is written', (t) => {
    const { keyDir, home, lines, load } = fixture(t);
    assert.deepEqual(load(KEY.toString('base64')).key, KEY);
    assert.ok(!fs.existsSync(keyDir));
    assert.deepEqual(fs.readdirSync(home), []);
    assert.deepEqual(lines, []);
  });

  test('without one, a private key file outside the home is made once and kept', (t) => {
    const { home, keyDir, keyFile, lines, load } = fixture(t);
    const first = load(undefined);
    assert.equal(first.file, keyFile());
    assert.equal(mode(keyDir), 0o700);
    assert.equal(mode(keyFile()), 0o600);
    assert.deepEqual(fs.readdirSync(home), [], 'nothing beside the data');
    assert.deepEqual(fs.readdirSync(keyDir), [path.basename(keyFile())], 'no temp file left');
    assert.equal(lines.length, 1);
    assert.ok(lines[0].includes(keyFile()) && lines[0].includes('LARK_SECRET_KEY'), lines[0]);

    // Loosened permissions are tightened again; the key stays the same.
    fs.chmodSync(keyDir, 0o755);
    fs.chmodSync(keyFile(), 0o644);
    assert.deepEqual(load('').key, first.key);
    assert.equal(mode(keyDir), 0o700);
    assert.equal(mode(keyFile()), 0o600);
  });

  const migrations = [
    { name: 'an earlier secret.key is moved out of the home', folder: null, used: KEY, legacyStays: false, logged: /moved/ },
    { name: 'a copy left by an interrupted move is removed', folder: KEY, used: KEY, legacyStays: false, logged: /moved/ },
    { name: 'a different earlier key is left alone and said to be unused', folder: OTHER_KEY, used: OTHER_KEY, legacyStays: true, logged: /not used/ },
  ];
  for (const c of migrations) {
    test(c.name, (t) => {
      const { keyDir, keyFile, legacy, lines, load } = fixture(t);
      write(legacy, KEY);
      if (c.folder) {
        fs.mkdirSync(keyDir, { recursive: true, mode: 0o700 });
        write(keyFile(), c.folder);
      }
      assert.deepEqual(load(undefined).key, c.used);
      assert.deepEqual(Buffer.from(fs.readFileSync(keyFile(), 'utf8').trim(), 'base64'), c.used);
      assert.equal(fs.existsSync(legacy), c.legacyStays);
      assert.ok(lines.some((line) => c.logged.test(line) && line.includes(legacy)), lines.join('\n'));
    });
  }

  test('a value sealed under the earlier key opens after the move', (t) => {
    const { legacy, load } = fixture(t);
    write(legacy, KEY);
    const sealed = new Sealer(KEY).seal('token-123');
    assert.equal(new Sealer(load(undefined).key).open(sealed), 'token-123');
  });

  const refusals = [
    ['the key folder is a link', /key folder .* symbolic link/, (f) => {
      fs.mkdirSync(path.join(f.root, 'elsewhere'));
      fs.mkdirSync(path.dirname(f.keyDir), { recursive: true });
      fs.symlinkSync(path.join(f.root, 'elsewhere'), f.keyDir);
    }],
    ['the key folder is a file', /not a folder/, (f) => {
      fs.mkdirSync(path.dirname(f.keyDir), { recursive: true });
      fs.writeFileSync(f.keyDir, '');
    }],
    ['the key file is a link to a key', /key file .* symbolic link/, (f) => {
      write(path.join(f.root, 'planted'), KEY);
      fs.symlinkSync(path.join(f.root, 'planted'), f.keyFile());
    }],
    ['the key file is a folder', /not a plain file/, (f) => fs.mkdirSync(f.keyFile())],
    ['the key file holds no key', /does not hold a key/, (f) => fs.writeFileSync(f.keyFile(), 'not a key\n', { mode: 0o600 })],
    ['the earlier secret.key is a link', /secret\.key is a symbolic link/, (f) => {
      write(path.join(f.root, 'planted'), KEY);
      fs.symlinkSync(path.join(f.root, 'planted'), f.legacy);
    }],
  ];
  for (const [name, message, arrange] of refusals) {
    test(`refuses when ${name}`, (t) => {
      const f = fixture(t);
      if (!name.startsWith('the key folder')) fs.mkdirSync(f.keyDir, { recursive: true, mode: 0o700 });
      arrange(f);
      const before = fs.readdirSync(f.root, { recursive: true }).sort();
      assert.throws(() => f.load(undefined), message);
      assert.deepEqual(fs.readdirSync(f.root, { recursive: true }).sort(), before, 'nothing made, moved or replaced');
    });
  }

  const strangers = [
    ['the key folder', (f) => fs.chownSync(f.keyDir, 65534, 65534)],
    ['the key file', (f) => {
      write(f.keyFile(), KEY);
      fs.chownSync(f.keyFile(), 65534, 65534);
    }],
  ];
  for (const [what, arrange] of strangers) {
    test(`refuses when ${what} belongs to another user`, { skip: process.getuid?.() !== 0 && 'needs root to give a file away' }, (t) => {
      const f = fixture(t);
      fs.mkdirSync(f.keyDir, { recursive: true, mode: 0o700 });
      arrange(f);
      assert.throws(() => f.load(undefined), /belongs to another user/);
    });
  }
});

describe('LARK_SECRET_KEY', () => {
  test('is taken out of the environment at start, so programs started later never see it', async (t) => {
    const given = Buffer.alloc(32, 8).toString('base64');
    process.env.LARK_SECRET_KEY = given;
    t.after(() => delete process.env.LARK_SECRET_KEY);
    const host = await startTestHost(t);
    assert.equal(process.env.LARK_SECRET_KEY, undefined);
    const seen = execFileSync(process.execPath, ['-e', 'process.stdout.write(String(process.env.LARK_SECRET_KEY))'], { encoding: 'utf8' });
    assert.equal(seen, 'undefined');
    // The key was still used: no key of the host's own was made.
    assert.ok(!fs.existsSync(path.join(testKeyDir, keyFileName(host.home))));
  });
});
