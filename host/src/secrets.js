// Secrets the host keeps: device credentials are stored only as hashes, tokens
// and app secrets are sealed with AES-256-GCM under the host's secret key.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// Test switch (LARK_HOST_CANARY): a tag every token the host hands out begins with, so a
// test can search a client's files and logs for any of them with one string.
let tokenTag = '';

/** Sets the tag every later token begins with ('' for none); throws on a tag that is not URL-safe. */
export function setTokenTag(tag = '') {
  if (typeof tag !== 'string' || !/^[A-Za-z0-9_-]{0,64}$/.test(tag)) {
    throw new Error('LARK_HOST_CANARY: up to 64 letters, digits, "-" or "_"');
  }
  tokenTag = tag;
}

/** A random URL-safe token with `bytes` bytes of entropy, after the test tag when one is set. */
export function randomToken(bytes = 32) {
  return tokenTag + crypto.randomBytes(bytes).toString('base64url');
}

/** Compares two texts in time that depends only on their length-independent digests. */
export function safeEqual(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  const da = crypto.createHash('sha256').update(a, 'utf8').digest();
  const db = crypto.createHash('sha256').update(b, 'utf8').digest();
  return crypto.timingSafeEqual(da, db) && a.length === b.length;
}

/** The stored form of a bearer credential: its SHA-256, hex. */
export function hashCredential(credential) {
  return crypto.createHash('sha256').update(String(credential), 'utf8').digest('hex');
}

/** True when `credential` hashes to `storedHash`, compared in constant time. */
export function credentialMatches(credential, storedHash) {
  if (typeof credential !== 'string' || typeof storedHash !== 'string') return false;
  const given = Buffer.from(hashCredential(credential), 'hex');
  const stored = Buffer.from(storedHash, 'hex');
  return given.length === stored.length && crypto.timingSafeEqual(given, stored);
}

/**
 * Takes LARK_SECRET_KEY out of `env` and gives its value (undefined when unset). Read once
 * at start: the variable is gone afterwards, so no program the host starts inherits it.
 */
export function takeSecretKey(env = process.env) {
  const value = env.LARK_SECRET_KEY;
  delete env.LARK_SECRET_KEY;
  return value;
}

/**
 * The private folder for the host's own keys, outside every home: LARK_HOST_KEY_DIR when set,
 * else `lark-host` under XDG_CONFIG_HOME (when absolute) or ~/.config; on Windows under
 * LOCALAPPDATA (else APPDATA).
 */
export function keyDirectory(env = process.env, platform = process.platform, homedir = os.homedir()) {
  if (env.LARK_HOST_KEY_DIR) return env.LARK_HOST_KEY_DIR;
  if (platform === 'win32') return path.win32.join(env.LOCALAPPDATA || env.APPDATA || homedir, 'lark-host');
  const xdg = env.XDG_CONFIG_HOME;
  const base = xdg && path.isAbsolute(xdg) ? xdg : path.join(homedir, '.config');
  return path.join(base, 'lark-host');
}

/** The key file's name for one home: 16 hex digits of the SHA-256 of its real path, ".key". */
export function keyFileName(home) {
  let resolved;
  try {
    resolved = fs.realpathSync.native(home);
  } catch {
    resolved = path.resolve(home);
  }
  return crypto.createHash('sha256').update(resolved, 'utf8').digest('hex').slice(0, 16) + '.key';
}

// Not on Windows, where neither links nor owners can be checked this way.
const NO_FOLLOW = (fs.constants.O_NOFOLLOW ?? 0) | (fs.constants.O_NONBLOCK ?? 0);

function checkOwner(stat, what) {
  if (typeof process.getuid !== 'function' || stat.uid === process.getuid()) return;
  throw new Error(`${what} belongs to another user (uid ${stat.uid}); the host keeps its secret key only where no one else has access.`);
}

/** Makes `dir` (mode 0700) or checks that it is a folder of this user and not a link. */
function privateFolder(dir) {
  let stat;
  try {
    stat = fs.lstatSync(dir);
  } catch (err) {
    if (err.code !== 'ENOENT') throw new Error(`could not use the key folder ${dir}: ${err.message}`);
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    stat = fs.lstatSync(dir);
  }
  if (stat.isSymbolicLink()) throw new Error(`the key folder ${dir} is a symbolic link; set LARK_HOST_KEY_DIR to a private folder or replace the link with one.`);
  if (!stat.isDirectory()) throw new Error(`the key folder ${dir} is not a folder; set LARK_HOST_KEY_DIR to a private folder.`);
  checkOwner(stat, `the key folder ${dir}`);
  if (process.platform !== 'win32' && (stat.mode & 0o777) !== 0o700) fs.chmodSync(dir, 0o700);
}

/** The 32-byte key in `file`, or null when there is no such file. Never follows a link. */
function readKeyFile(file) {
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | NO_FOLLOW);
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    if (err.code === 'ELOOP') throw new Error(`the key file ${file} is a symbolic link; remove it so the host can keep its key in a plain file.`);
    throw new Error(`could not read the key file ${file}: ${err.message}`);
  }
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile()) throw new Error(`the key file ${file} is not a plain file; remove it so the host can keep its key there.`);
    checkOwner(stat, `the key file ${file}`);
    if (process.platform !== 'win32' && (stat.mode & 0o777) !== 0o600) fs.fchmodSync(fd, 0o600);
    const raw = Buffer.from(fs.readFileSync(fd, 'utf8').trim(), 'base64');
    // Never replace a damaged key silently: whatever was sealed under it would be lost unseen.
    if (raw.length !== 32) throw new Error(`the key file ${file} does not hold a key (base64 of 32 bytes); move it aside to start with a new key, after which sealed tokens must be entered again.`);
    return raw;
  } finally {
    fs.closeSync(fd);
  }
}

/**
 * Writes `key` to `file` unless the file already exists, and gives the key the file holds
 * afterwards. The file appears whole (written beside it, then linked into place), mode 0600.
 */
function createKeyFile(file, key) {
  const tmp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
  fs.rmSync(tmp, { force: true });
  const fd = fs.openSync(tmp, 'wx', 0o600);
  try {
    fs.writeSync(fd, key.toString('base64') + '\n');
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  try {
    fs.linkSync(tmp, file);
  } catch (err) {
    // EEXIST: another start made the key first, and that one counts. Without hard links
    // (some file systems) a rename will do.
    if (err.code !== 'EEXIST' && !fs.existsSync(file)) fs.renameSync(tmp, file);
  } finally {
    fs.rmSync(tmp, { force: true });
  }
  return readKeyFile(file);
}

/**
 * Derives the 32-byte sealing key. LARK_SECRET_KEY (base64 of 32 random bytes, as the
 * shell makes it) is used when given; any other text is stretched through SHA-256.
 * Without it the host keeps its own random key in `keyDir` (see `keyDirectory`), in a file
 * named after the home, and says so through `log`; a `secret.key` that earlier versions
 * kept in the home is moved there. Throws, with a message for the person, when the folder or
 * file is a link, belongs to another user or holds no key.
 */
export function loadSealingKey(home, envKey, { keyDir = keyDirectory(), log = (line) => console.log(line) } = {}) {
  if (typeof envKey === 'string' && envKey.trim() !== '') {
    const raw = Buffer.from(envKey.trim(), 'base64');
    if (raw.length === 32 && raw.toString('base64') === envKey.trim()) return { key: raw, source: 'env' };
    return { key: crypto.createHash('sha256').update(envKey.trim(), 'utf8').digest(), source: 'env' };
  }
  privateFolder(keyDir);
  const file = path.join(keyDir, keyFileName(home));
  const legacy = path.join(home, 'secret.key');
  let key = readKeyFile(file);
  const old = readKeyFile(legacy);
  if (old) {
    key ??= createKeyFile(file, old);
    if (key.equals(old)) {
      fs.rmSync(legacy, { force: true });
      log(`lark-host: moved the secret key from ${legacy} to ${file}, out of the home folder.`);
    } else {
      log(`lark-host: ${legacy} differs from the key in ${file} and is not used; tokens sealed under it must be entered again.`);
    }
  }
  key ??= createKeyFile(file, crypto.randomBytes(32));
  log(`lark-host: no LARK_SECRET_KEY was given (no key from the key store), so the host keeps its own secret key in ${file}, in a private folder outside the home.`);
  return { key, source: 'file', file };
}

/** Seals and opens small secrets. A sealed value is "v1:" + base64url(iv | tag | ciphertext). */
export class Sealer {
  constructor(key) {
    this.key = key;
  }

  seal(plain) {
    const iv = crypto.randomBytes(12);
    const cipher = crypto.createCipheriv('aes-256-gcm', this.key, iv);
    const body = Buffer.concat([cipher.update(String(plain), 'utf8'), cipher.final()]);
    return 'v1:' + Buffer.concat([iv, cipher.getAuthTag(), body]).toString('base64url');
  }

  /** The plain text, or null when the value is missing or was sealed under another key. */
  open(sealed) {
    if (typeof sealed !== 'string' || !sealed.startsWith('v1:')) return null;
    try {
      const raw = Buffer.from(sealed.slice(3), 'base64url');
      if (raw.length < 28) return null;
      const decipher = crypto.createDecipheriv('aes-256-gcm', this.key, raw.subarray(0, 12));
      decipher.setAuthTag(raw.subarray(12, 28));
      return Buffer.concat([decipher.update(raw.subarray(28)), decipher.final()]).toString('utf8');
    } catch {
      return null;
    }
  }
}
