// The Linux packages as a person gets them: the bundle installed into a
// throw-away home by its install.sh, the .deb installed into a throw-away
// dpkg root, and a release signed with a throw-away key. The packages are made
// once from the shell the other end-to-end tests use, so nothing is compiled.

import { spawn, spawnSync, type SpawnSyncOptions } from 'node:child_process';
import {
  cpSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, symlinkSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../../scripts/lib/wait.mjs';

const repo = process.cwd();
const buildDir = process.env.LARK_BIN ? resolve(dirname(process.env.LARK_BIN), '../..') : join(repo, 'build');
const version: string = JSON.parse(readFileSync(join(repo, 'package.json'), 'utf8')).version;
const bundleName = `lark-${version}-linux-x86_64.tar.gz`;
const debName = `lark_${version}_amd64.deb`;
const nextVersion = version.replace(/\d+$/, (n) => String(Number(n) + 1));
const thirdVersion = version.replace(/\d+$/, (n) => String(Number(n) + 2));

interface Ran { status: number | null; stdout: string; stderr: string }

function run(cmd: string, args: string[], opts: SpawnSyncOptions = {}): Ran {
  const r = spawnSync(cmd, args, { cwd: repo, encoding: 'utf8', timeout: 170_000, ...opts });
  return { status: r.status, stdout: String(r.stdout ?? ''), stderr: String(r.stderr ?? '') };
}

function ok(cmd: string, args: string[], opts: SpawnSyncOptions = {}): string {
  const r = run(cmd, args, opts);
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} exited ${r.status}:\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

function validDesktopEntry(file: string) {
  const r = run('desktop-file-validate', [file]);
  expect(r.stdout + r.stderr).toBe('');
  expect(r.status).toBe(0);
}

function tree(dir: string): string[] {
  return readdirSync(dir, { recursive: true, encoding: 'utf8' }).sort();
}

async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const a = s.address();
      s.close(() => done(typeof a === 'object' && a ? a.port : 0));
    });
  });
}

let work: string;
let packages: string;
let packageOutput: string;

beforeAll(() => {
  work = mkdtempSync(join(tmpdir(), 'lark-packaging-'));
  packages = join(work, 'packages');
  packageOutput = ok('bash', ['scripts/package.sh', '--build-dir', buildDir, '--out', packages]);
}, 180_000);

afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('package.sh', () => {
  it('writes the bundle and the .deb and prints their sizes and the installed folder\'s', () => {
    expect(readdirSync(packages).sort()).toEqual([bundleName, debName].sort());
    for (const label of [bundleName, debName, `lark-${version}/ unpacked`]) {
      expect(packageOutput).toMatch(new RegExp(`${label.replace(/[.]/g, '\\.')}\\s+\\d+\\.\\d MB`));
    }
    // The size goal without Node.js.
    expect(lstatSync(join(packages, bundleName)).size).toBeLessThan(10_000_000);
  });

  it('refuses a build folder without a shell, naming it', () => {
    const out = join(work, 'no-build-out');
    const r = run('bash', ['scripts/package.sh', '--build-dir', join(work, 'nowhere'), '--out', out]);
    expect(r.status).not.toBe(0);
    expect(r.stderr).toContain(`${join(work, 'nowhere')}/src/shell/lark does not exist`);
    expect(existsSync(out)).toBe(false);
  });

  it('refuses a build folder whose cache holds a test authority or a dev server address', () => {
    for (const [name, value] of [['LARK_UPDATE_EXTRA_CA', '/tmp/test-ca.pem'], ['LARK_DEV_URL', 'http://127.0.0.1:5173']]) {
      // The shell and module of the good build, with one test setting added to its cache.
      const fake = join(work, `with-${name}`);
      mkdirSync(join(fake, 'src', 'shell'), { recursive: true });
      const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8');
      expect(cache).toMatch(new RegExp(`^${name}:`, 'm'));
      writeFileSync(join(fake, 'CMakeCache.txt'), cache.replace(new RegExp(`^(${name}:[A-Z]*=).*$`, 'm'), `$1${value}`));
      for (const file of ['lark', 'liblark_net.so']) symlinkSync(join(buildDir, 'src', 'shell', file), join(fake, 'src', 'shell', file));
      const out = join(work, `refused-${name}`);
      const r = run('bash', ['scripts/package.sh', '--build-dir', fake, '--out', out]);
      expect(r.status, name).not.toBe(0);
      expect(r.stderr).toContain(`${fake} was built with ${name} set`);
      expect(existsSync(out)).toBe(false);
    }
  });

  it('compiles the test authority and the dev server address out of a build without automation', () => {
    const scratch = join(work, 'release-configure');
    const r = run('cmake', ['-S', '.', '-B', scratch, '-G', 'Ninja', '-DLARK_AUTOMATION=OFF',
      '-DLARK_UPDATE_EXTRA_CA=/tmp/test-ca.pem', '-DLARK_DEV_URL=http://127.0.0.1:5173']);
    expect(r.status, r.stderr).toBe(0);
    expect(r.stderr).toContain('LARK_UPDATE_EXTRA_CA is left out of this build');
    const info = readFileSync(join(scratch, 'generated', 'lark', 'build_info.h'), 'utf8');
    expect(info).toContain('kUpdateExtraCa = "";');
    expect(info).toContain('kDevUrl = "";');
    expect(info).not.toContain('test-ca.pem');
    expect(info).not.toContain('5173');
  });
});

describe('the bundle', () => {
  let unpacked: string;

  beforeAll(() => {
    unpacked = join(work, 'unpacked');
    mkdirSync(unpacked);
    ok('tar', ['-xzf', join(packages, bundleName), '-C', unpacked]);
  });

  it('is one folder with the stripped shell, the host and its dependency, icons, the entry, install.sh and "bundle"', () => {
    expect(readdirSync(unpacked)).toEqual([`lark-${version}`]);
    const folder = join(unpacked, `lark-${version}`);
    const files = tree(folder);
    for (const f of [
      'lark', 'liblark_net.so', 'install.sh', 'packaging', 'host/package.json', 'host/src/index.js', 'host/bin/lark-host-ctl.js',
      'host/node_modules/ws/package.json', 'share/applications/lark.desktop',
      'share/icons/hicolor/32x32/apps/lark.png', 'share/icons/hicolor/128x128/apps/lark.png',
      'share/icons/hicolor/256x256/apps/lark.png', 'share/icons/hicolor/scalable/apps/lark.svg',
    ]) expect(files).toContain(f);
    expect(files.filter((f) => f.startsWith('host/test'))).toEqual([]);
    expect(readFileSync(join(folder, 'packaging'), 'utf8')).toBe('bundle\n');
    expect(ok('readelf', ['-S', '-W', join(folder, 'lark')])).not.toContain('.debug_info');
    expect(lstatSync(join(folder, 'lark')).mode & 0o111).toBe(0o111);
    // Every library the shell links is found on this system.
    expect(ok('ldd', [join(folder, 'lark')])).not.toContain('not found');
  });

  describe('installed for one user', () => {
    let home: string;
    let env: NodeJS.ProcessEnv;
    let root: string;
    let data: string;
    let config: string;
    const install = (folder: string, args: string[] = [], extra: NodeJS.ProcessEnv = {}) =>
      run('bash', [join(folder, 'install.sh'), ...args], { env: { ...env, ...extra } });
    const bundleCopy = (v: string) => {
      const folder = join(work, `bundle-${v}`);
      if (!existsSync(folder)) {
        cpSync(join(unpacked, `lark-${version}`), folder, { recursive: true, verbatimSymlinks: true });
        const script = join(folder, 'install.sh');
        writeFileSync(script, readFileSync(script, 'utf8').replace(`VERSION='${version}'`, `VERSION='${v}'`));
      }
      return folder;
    };

    beforeAll(() => {
      home = join(work, 'home');
      data = join(home, 'data');
      config = join(home, 'config');
      root = join(data, 'lark');
      mkdirSync(home);
      env = { ...process.env, HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: config };
      // xdg-mime takes a desktop's own tools when it recognises one.
      for (const k of ['XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION', 'KDE_FULL_SESSION', 'GNOME_DESKTOP_SESSION_ID']) delete env[k];
      // A profile the person already has, which no step may touch.
      mkdirSync(join(data, 'Lark', 'host'), { recursive: true });
      writeFileSync(join(data, 'Lark', 'host', 'state.json'), '{}');
      mkdirSync(join(data, 'io.fernwick.windows'), { recursive: true });
      writeFileSync(join(data, 'io.fernwick.windows', 'storage'), 'paired hosts');
      const r = install(join(unpacked, `lark-${version}`));
      if (r.status !== 0) throw new Error(`install.sh failed:\n${r.stdout}\n${r.stderr}`);
    });

    it('lays out versions/, current, the launcher link, the icons and a valid desktop entry', () => {
      expect(readdirSync(join(root, 'versions'))).toEqual([version]);
      expect(readlinkSync(join(root, 'current'))).toBe(`versions/${version}`);
      expect(readlinkSync(join(home, '.local', 'bin', 'lark'))).toBe(join(root, 'current', 'lark'));
      expect(existsSync(join(home, '.local', 'bin', 'lark'))).toBe(true);
      for (const icon of ['32x32/apps/lark.png', '256x256/apps/lark.png', 'scalable/apps/lark.svg']) {
        expect(existsSync(join(data, 'icons', 'hicolor', icon))).toBe(true);
      }
      const entry = join(data, 'applications', 'lark.desktop');
      const text = readFileSync(entry, 'utf8');
      expect(text).toContain(`\nExec=${join(root, 'current', 'lark')} %u\n`);
      expect(text).toContain('\nMimeType=x-scheme-handler/lark;\n');
      expect(text).toContain('\nIcon=lark\n');
      validDesktopEntry(entry);
    });

    it('makes Lark the handler of lark: links', () => {
      expect(ok('xdg-mime', ['query', 'default', 'x-scheme-handler/lark'], { env }).trim()).toBe('lark.desktop');
    });

    it('starts the host from the installed folder, answering on its configured port', async () => {
      const hostHome = join(work, 'host-home');
      const port = await freePort();
      mkdirSync(hostHome);
      writeFileSync(join(hostHome, 'config.json'), JSON.stringify({ port }));
      const host = spawn('node', [join(root, 'current', 'host', 'src', 'index.js')], {
        env: { ...env, LARK_HOST_DIR: hostHome }, stdio: 'ignore',
      });
      const ended = new Promise<number | null>((done) => host.once('exit', (code) => done(code)));
      try {
        const status = await waitFor('the installed host to answer', () =>
          fetch(`http://127.0.0.1:${port}/v1/rpc`, { method: 'POST', body: '{}' }).then((r) => r.status), 10_000, 100);
        // Up, and asking for a device's credential.
        expect(status).toBe(401);
      } finally {
        host.kill('SIGTERM');
      }
      expect(await ended).toBe(0);
    });

    it('installs newer versions beside, swaps current and keeps only the one it replaced', () => {
      for (const v of [nextVersion, thirdVersion]) {
        const r = install(bundleCopy(v));
        expect(r.stderr).toBe('');
        expect(r.status).toBe(0);
        expect(readlinkSync(join(root, 'current'))).toBe(`versions/${v}`);
      }
      expect(readdirSync(join(root, 'versions')).sort()).toEqual([nextVersion, thirdVersion].sort());
      expect(readFileSync(join(data, 'applications', 'lark.desktop'), 'utf8'))
        .toContain(`\nExec=${join(root, 'current', 'lark')} %u\n`);
      // The kept version's own installer switches back to it.
      const back = install(join(root, 'versions', nextVersion));
      expect(back.stderr).toBe('');
      expect(back.status).toBe(0);
      expect(readlinkSync(join(root, 'current'))).toBe(`versions/${nextVersion}`);
      expect(readdirSync(join(root, 'versions')).sort()).toEqual([nextVersion, thirdVersion].sort());
    });

    it('writes mimeapps.list itself when xdg-mime fails, keeping the other associations', () => {
      const fakeBin = join(work, 'failing-xdg-mime');
      mkdirSync(fakeBin, { recursive: true });
      writeFileSync(join(fakeBin, 'xdg-mime'), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
      const list = join(config, 'mimeapps.list');
      writeFileSync(list, '[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/lark=other.desktop\n\n'
        + '[Added Associations]\nimage/png=eog.desktop;\n');
      const r = install(bundleCopy(nextVersion), [], { PATH: `${fakeBin}:${process.env.PATH}` });
      expect(r.status).toBe(0);
      expect(readFileSync(list, 'utf8')).toBe('[Default Applications]\ntext/html=firefox.desktop\n'
        + 'x-scheme-handler/lark=lark.desktop\n\n[Added Associations]\nimage/png=eog.desktop;\n');
    });

    it('refuses, with a reason and changing nothing, a folder that is not a bundle, a foreign install folder and sudo', () => {
      const debCopy = join(work, 'not-a-bundle');
      cpSync(bundleCopy(nextVersion), debCopy, { recursive: true, verbatimSymlinks: true });
      writeFileSync(join(debCopy, 'packaging'), 'deb\n');
      const foreignData = join(work, 'foreign-data');
      mkdirSync(join(foreignData, 'lark'), { recursive: true });
      writeFileSync(join(foreignData, 'lark', 'notes.txt'), 'mine');
      const cases: { folder: string; extra: NodeJS.ProcessEnv; message: RegExp; when?: boolean }[] = [
        { folder: debCopy, extra: {}, message: /is not an unpacked Lark bundle/ },
        { folder: bundleCopy(nextVersion), extra: { XDG_DATA_HOME: foreignData }, message: /was not made by install\.sh/ },
        { folder: bundleCopy(nextVersion), extra: { SUDO_USER: 'someone' }, message: /without sudo/,
          when: process.getuid?.() === 0 },
      ];
      const before = tree(home);
      for (const c of cases) {
        if (c.when === false) continue;
        const r = install(c.folder, [], c.extra);
        expect(r.status, c.message.source).not.toBe(0);
        expect(r.stderr).toMatch(c.message);
      }
      expect(tree(home)).toEqual(before);
      expect(readdirSync(join(foreignData, 'lark'))).toEqual(['notes.txt']);
    });

    it('--uninstall removes what it installed and the entries Lark made for itself, and keeps the profile', () => {
      // What the shell registers for itself at start and for start at sign-in.
      const own = join(data, 'applications', 'io.fernwick.windows.url-handler.desktop');
      writeFileSync(own, `[Desktop Entry]\nType=Application\nExec=${root}/versions/${nextVersion}/lark %u\n`);
      mkdirSync(join(config, 'autostart'), { recursive: true });
      const autostart = join(config, 'autostart', 'lark.desktop');
      writeFileSync(autostart, `[Desktop Entry]\nType=Application\nExec=${root}/versions/${nextVersion}/lark --minimized\n`);
      const elsewhere = join(data, 'applications', 'other.desktop');
      writeFileSync(elsewhere, '[Desktop Entry]\nType=Application\nExec=/usr/bin/lark %u\n');

      const r = install(bundleCopy(nextVersion), ['--uninstall']);
      expect(r.status).toBe(0);
      for (const gone of [
        root, join(data, 'applications', 'lark.desktop'), join(home, '.local', 'bin', 'lark'), own, autostart,
        join(data, 'icons', 'hicolor', '32x32', 'apps', 'lark.png'),
        join(data, 'icons', 'hicolor', 'scalable', 'apps', 'lark.svg'),
      ]) expect(existsSync(gone), gone).toBe(false);
      expect(existsSync(elsewhere)).toBe(true);
      expect(readFileSync(join(config, 'mimeapps.list'), 'utf8')).not.toContain('x-scheme-handler/lark');
      expect(readFileSync(join(data, 'Lark', 'host', 'state.json'), 'utf8')).toBe('{}');
      expect(readFileSync(join(data, 'io.fernwick.windows', 'storage'), 'utf8')).toBe('paired hosts');
      // Nothing left to remove is not an error.
      expect(install(bundleCopy(nextVersion), ['--uninstall']).status).toBe(0);
    });
  });
});

describe('the .deb', () => {
  it('names the package and version and depends on nodejs and the libraries the shell links', () => {
    const info = ok('dpkg-deb', ['--field', join(packages, debName), 'Package', 'Version', 'Architecture', 'Depends']);
    expect(info).toContain('Package: lark\n');
    expect(info).toContain(`Version: ${version}\n`);
    expect(info).toContain('Architecture: amd64\n');
    const depends = /^Depends: (.*)$/m.exec(info)?.[1].split(/,\s*/) ?? [];
    expect(depends).toContain('nodejs (>= 18)');
    for (const lib of ['libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libsodium23', 'libc6']) {
      expect(depends.some((d) => d.startsWith(`${lib} `) || d === lib), lib).toBe(true);
    }
  });

  it('installs into a dpkg root under /usr/lib/lark with /usr/bin/lark, icons and a valid entry, and removes cleanly', () => {
    const root = join(work, 'dpkg-root');
    const admin = join(root, 'var', 'lib', 'dpkg');
    for (const d of ['info', 'updates', 'triggers']) mkdirSync(join(admin, d), { recursive: true });
    // This machine's package list, so the dependencies are checked against what is installed here.
    writeFileSync(join(admin, 'status'), readFileSync('/var/lib/dpkg/status'));
    writeFileSync(join(admin, 'available'), '');
    const nodeFromDpkg = run('dpkg-query', ['-W', '-f=${Status}', 'nodejs']).stdout.includes('install ok installed');
    const dpkg = (...args: string[]) => ok('dpkg', [
      `--root=${root}`, '--force-not-root', '--force-script-chrootless', '--log=/dev/null',
      ...(nodeFromDpkg ? [] : ['--ignore-depends=lark']), ...args,
    ]);

    dpkg('-i', join(packages, debName));
    const lib = join(root, 'usr', 'lib', 'lark');
    expect(readlinkSync(join(root, 'usr', 'bin', 'lark'))).toBe('../lib/lark/lark');
    expect(readFileSync(join(lib, 'packaging'), 'utf8')).toBe('deb\n');
    for (const f of ['lark', 'host/src/index.js', 'host/node_modules/ws/package.json']) {
      expect(existsSync(join(lib, f)), f).toBe(true);
    }
    expect(existsSync(join(lib, 'install.sh'))).toBe(false);
    expect(existsSync(join(root, 'usr', 'share', 'icons', 'hicolor', '256x256', 'apps', 'lark.png'))).toBe(true);
    const entry = join(root, 'usr', 'share', 'applications', 'lark.desktop');
    expect(readFileSync(entry, 'utf8')).toContain('\nExec=/usr/bin/lark %u\n');
    validDesktopEntry(entry);
    ok('node', ['--check', join(lib, 'host', 'src', 'index.js')]);

    dpkg('--purge', 'lark');
    expect(existsSync(join(root, 'usr', 'lib', 'lark'))).toBe(false);
    expect(existsSync(entry)).toBe(false);
  });
});

describe('release.sh', () => {
  let keys: string;
  let out: string;
  let printed: string;
  let windows: string;
  const baseUrl = 'https://releases.example.org/lark';

  beforeAll(() => {
    keys = join(work, 'keys');
    ok('bash', ['scripts/release.sh', 'keygen', keys]);
    windows = join(work, `Lark_${version}_x64-setup.exe`);
    writeFileSync(windows, Buffer.concat([Buffer.from('MZ'), Buffer.alloc(64, 7)]));
    out = join(work, 'release');
    printed = ok('bash', ['scripts/release.sh', '--version', version, '--key', join(keys, 'lark.key'),
      '--base-url', `${baseUrl}/`, '--out', out, '--windows', windows, '--notes', 'Faster start.',
      '--build-dir', buildDir]);
  }, 180_000);

  const signed = () => [bundleName, debName, basename(windows)];

  it('writes latest.json with the version, notes, date and a signed entry per platform', () => {
    expect(readdirSync(out).sort()).toEqual([...signed().flatMap((f) => [f, `${f}.minisig`]), 'latest.json'].sort());
    const manifest = JSON.parse(readFileSync(join(out, 'latest.json'), 'utf8'));
    expect(Object.keys(manifest)).toEqual(['version', 'notes', 'pub_date', 'platforms']);
    expect(manifest.version).toBe(version);
    expect(manifest.notes).toBe('Faster start.');
    expect(manifest.pub_date).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    expect(Number.isNaN(Date.parse(manifest.pub_date))).toBe(false);
    expect(Object.keys(manifest.platforms).sort()).toEqual(['linux-x86_64', 'windows-x86_64']);
    for (const [platform, file] of [['linux-x86_64', bundleName], ['windows-x86_64', basename(windows)]]) {
      const entry = manifest.platforms[platform];
      expect(entry.url).toBe(`${baseUrl}/${file}`);
      expect(Buffer.from(entry.signature, 'base64').toString('utf8'))
        .toBe(readFileSync(join(out, `${file}.minisig`), 'utf8'));
    }
  });

  it('signs every file so minisign accepts it with the trusted comment "lark <version> <file>", and not a changed copy', () => {
    const keyLine = readFileSync(join(keys, 'lark.pub'), 'utf8').split('\n')[1];
    for (const file of signed()) {
      const verified = ok('minisign', ['-V', '-P', keyLine, '-m', join(out, file), '-x', join(out, `${file}.minisig`)]);
      expect(verified).toContain(`Trusted comment: lark ${version} ${file}\n`);
    }
    const changed = join(work, 'changed.exe');
    writeFileSync(changed, Buffer.concat([readFileSync(windows), Buffer.from('!')]));
    expect(run('minisign', ['-V', '-P', keyLine, '-m', changed, '-x', join(out, `${basename(windows)}.minisig`)]).status)
      .not.toBe(0);
  });

  it('prints the build setting whose value is the base64 of the public key file', () => {
    const m = /^-DLARK_UPDATE_PUBKEY=([A-Za-z0-9+/=]+)$/m.exec(printed);
    expect(Buffer.from(m![1], 'base64').toString('utf8')).toBe(readFileSync(join(keys, 'lark.pub'), 'utf8'));
  });

  it('keygen leaves an existing key pair alone', () => {
    const before = readFileSync(join(keys, 'lark.key'));
    const r = run('bash', ['scripts/release.sh', 'keygen', keys]);
    expect(r.status).not.toBe(0);
    expect(r.stderr).toContain('already holds lark.key');
    expect(readFileSync(join(keys, 'lark.key'))).toEqual(before);
  });

  it('refuses bad input with a message and writes nothing', () => {
    const zip = join(work, 'setup.zip');
    writeFileSync(zip, Buffer.concat([Buffer.from('PK\x03\x04'), Buffer.alloc(32)]));
    const key = join(keys, 'lark.key');
    const common = ['--base-url', baseUrl, '--build-dir', buildDir];
    const cases: { args: string[]; message: RegExp }[] = [
      { args: ['--key', key, ...common], message: /--version is missing/ },
      { args: ['--version', '1.2', '--key', key, ...common], message: /"1\.2" is not a version of the form X\.Y\.Z/ },
      { args: ['--version', `v${version}`, '--key', key, ...common], message: /is not a version of the form X\.Y\.Z/ },
      { args: ['--version', nextVersion, '--key', key, ...common], message: /differs from package\.json's version/ },
      { args: ['--version', version, '--key', join(keys, 'missing.key'), ...common],
        message: /the key file .*missing\.key does not exist/ },
      { args: ['--version', version, '--key', join(keys, 'lark.pub'), ...common], message: /is a public key/ },
      { args: ['--version', version, '--key', key, '--base-url', 'http://plain.example.org'],
        message: /must be an https:\/\/ address/ },
      { args: ['--version', version, '--key', key, ...common, '--windows', zip],
        message: /is not a Windows installer: it begins neither with "MZ"/ },
    ];
    for (const c of cases) {
      const target = join(work, 'refused');
      const r = run('bash', ['scripts/release.sh', ...c.args, '--out', target]);
      expect(r.status, c.message.source).not.toBe(0);
      expect(r.stderr).toMatch(c.message);
      expect(existsSync(target), c.message.source).toBe(false);
    }
  });
});
