// state.json: the host's whole durable state, written atomically and one write at a time.
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';

export class Store {
  /**
   * @param {string} file path of state.json
   * @param {() => object} initial builds the state of a new home
   * @param {(state: object) => object} upgrade fills in members an older file lacks
   */
  constructor(file, initial, upgrade = (s) => s) {
    this.file = file;
    this.state = null;
    this.initial = initial;
    this.upgrade = upgrade;
    this.writing = null;
    this.dirty = false;
    this.timer = null;
    this.retry = null;
    this.closed = false;
    this.writeCount = 0;
  }

  /** Loads state.json; a damaged file is kept aside (never overwritten) and a new state begins. */
  load() {
    let text = null;
    try {
      text = fs.readFileSync(this.file, 'utf8');
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
    if (text === null) {
      this.state = this.initial();
      this.dirty = true;
    } else {
      try {
        const parsed = JSON.parse(text);
        if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error('not an object');
        this.state = this.upgrade(parsed);
      } catch {
        fs.renameSync(this.file, `${this.file}.damaged-${Date.now()}`);
        this.state = this.initial();
        this.dirty = true;
      }
    }
    return this.state;
  }

  /** Marks the state changed; the write follows shortly, coalescing bursts of changes. */
  changed() {
    this.dirty = true;
    if (this.closed || this.timer || this.writing || this.retry) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flush().catch((err) => {
        // A failed write (disk full, permissions) must not end the host: keep the state
        // in memory, say so once per failure, and try again a little later.
        console.error(`lark-host: could not write ${this.file}: ${err.message}`);
        this.dirty = true;
        this.retry = setTimeout(() => {
          this.retry = null;
          this.changed();
        }, 1000);
        this.retry.unref?.();
      });
    }, 25);
  }

  /** Writes now if anything changed, waiting for a write in progress first. */
  async flush() {
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    while (this.writing) await this.writing.catch(() => {});
    if (!this.dirty) return;
    this.dirty = false;
    this.writing = this.writeOnce().finally(() => {
      this.writing = null;
    });
    try {
      await this.writing;
    } catch (err) {
      this.dirty = true;
      throw err;
    }
    if (this.dirty && !this.closed) this.changed();
  }

  async writeOnce() {
    const text = JSON.stringify(this.state);
    const tmp = path.join(path.dirname(this.file), `.state.json.${process.pid}.tmp`);
    const handle = await fsp.open(tmp, 'w', 0o600);
    try {
      try {
        await handle.writeFile(text, 'utf8');
        await handle.sync();
      } finally {
        await handle.close();
      }
      await fsp.rename(tmp, this.file);
    } catch (err) {
      await fsp.rm(tmp, { force: true });
      throw err;
    }
    this.writeCount += 1;
  }

  /** Final write; no further timers are set afterwards. */
  async close() {
    this.closed = true;
    clearTimeout(this.retry);
    await this.flush();
  }
}
