// The first screens a person meets: the welcome card with local setup and the
// pairing form, the status line under that form, the getting-started list on
// Home and the card that asks for an AI engine. Pure templates from state to
// markup; the frame decides where and when they are written.

import type { EngineEntry } from '../host/types';
import { engineLabel } from '../state/engines';
import { isPortTakenMessage } from '../state/pairing';
import { system } from '../state/system';
import type { AppState } from '../state/state';
import { escapeHtml, microLabel } from './helpers';
import { icon } from './icons';
import { poseImage } from './mascot';

/** Where the welcome card is drawn: inside the desktop shell or a plain browser, and on which platform. */
export interface WelcomeSetting {
  desktop: boolean;
  platform: string;
}

/** Where the document runs now, as the wiring installed it. */
const here = (): WelcomeSetting => ({ desktop: system.desktop, platform: system.label });

function setupArea(setup: AppState['setup'], where: WelcomeSetting): string {
  if (setup.busy) {
    return (
      '<div class="setup-progress" role="status">' +
      '<span class="spinner" aria-hidden="true"></span>' +
      `<span>${escapeHtml(setup.message || 'Setting up…')}</span>` +
      '</div>'
    );
  }
  // Outside the shell nothing can be started here; the pairing form is the way in.
  if (!where.desktop) return '';
  const banner = setup.error ? `<div class="banner red setup-error" role="alert">${escapeHtml(setup.error)}</div>` : '';
  const label = setup.error ? 'Try again' : `Set up Lark on this ${where.platform.toLowerCase()}`;
  // The port's holder is not Lark's to end: the one step offered is moving Lark's own host.
  if (isPortTakenMessage(setup.error)) {
    return (
      banner +
      '<div class="setup-actions">' +
      `<button type="button" class="btn primary big setup-button" data-action="move-local-host">${icon('bolt')}<span>Move Lark’s host to a free port</span></button>` +
      `<button type="button" class="btn big" data-action="setup-local"><span>${escapeHtml(label)}</span></button>` +
      '</div>'
    );
  }
  return (
    banner +
    `<button type="button" class="btn primary big setup-button" data-action="setup-local">${icon('bolt')}<span>${escapeHtml(label)}</span></button>`
  );
}

/** The welcome card: local setup and, behind a disclosure, the pairing form. */
export function renderWelcome(hostsExist: boolean, setup: AppState['setup'], where: WelcomeSetting = here()): string {
  const open = !where.desktop || setup.error !== null || hostsExist;
  const cancel = hostsExist ? '<button type="button" class="btn" data-action="cancel-pair">Cancel</button>' : '';
  return (
    '<section class="welcome-card" aria-labelledby="welcome-title">' +
    poseImage('hero', 'l', 'Lark, a friendly robot assistant, waving') +
    microLabel('WELCOME') +
    '<h1 id="welcome-title" class="welcome-title">Meet Lark.</h1>' +
    '<p class="welcome-lead">Your assistant for documents, meetings, tasks and teams. Lark runs on this computer, so your work stays with you.</p>' +
    `<div class="welcome-setup">${setupArea(setup, where)}</div>` +
    `<details class="advanced"${open ? ' open' : ''}>` +
    `<summary>${microLabel('CONNECT TO ANOTHER HOST (ADVANCED)')}</summary>` +
    '<p class="fine-print">Already have Lark running on another computer? Create a pairing link there and paste it here. ' +
    `On a ${escapeHtml(where.platform)} host run <code>lark-host-ctl pair</code>.</p>` +
    '<form id="pair-form" class="pair-form" autocomplete="off">' +
    '<input id="pair-input" type="text" spellcheck="false" autocomplete="off" autocapitalize="off" ' +
    'placeholder="lark://pair?payload=…" aria-label="Pairing link">' +
    `<button type="submit" class="btn primary">${icon('plug')}<span>Pair</span></button>` +
    cancel +
    '</form>' +
    '<div id="pair-status" class="pair-status" aria-live="polite"></div>' +
    '</details>' +
    '</section>'
  );
}

/** The line under the pairing form; written on every render, outside the region cache. */
export function renderPairStatus(state: AppState): string {
  if (state.pairing.busy) return microLabel('PAIRING…', 'amber-text');
  if (state.pairing.error) return `<span class="error-text">${escapeHtml(state.pairing.error)}</span>`;
  return '';
}

interface Step {
  key: string;
  title: string;
  done: boolean;
  line: string;
  button: string;
}

function gettingStartedSteps(state: AppState): Step[] {
  const active = state.lark.engines?.active ?? null;
  const workplaceOn = (state.lark.connectors ?? []).some((connector) => connector.enabled);
  const skillTried = state.threads.some((thread) => (thread.title ?? '').trim() !== '' && thread.state !== 'idle');
  return [
    {
      key: 'engine',
      title: 'Connect an AI engine',
      done: Boolean(active),
      line: active ? `Lark is using ${engineLabel(active)}.` : 'Claude Code or Codex, with your own account.',
      button: '<button type="button" class="btn small primary" data-action="settings-tab" data-id="ai">Connect</button>',
    },
    {
      key: 'workplace',
      title: 'Turn on the sample workplace',
      done: workplaceOn,
      line: workplaceOn
        ? 'Connected. Lark can read your calendar, inbox and tasks.'
        : 'A safe practice calendar and inbox, so you can try everything.',
      button: '<button type="button" class="btn small" data-action="settings-tab" data-id="connectors">Turn on</button>',
    },
    {
      key: 'skill',
      title: 'Try a skill',
      done: skillTried,
      line: 'Pick one of the suggestions above, like “Prepare for my next meeting”.',
      button: '',
    },
  ];
}

/** The getting-started list on Home, or nothing once dismissed or without house features. */
export function renderGettingStarted(state: AppState): string {
  if (state.gettingStartedDone || !state.lark.supported) return '';
  const steps = gettingStartedSteps(state);
  const items = steps
    .map(
      (step) =>
        `<li class="gs-item${step.done ? ' done' : ''}" data-step="${step.key}">` +
        `<span class="gs-check${step.done ? ' on' : ''}" aria-hidden="true">${step.done ? icon('check') : ''}</span>` +
        `<span class="gs-text"><b>${step.title}</b><small>${escapeHtml(step.line)}</small></span>` +
        (step.done ? '' : step.button) +
        '</li>',
    )
    .join('');
  const allDone = steps.every((step) => step.done);
  return (
    '<section class="getting-started" aria-label="Get started">' +
    microLabel('GET STARTED') +
    `<ol class="gs-list">${items}</ol>` +
    `<button type="button" class="btn small ghost gs-dismiss" data-action="dismiss-getting-started">${allDone ? 'Done' : 'Hide this'}</button>` +
    '</section>'
  );
}

const SETUP_ENDED = new Set(['done', 'failed']);

function engineUnderWay(engines: EngineEntry[]): EngineEntry | undefined {
  return engines.find((engine) => engine.setup?.step && !SETUP_ENDED.has(engine.setup.step));
}

function setupHeading(engine: EngineEntry): string {
  const name = escapeHtml(engine.name);
  switch (engine.setup?.step) {
    case 'installing':
      return `Installing ${name}… this takes a minute or two.`;
    case 'signing_in':
      return `Finish signing in to ${name} in your browser. Lark carries on by itself when you're done.`;
    default:
      return `Checking ${name}…`;
  }
}

/** The card asking for an AI engine while none is active, following a setup under way. */
export function renderEngineSetupCard(state: AppState): string {
  const status = state.lark.engines;
  if (!status || status.active) return '';
  const engines = status.engines ?? [];
  const running = engineUnderWay(engines);
  if (running) {
    return (
      '<section class="setup-card" aria-live="polite">' +
      microLabel('CONNECTING') +
      `<h3>${setupHeading(running)}</h3>` +
      `<div class="setup-actions"><button type="button" class="btn small" data-action="cancel-ai" data-id="${escapeHtml(running.id)}">Cancel</button></div>` +
      '</section>'
    );
  }
  const failed = engines.find((engine) => engine.setup?.step === 'failed' && engine.setup.error);
  return (
    '<section class="setup-card">' +
    microLabel('CONNECT AN AI ENGINE') +
    '<h3>Lark needs Claude or Codex to think with</h3>' +
    '<p>Use the account you already have. Lark sets it up and opens the official sign-in in your browser. Your password never goes through Lark.</p>' +
    (failed ? `<p class="amber-text setup-failure">${escapeHtml(failed.setup?.error)}</p>` : '') +
    '<div class="setup-actions">' +
    '<button type="button" class="btn primary" data-action="connect-ai" data-id="claude">Connect Claude</button>' +
    '<button type="button" class="btn primary" data-action="connect-ai" data-id="codex">Connect Codex</button>' +
    '<button type="button" class="btn" data-action="check-engines">Check again</button>' +
    '</div>' +
    '</section>'
  );
}
