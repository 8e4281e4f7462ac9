// Assistant features, composed from one module per family under features/: connectors,
// work accounts and their sign-in pages, trust, skills, workflows with weekly schedules,
// labs, AI engines, and documents with diagnostics and the support report. Each method
// checks its parameters before it touches state.
import { SignIns } from './features/signin.js';
import { registerConnectors } from './features/connectors.js';
import { registerAccounts } from './features/accounts.js';
import { registerTrust } from './features/trust.js';
import { registerSkills } from './features/skills.js';
import { registerWorkflows } from './features/workflows.js';
import { registerLabs } from './features/labs.js';
import { registerEngines } from './features/engines.js';
import { registerReports } from './features/reports.js';

export { localSlot } from './features/workflows.js';
export { MORNING_BRIEF_ID } from './features/labs.js';

/**
 * Registers every feature method on the service. Answers `tick` (run the workflows due
 * now), `signInPage(token, query)` (the page a sign-in link opens), and `start`/`stop`
 * for the schedule and the engine setups.
 */
export function registerFeatures(service, { sealer, now = Date.now, scheduleMs = 20_000, engineStepMs = 1500, faults, baseURL, tokensToHide = () => [] }) {
  const define = (name, fn) => service.define(name, fn);
  // Every family gets the same context: the service, state and `changed`, the sealer,
  // the clock, the fault plan, its timings and the sign-in links.
  const signIns = new SignIns({ now, baseURL });
  const context = {
    service, sealer, now, faults, scheduleMs, engineStepMs, tokensToHide, signIns,
    state: () => service.store.state,
    changed: () => service.store.changed(),
  };
  registerConnectors(define, context);
  const accounts = registerAccounts(define, context);
  registerTrust(define, context);
  registerSkills(define, context);
  const workflows = registerWorkflows(define, context);
  registerLabs(define, context);
  const engines = registerEngines(define, context);
  registerReports(define, context);

  return {
    tick: workflows.tick,
    signInPage: (token, query) => signIns.page(token, query),
    start() {
      accounts.start();
      engines.start();
      workflows.start();
    },
    stop() {
      workflows.stop();
      engines.stop();
    },
  };
}
