// The documents folder in the host's home: listed and read by devices, written by the
// agent (approved saves) and by the support report. No path may leave the folder.
import fs from 'node:fs';
import path from 'node:path';
import { RpcError } from './params.js';

const MAX_READ_BYTES = 2 * 1024 * 1024;
const MAX_LIST = 500;

export class Documents {
  constructor(root) {
    this.root = root;
    fs.mkdirSync(root, { recursive: true, mode: 0o700 });
    this.realRoot = fs.realpathSync(root);
  }

  /** Files under the folder (subfolders included, hidden entries skipped), newest first. */
  list() {
    const out = [];
    const walk = (dir, rel, depth) => {
      let entries;
      try {
        entries = fs.readdirSync(dir, { withFileTypes: true });
      } catch {
        return;
      }
      for (const entry of entries) {
        if (entry.name.startsWith('.') || out.length >= MAX_LIST) continue;
        const full = path.join(dir, entry.name);
        const relPath = rel ? `${rel}/${entry.name}` : entry.name;
        // Links are not followed: a link could point anywhere on the disk.
        if (entry.isDirectory() && depth < 4) walk(full, relPath, depth + 1);
        else if (entry.isFile()) {
          let st;
          try {
            st = fs.statSync(full);
          } catch {
            continue; // Removed while listing.
          }
          out.push({ name: entry.name, path: relPath, size: st.size, modifiedAt: Math.round(st.mtimeMs) });
        }
      }
    };
    walk(this.root, '', 0);
    return out.sort((a, b) => b.modifiedAt - a.modifiedAt);
  }

  /**
   * Resolves a device-given path inside the folder. Refuses absolute paths, drive
   * letters, "..", NUL and anything whose real path (links resolved) lies outside.
   */
  resolve(rel) {
    const refuse = () => new RpcError('forbidden', 'That path is outside the Lark documents folder.');
    if (typeof rel !== 'string' || rel === '' || rel.includes('\0')) throw refuse();
    const parts = rel.split(/[\\/]+/);
    if (path.isAbsolute(rel) || path.win32.isAbsolute(rel) || /^[a-zA-Z]:/.test(rel) || parts.includes('..')) throw refuse();
    const full = path.resolve(this.root, ...parts.filter((p) => p !== '' && p !== '.'));
    let real;
    try {
      real = fs.realpathSync(full);
    } catch {
      throw new RpcError('not_found', 'No document at that path.');
    }
    if (real !== this.realRoot && !real.startsWith(this.realRoot + path.sep)) throw refuse();
    return real;
  }

  read(rel) {
    const real = this.resolve(rel);
    const st = fs.statSync(real);
    if (!st.isFile()) throw new RpcError('not_found', 'No document at that path.');
    if (st.size > MAX_READ_BYTES) throw new RpcError('too_large', 'That document is too large to show.');
    return { name: path.basename(real), path: rel.split(/[\\/]+/).filter((p) => p && p !== '.').join('/'), text: fs.readFileSync(real, 'utf8') };
  }

  /** Saves a new file under a cleaned-up version of `name`; never replaces an existing file. */
  saveNew(name, body) {
    // The person may have removed the folder; saving brings it back.
    fs.mkdirSync(this.root, { recursive: true, mode: 0o700 });
    const clean = cleanFileName(name);
    const ext = path.extname(clean);
    const stem = clean.slice(0, clean.length - ext.length);
    for (let i = 1; i < 1000; i += 1) {
      const candidate = i === 1 ? clean : `${stem}-${i}${ext}`;
      try {
        fs.writeFileSync(path.join(this.root, candidate), body, { flag: 'wx', mode: 0o600 });
        return candidate;
      } catch (err) {
        if (err.code !== 'EEXIST') throw err;
      }
    }
    throw new RpcError('conflict', 'Too many documents with that name.');
  }
}

/** A safe single file name: no folders, no leading dots, portable characters, ".md" by default. */
export function cleanFileName(name) {
  const base = String(name ?? '').split(/[\\/]/).pop() ?? '';
  let clean = base.normalize('NFKC').replace(/[^\p{L}\p{N} ._()-]+/gu, '-').replace(/\s+/g, ' ').trim();
  clean = clean.replace(/^[.\s-]+/, '').slice(0, 100).trim();
  if (!clean) clean = 'document';
  if (!path.extname(clean)) clean += '.md';
  if (/^(con|prn|aux|nul|com\d|lpt\d)(\.|$)/i.test(clean)) clean = '_' + clean;
  return clean;
}
