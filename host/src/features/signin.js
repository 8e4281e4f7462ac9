// Sign-in links and the pages they open. Each link works once, for 15 minutes; the family
// that started it (accounts or connectors) decides what opening it completes.
import crypto from 'node:crypto';

const SIGN_IN_TTL_MS = 15 * 60_000;

function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

/** A small HTML page with a title and one paragraph, both escaped. */
export function page(status, title, body) {
  return {
    status,
    html: `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>` +
      '<style>body{font:16px/1.5 system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem;color:#222}h1{font-size:1.4rem}</style>' +
      `</head><body><h1>${escapeHtml(title)}</h1><p>${escapeHtml(body)}</p></body></html>`,
  };
}

/** The page for a link that is unknown, used or past its time. */
export const expiredPage = (body) => page(404, 'Sign-in link expired', body);

export class SignIns {
  /** @param {object} opts now (clock), baseURL (function giving the host's address) */
  constructor({ now, baseURL }) {
    this.now = now;
    this.baseURL = baseURL;
    this.sessions = new Map(); // token -> {kind, key, personal, expiresAt}
    this.finishers = new Map();
  }

  /** Names what opening a link of `kind` does: `finish(session, cancelled)` answers a page. */
  handle(kind, finish) {
    this.finishers.set(kind, finish);
  }

  /** Starts a sign-in and answers the link that completes it. */
  start(kind, key, personal = false) {
    const token = crypto.randomBytes(24).toString('base64url');
    this.sessions.set(token, { kind, key, personal, expiresAt: this.now() + SIGN_IN_TTL_MS });
    return `${this.baseURL()}signin/${token}`;
  }

  /** The page a sign-in link opens: opening it completes (or, with ?result=cancel, cancels) the sign-in. */
  page(token, query) {
    const session = this.sessions.get(token);
    this.sessions.delete(token);
    if (!session || session.expiresAt <= this.now()) {
      return expiredPage('This sign-in link is no longer valid. Start the sign-in again from Lark.');
    }
    return this.finishers.get(session.kind)(session, query.get('result') === 'cancel');
  }
}
