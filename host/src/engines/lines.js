// Reading an engine's standard output as one JSON value a line. A line longer than the limit
// is cut (its rest is dropped as it arrives, never held whole) and counted with the lines
// that do not parse; the last few kilobytes are kept to explain a process that dies.

export const MAX_LINE_BYTES = 4 * 1024 * 1024;
const TAIL_BYTES = 2048;

export class JsonLines {
  /**
   * @param {(value: object) => void} onValue called with each parsed object
   * @param {{maxLine?: number}} options
   */
  constructor(onValue, { maxLine = MAX_LINE_BYTES } = {}) {
    this.onValue = onValue;
    this.maxLine = maxLine;
    this.parts = [];
    this.size = 0;
    this.cutting = false;
    this.skipped = 0;
    this.cut = 0;
    this.tail = '';
  }

  /** Feeds a chunk of output. */
  push(chunk) {
    this.tail = (this.tail + chunk.toString('utf8')).slice(-TAIL_BYTES);
    let start = 0;
    for (;;) {
      const nl = chunk.indexOf(10, start);
      const piece = chunk.subarray(start, nl < 0 ? chunk.length : nl);
      this.take(piece);
      if (nl < 0) return;
      this.endLine();
      start = nl + 1;
    }
  }

  take(piece) {
    if (this.cutting || piece.length === 0) return;
    if (this.size + piece.length > this.maxLine) {
      this.cutting = true;
      this.parts = [];
      this.size = 0;
      return;
    }
    this.parts.push(Buffer.from(piece));
    this.size += piece.length;
  }

  endLine() {
    if (this.cutting) {
      this.cutting = false;
      this.cut += 1;
      return;
    }
    const text = Buffer.concat(this.parts).toString('utf8').trim();
    this.parts = [];
    this.size = 0;
    if (!text) return;
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      this.skipped += 1;
      return;
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
      this.skipped += 1;
      return;
    }
    this.onValue(value);
  }

  /** The end of output: a last line without a line feed still counts. */
  end() {
    if (this.size > 0 || this.cutting) this.endLine();
  }

  /** The last printable lines of what the process wrote, for a failure message. */
  lastWords(max = 400) {
    const text = this.tail.replace(/[^\P{C}\n\t]/gu, '').trim();
    return text.length > max ? '…' + text.slice(-max) : text;
  }
}
