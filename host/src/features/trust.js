// Trust rules: for each kind of risky action, whether the agent asks first ("ask"), asks
// once a day ("daily") or never asks ("allow").
import { RpcError, text, oneOf } from '../params.js';
import { RISK_TRUST_KEY } from '../agent.js';

export const TRUST_LEVELS = ['ask', 'daily', 'allow'];

/** Registers trust.list and trust.set. */
export function registerTrust(define, { state, changed }) {
  define('trust.list', () => ({ actions: structuredClone(state().trust) }));

  define('trust.set', (p) => {
    const key = text(p, 'key', { max: 200 });
    const level = oneOf(p, 'level', TRUST_LEVELS);
    const action = state().trust.find((a) => a.key === key);
    if (!action) throw new RpcError('not_found', 'No trust rule with that key.');
    action.level = level;
    // Going back to "ask" also withdraws what was allowed for today.
    const risk = Object.entries(RISK_TRUST_KEY).find(([, k]) => k === key)?.[0];
    if (risk && level === 'ask') delete state().allowances[risk];
    changed();
    return {};
  });
}
