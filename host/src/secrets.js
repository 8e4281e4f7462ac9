// Secrets the host keeps: device credentials are stored only as hashes, tokens
// and app secrets are sealed with AES-256-GCM under the host's secret key.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

/** A random URL-safe token with `bytes` bytes of entropy. */
export function randomToken(bytes = 32) {
  return crypto.randomBytes(bytes).toString('base64url');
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
 * Derives the 32-byte sealing key. LARK_SECRET_KEY (base64 of 32 random bytes, as the
 * shell makes it) is used when given; any other text is stretched through SHA-256.
 * Without it the host keeps its own random key in `secret.key` (mode 0600) in the home,
 * so tokens are never written in the clear.
 */
export function loadSealingKey(home, envKey) {
  if (typeof envKey === 'string' && envKey.trim() !== '') {
    const raw = Buffer.from(envKey.trim(), 'base64');
    if (raw.length === 32 && raw.toString('base64') === envKey.trim()) return { key: raw, source: 'env' };
    return { key: crypto.createHash('sha256').update(envKey.trim(), 'utf8').digest(), source: 'env' };
  }
  const file = path.join(home, 'secret.key');
  try {
    const raw = Buffer.from(fs.readFileSync(file, 'utf8').trim(), 'base64');
    if (raw.length === 32) return { key: raw, source: 'file' };
  } catch {
    // No key yet: make one below.
  }
  const key = crypto.randomBytes(32);
  fs.writeFileSync(file, key.toString('base64') + '\n', { mode: 0o600 });
  fs.chmodSync(file, 0o600);
  return { key, source: 'file' };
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
