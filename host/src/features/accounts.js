// Work accounts (Microsoft, Google, Slack): the organisation's app settings, sign-in
// through a sign-in link, and sign-out. The signed-in identity is a scripted one.
import { invalid, text, bool, oneOf } from '../params.js';
import { ACCOUNT_NAMES } from '../seed.js';
import { page } from './signin.js';

// Which app settings each provider takes, and whether the value is a secret to seal.
const ACCOUNT_FIELDS = {
  microsoft: { clientId: false, tenant: false },
  google: { clientId: false, clientSecret: true },
  slack: { clientId: false },
};

const SIGNED_IN_DOMAIN = { microsoft: 'contoso.example', google: 'example.com', slack: 'example.slack' };

/** Signs the provider's account out and forgets who it was. */
export function signOutAccount({ state, changed }, key) {
  const a = state().accounts[key];
  Object.assign(a, { signedIn: false, signingIn: false, account: null, personal: false, error: null });
  changed();
}

function viewAccount(a, key) {
  const out = {
    provider: key, name: ACCOUNT_NAMES[key], configured: Boolean(a.configured),
    signedIn: Boolean(a.signedIn), signingIn: Boolean(a.signingIn), personal: Boolean(a.personal),
  };
  if (a.error) out.error = a.error;
  if (a.account) out.account = { ...a.account };
  if (key === 'microsoft') out.tenant = a.app?.tenant || 'organizations';
  return out;
}

function appSettings(p, key, sealer) {
  const app = {};
  for (const [field, secret] of Object.entries(ACCOUNT_FIELDS[key])) {
    const value = (text(p, field, { optional: true, max: 2000 }) ?? '').trim();
    if (value.includes('\0')) throw invalid(`"${field}" contains a NUL character.`);
    app[field] = secret ? (value ? sealer.seal(value) : null) : value;
  }
  if (key === 'microsoft' && app.tenant && !/^[A-Za-z0-9.-]{1,100}$/.test(app.tenant)) throw invalid('The tenant is a domain or a directory id.');
  return app;
}

/** What opening an account's sign-in link does: signs in a scripted identity, or notes the cancel. */
function finishSignIn({ state, changed }, session, cancelled) {
  const a = state().accounts[session.key];
  a.signingIn = false;
  const name = ACCOUNT_NAMES[session.key];
  if (cancelled) {
    a.error = 'The sign-in was cancelled.';
    changed();
    return page(200, 'Sign-in cancelled', `You did not sign in to ${name}. You can close this window.`);
  }
  const domain = session.key === 'microsoft' && session.personal ? 'outlook.example' : SIGNED_IN_DOMAIN[session.key];
  Object.assign(a, { signedIn: true, personal: session.personal, error: null, account: { email: `you@${domain}`, name: 'You' } });
  changed();
  return page(200, `Signed in to ${name}`, 'You can close this window and go back to Lark.');
}

/** Registers the account.* methods and completes account sign-in links. */
export function registerAccounts(define, ctx) {
  const { state, changed, sealer, signIns } = ctx;
  const provider = (p) => oneOf(p, 'provider', Object.keys(ACCOUNT_NAMES));

  define('account.list', () => ({ accounts: Object.keys(ACCOUNT_NAMES).map((key) => viewAccount(state().accounts[key], key)) }));

  define('account.configure', (p) => {
    const key = provider(p);
    const a = state().accounts[key];
    a.app = appSettings(p, key, sealer);
    a.configured = true;
    changed();
    return {};
  });

  define('account.signIn', (p) => {
    const key = provider(p);
    const personal = bool(p, 'personal', { optional: true }) ?? false;
    if (personal && key !== 'microsoft') throw invalid('Personal accounts are only for Microsoft.');
    const a = state().accounts[key];
    a.signingIn = true;
    a.error = null;
    changed();
    return { url: signIns.start('account', key, personal) };
  });

  define('account.signOut', (p) => {
    signOutAccount(ctx, provider(p));
    return {};
  });

  signIns.handle('account', (session, cancelled) => finishSignIn(ctx, session, cancelled));

  return {
    start() {
      // A sign-in in flight when the host stopped cannot finish now.
      for (const a of Object.values(state().accounts)) a.signingIn = false;
    },
  };
}
