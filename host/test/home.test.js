import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { hostHomeDir, portFromConfig, readHostPort } from '../src/home.js';
import { tempHome } from './helpers.js';

describe('home and port', () => {
  test('config.json port rules', () => {
    const cases = [
      ['{"port": 65535}', 65535],
      ['{"port": 1}', 1],
      ['{"port": 8080}', 8080],
      ['{"port": 65536}', 7421],
      ['{"port": 0}', 7421],
      ['{"port": -1}', 7421],
      ['{"port": 8080.5}', 7421],
      ['{"port": "8080"}', 7421],
      ['{"port": null}', 7421],
      ['{"other": 1}', 7421],
      ['[8080]', 7421],
      ['8080', 7421],
      ['not json', 7421],
      ['', 7421],
    ];
    for (const [text, port] of cases) assert.equal(portFromConfig(text), port, text);
  });

  test('a missing config.json gives 7421', () => {
    const home = tempHome();
    assert.equal(readHostPort(home), 7421);
    fs.writeFileSync(path.join(home, 'config.json'), '{"port": 9123}');
    assert.equal(readHostPort(home), 9123);
    fs.rmSync(home, { recursive: true });
  });

  test('home directory rules', () => {
    const cases = [
      [{ LARK_HOST_DIR: '/a', VALE_HOST_DIR: '/b', APPDATA: 'C:\\AD' }, 'win32', '/a'],
      [{ VALE_HOST_DIR: '/b', APPDATA: 'C:\\AD' }, 'win32', '/b'],
      [{ APPDATA: 'C:\\Users\\me\\AppData\\Roaming' }, 'win32', 'C:\\Users\\me\\AppData\\Roaming\\Lark\\windows-host'],
      [{}, 'win32', 'Lark\\windows-host'],
      [{ XDG_DATA_HOME: '/data' }, 'linux', '/data/Lark/host'],
      [{ XDG_DATA_HOME: 'relative' }, 'linux', '/home/me/.local/share/Lark/host'],
      [{}, 'linux', '/home/me/.local/share/Lark/host'],
    ];
    for (const [env, platform, expected] of cases) {
      assert.equal(hostHomeDir(env, platform, '/home/me'), expected, JSON.stringify(env));
    }
  });
});
