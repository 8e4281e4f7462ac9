// The question a pairing link from outside the app asks before anything is
// saved, and the one a link for an already saved host asks before replacing
// it. Drawn in the overlay as a small sheet, so the sheet's focus handling
// (focus in on opening, Tab kept inside, focus back on closing) serves it too.

import type { PairingQuestion } from '../state/pairing';
import { escapeHtml } from './helpers';

// Names come from the link, so each sits in its own bidi isolate: text in a
// right-to-left script, or a stray direction mark, cannot reorder the address
// printed after it.
const quoted = (name: string) => `“<bdi>${escapeHtml(name)}</bdi>”`;

/** The title, body and agreeing button's label for one question, as markup. */
export function pairQuestionText(question: PairingQuestion): { title: string; body: string; agree: string } {
  const name = quoted(question.name);
  const origin = `<bdi class="pair-confirm-origin">${escapeHtml(question.origin)}</bdi>`;
  if (question.replaces !== null) {
    const saved = quoted(question.replaces);
    return {
      title: `Replace ${saved}?`,
      body: `A link asks Lark to pair again with ${name} at ${origin}. This replaces the saved host ${saved} and its credential.`,
      agree: 'Replace',
    };
  }
  return {
    title: `Pair with ${name}?`,
    body: `A link asks Lark to pair with the host ${name} at ${origin}. Pair only if you just made this link yourself.`,
    agree: 'Pair',
  };
}

/**
 * The scrim and the question. "Cancel" comes first, so it is where the focus
 * lands: Enter pressed out of habit says no.
 */
export function renderPairConfirm(question: PairingQuestion): string {
  const { title, body, agree } = pairQuestionText(question);
  return (
    '<div class="scrim" data-action="cancel-pair-link"></div>' +
    '<div class="sheet pair-confirm" role="alertdialog" aria-modal="true" aria-labelledby="pair-confirm-title" aria-describedby="pair-confirm-body">' +
    `<h2 id="pair-confirm-title">${title}</h2>` +
    `<p id="pair-confirm-body">${body}</p>` +
    '<div class="pair-confirm-actions">' +
    '<button type="button" class="btn ghost" data-action="cancel-pair-link">Cancel</button>' +
    `<button type="button" class="btn primary" data-action="confirm-pair-link">${agree}</button>` +
    '</div></div>'
  );
}
