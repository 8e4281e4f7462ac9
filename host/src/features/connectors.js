// Connectors: the built-in ones, custom servers the person adds (a remote address or a
// local command, kept as text and never run), the Files connector's shared folders, and
// sign-in by link for those that need it.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { RpcError, invalid, text, bool } from '../params.js';
import { signOutAccount } from './accounts.js';
import { page, expiredPage } from './signin.js';
import { randomToken } from '../secrets.js';

function slugify(name) {
  return name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 30) || 'connector';
}

function suggestedFolders(folders) {
  const home = os.homedir();
  const candidates = ['Documents', 'Desktop', 'Downloads'].map((d) => path.join(home, d));
  return candidates.filter((p) => !folders.includes(p) && fs.existsSync(p));
}

function isDirectory(folder) {
  try {
    return fs.statSync(folder).isDirectory();
  } catch {
    return false;
  }
}

/** Checks a custom connector's address and command (exactly one given); answers them trimmed. */
function customTarget(rawURL, rawCommand) {
  const url = rawURL.trim();
  const command = rawCommand.trim();
  if ((url === '') === (command === '')) throw invalid('Give either a server address or a command.');
  if (url) {
    let parsed;
    try {
      parsed = new URL(url);
    } catch {
      throw invalid("That server address isn't a valid URL.");
    }
    if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') throw invalid('The server address must start with http:// or https://.');
  }
  if (rawCommand.includes('\0') || /[\r\n]/.test(rawCommand)) throw invalid('The command must be a single line.');
  return { url, command };
}

function findConnector({ state }, p) {
  const cid = text(p, 'id', { max: 200 });
  const found = state().connectors.find((c) => c.id === cid);
  if (!found) throw new RpcError('not_found', 'No connector with that id.');
  return found;
}

// A connector that signs in through a work account shows that account's state.
function signInView({ state }, c) {
  if (c.signIn) {
    const account = state().accounts[c.signIn];
    return { signIn: c.signIn, signedIn: Boolean(account?.signedIn), ...(account?.error ? { error: account.error } : {}) };
  }
  const signedIn = c.auth === 'oauth' || c.custom ? Boolean(c.signedIn) : Boolean(c.enabled);
  return { signedIn, ...(c.error ? { error: c.error } : {}) };
}

/** A connector as the client sees it: no token or client secret, only whether they exist. */
function viewConnector(ctx, c) {
  const out = {
    id: c.id, name: c.name, blurb: c.blurb, category: c.category,
    enabled: Boolean(c.enabled), configured: Boolean(c.configured), builtIn: Boolean(c.builtIn), custom: Boolean(c.custom),
    signedIn: false, hasClient: Boolean(c.hasClient), hasToken: ctx.sealer.open(c.token) !== null,
  };
  if (c.kind) out.kind = c.kind;
  if (c.url !== undefined) out.url = c.url;
  if (c.command !== undefined) out.command = c.command;
  if (c.auth) out.auth = c.auth;
  Object.assign(out, signInView(ctx, c));
  if (c.id === 'files') {
    out.folders = [...(c.folders ?? [])];
    out.suggestedFolders = suggestedFolders(out.folders);
  }
  return out;
}

function removeCustom(ctx, p) {
  const c = findConnector(ctx, p);
  if (!c.custom) throw invalid(`${c.name} is built in and can't be removed.`);
  ctx.state().connectors = ctx.state().connectors.filter((x) => x !== c);
  ctx.changed();
  return {};
}

function addFolder(c, raw) {
  if (raw.includes('\0') || !path.isAbsolute(raw)) throw invalid('Give the folder as a full path.');
  const folder = path.resolve(raw);
  if (!isDirectory(folder)) throw invalid("That folder doesn't exist on the host's computer.");
  if (!c.folders.includes(folder)) c.folders.push(folder);
}

function removeFolder(c, folder) {
  const before = c.folders.length;
  c.folders = c.folders.filter((f) => f !== folder && f !== path.resolve(folder));
  if (c.folders.length === before) throw new RpcError('not_found', 'That folder is not shared.');
}

function changeFolders(ctx, p) {
  const c = findConnector(ctx, p);
  if (c.id !== 'files') throw invalid('Only the Files connector has folders.');
  c.folders ??= [];
  if (p.addFolder !== undefined) {
    addFolder(c, text(p, 'addFolder', { nonEmpty: true, max: 4096 }).trim());
    // Sharing a folder is asking Lark to read it: Files comes on with its first folder.
    c.enabled = true;
  }
  else removeFolder(c, text(p, 'removeFolder', { nonEmpty: true, max: 4096 }));
  ctx.changed();
  return { connector: viewConnector(ctx, c) };
}

function existingCustom(ctx, p) {
  const c = findConnector(ctx, p);
  if (!c.custom) throw invalid(`${c.name} is built in; its address can't be changed.`);
  return c;
}

function addCustom({ state }, p) {
  const name = text(p, 'name', { nonEmpty: true, max: 80 }).trim();
  const c = { id: `custom-${slugify(name)}-${crypto.randomBytes(3).toString('hex')}`, name, blurb: 'Added by you.', category: 'Added by you', builtIn: false, custom: true, configured: true, signedIn: false };
  state().connectors.push(c);
  return c;
}

/** Adds a custom connector, or changes one given by id. */
function saveCustom(ctx, p) {
  const rawURL = text(p, 'url', { optional: true, max: 2000 }) ?? '';
  const rawCommand = text(p, 'command', { optional: true, max: 2000 }) ?? '';
  const token = text(p, 'token', { optional: true, max: 8000 });
  const enabled = bool(p, 'enabled', { optional: true }) ?? true;
  const { url, command } = customTarget(rawURL, rawCommand);
  const c = p.id !== undefined ? existingCustom(ctx, p) : addCustom(ctx, p);
  c.kind = url ? 'remote' : 'local';
  c.url = url;
  // A local command is kept as text for the person's own host; this host never runs it.
  c.command = command;
  if (token !== undefined && token !== '') {
    c.token = ctx.sealer.seal(token);
    c.signedIn = true;
  }
  c.enabled = enabled;
  c.error = null;
  ctx.changed();
  return { connector: viewConnector(ctx, c) };
}

function setEnabled(ctx, p) {
  const c = findConnector(ctx, p);
  c.enabled = bool(p, 'enabled');
  ctx.changed();
  return { connector: viewConnector(ctx, c) };
}

// Signing in to a connector that rides on a work account signs in that account.
function accountSignIn({ state, changed, signIns }, c) {
  const account = state().accounts[c.signIn];
  c.enabled = true;
  changed();
  if (account.signedIn) return { connected: true };
  account.signingIn = true;
  account.error = null;
  return { url: signIns.start('account', c.signIn) };
}

function oauthSignIn({ changed, sealer, signIns }, c, clientId, clientSecret) {
  if (clientId !== undefined && clientId.trim()) {
    c.client = { clientId: clientId.trim(), clientSecret: clientSecret?.trim() ? sealer.seal(clientSecret.trim()) : null };
    c.configured = true;
    changed();
  }
  if (!c.client?.clientId) throw new RpcError('needs_client', `${c.name} needs your organisation’s app client id before you can sign in.`);
  c.error = null;
  return { url: signIns.start('connector', c.id) };
}

function signIn(ctx, p) {
  const c = findConnector(ctx, p);
  const clientId = text(p, 'clientId', { optional: true, max: 500 });
  const clientSecret = text(p, 'clientSecret', { optional: true, max: 2000 });
  if (c.signIn) return accountSignIn(ctx, c);
  if (c.auth === 'oauth') return oauthSignIn(ctx, c, clientId, clientSecret);
  if (c.custom && c.kind === 'remote' && ctx.sealer.open(c.token) === null) {
    c.error = null;
    return { url: ctx.signIns.start('connector', c.id) };
  }
  c.enabled = true;
  ctx.changed();
  return { connected: true };
}

function signOut(ctx, p) {
  const c = findConnector(ctx, p);
  if (c.signIn) signOutAccount(ctx, c.signIn);
  c.signedIn = false;
  delete c.token;
  ctx.changed();
  return {};
}

/** What opening a connector's sign-in link does: connects it with a fresh token, or notes the cancel. */
function finishSignIn({ state, changed, sealer }, session, cancelled) {
  const c = state().connectors.find((x) => x.id === session.key);
  if (!c) return expiredPage('That connector was removed.');
  if (cancelled) {
    c.error = 'The sign-in was cancelled.';
    changed();
    return page(200, 'Sign-in cancelled', `You did not sign in to ${c.name}. You can close this window.`);
  }
  Object.assign(c, { signedIn: true, enabled: true, error: null, token: sealer.seal(randomToken(24)) });
  changed();
  return page(200, `Connected to ${c.name}`, 'You can close this window and go back to Lark.');
}

/** Registers the connector.* methods and completes connector sign-in links. */
export function registerConnectors(define, ctx) {
  define('connector.list', () => ({ connectors: ctx.state().connectors.map((c) => viewConnector(ctx, c)) }));
  define('connector.update', (p) => {
    if (p.remove === true) return removeCustom(ctx, p);
    if (p.addFolder !== undefined || p.removeFolder !== undefined) return changeFolders(ctx, p);
    if (p.url !== undefined || p.command !== undefined) return saveCustom(ctx, p);
    return setEnabled(ctx, p);
  });
  define('connector.signIn', (p) => signIn(ctx, p));
  define('connector.signOut', (p) => signOut(ctx, p));
  ctx.signIns.handle('connector', (session, cancelled) => finishSignIn(ctx, session, cancelled));
}
