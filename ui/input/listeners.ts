// The five document-wide listeners. No element has a handler of its own: each
// event is read from the target's attributes and routed to `dispatchAction`
// or to an operation.

import { hooks } from '../state/hooks';
import { pairingQuestion } from '../state/pairing';
import { chooseFontScale, clampFontScale, showView } from '../state/preferences';
import { closeEditor, closePalette, editApproval, editDraft } from '../state/navigation';
import { clearDeleteConfirmation, submitComposer } from '../state/session';
import { scheduleRender, state } from '../state/state';
import { stepSkillPrompt } from '../state/workflows';
import { leaveApprovalCard } from '../views/chat';
import { holdDrift } from '../views/drift';
import { frameMemory, keepSheetAsDrawn } from '../views/frame';
import { paletteEntries, paletteMemory, refreshPaletteList } from '../views/palette';
import { parts } from '../views/parts';
import { sheetFocus } from '../views/settings';
import { changeHandlers, dispatchAction, formHandlers } from './dispatch';
import { emptyUsedFields, readForm } from './forms';

function run(result: unknown): void {
  if (result instanceof Promise) result.catch((error: unknown) => console.error(error));
}

export function onClick(event: MouseEvent): void {
  const target = event.target instanceof Element ? event.target : null;
  const el = target?.closest<HTMLElement>('[data-action]');
  if (!el || el.tagName === 'FORM') return;
  const action = el.dataset.action ?? '';
  // A checkbox shows the state, not the click: the operation decides from the
  // state, and the render that follows ticks the box when the change took.
  if (el instanceof HTMLInputElement && el.type === 'checkbox') event.preventDefault();
  if (state.confirmDelete !== null && action !== 'delete-thread' && action !== 'delete-message') {
    clearDeleteConfirmation();
  }
  // An action from inside a form sees what the form holds now (a workflow's
  // steps as typed, before one is added or removed).
  const form = el.closest('form');
  const fields = form ? readForm(form) : null;
  if (action === 'remove-step') {
    dispatchAction(action, '', el.dataset.index ?? '', fields);
  } else if (action === 'palette-run') {
    dispatchAction(el.dataset.run ?? '', '', el.dataset.arg ?? '');
    closePalette();
  } else {
    dispatchAction(action, el.dataset.id ?? '', el.dataset.arg ?? '', fields);
  }
}

export function onSubmit(event: SubmitEvent): void {
  const form = event.target instanceof HTMLFormElement ? event.target : null;
  if (!form) return;
  if (form.id === 'pair-form') {
    event.preventDefault();
    const input = form.querySelector<HTMLInputElement>('#pair-input');
    const link = input?.value ?? '';
    if (link.trim() === '') return;
    run(
      hooks.pairPastedLink(link).then((paired) => {
        // A link for a saved host only asked; the screen stays until that pairing is done.
        if (paired) frameMemory.addHostMode = false;
        scheduleRender();
      }),
    );
    return;
  }
  const place = form.dataset.composer;
  if (place !== undefined) {
    event.preventDefault();
    run(submitComposer(place === 'chat' ? 'chat' : 'home'));
    return;
  }
  const handler = formHandlers[form.id];
  if (handler) {
    event.preventDefault();
    run(Promise.resolve(handler(readForm(form))).then((answer) => emptyUsedFields(form, answer)));
  }
}

export function onChange(event: Event): void {
  const select = event.target instanceof HTMLSelectElement ? event.target : null;
  if (!select) return;
  // A workflow step's skill puts its prompt into the step's text, to be edited there.
  if (select.name === 'step-skill') {
    const prompt = stepSkillPrompt(select.value);
    const text = select.closest('.step')?.querySelector<HTMLTextAreaElement>('textarea[name="step-prompt"]');
    if (prompt !== null && text) text.value = prompt;
    return;
  }
  const trust = select.dataset.trust;
  const handler = trust !== undefined ? changeHandlers['data-trust'] : changeHandlers[select.name];
  if (handler) run(handler(select.value, trust ?? ''));
}

export function onInput(event: Event): void {
  const el = event.target instanceof HTMLElement ? event.target : null;
  if (!el) return;
  holdDrift();
  switch (el.id) {
    case 'composer-input': {
      const area = el as HTMLTextAreaElement;
      editDraft(area.value);
      parts.autoGrow(area);
      parts.swapMoodImages(document, state.draft);
      parts.refreshSlashMenu(true);
      return;
    }
    case 'approval-edit':
      editApproval((el as HTMLTextAreaElement).value);
      return;
    case 'palette-input':
      paletteMemory.query = (el as HTMLInputElement).value;
      paletteMemory.highlight = 0;
      refreshPaletteList(state);
      return;
    case 'font-scale': {
      const scale = clampFontScale(Number((el as HTMLInputElement).value));
      chooseFontScale(scale, true);
      document.documentElement.style.fontSize = `${16 * scale}px`;
      const output = el.parentElement?.querySelector('output') ?? document.querySelector('output[for="font-scale"]');
      if (output) output.textContent = `${Math.round(scale * 100)}%`;
      keepSheetAsDrawn();
      return;
    }
  }
}

function inComposer(event: KeyboardEvent): HTMLTextAreaElement | null {
  const el = event.target instanceof HTMLElement ? event.target : null;
  return el && el.id === 'composer-input' ? (el as HTMLTextAreaElement) : null;
}

/** True while an input method is composing text: Enter then belongs to it. */
function composing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

export function onKeyDown(event: KeyboardEvent): void {
  const key = event.key;
  const ctrl = event.ctrlKey && !event.altKey && !event.metaKey;
  const handled = () => event.preventDefault();

  // The pairing question is modal: Escape answers no, Tab stays inside it, and
  // no shortcut acts on the page behind it. Enter and Space still press the
  // focused button.
  if (pairingQuestion.pending) {
    if (key === 'Escape') {
      handled();
      dispatchAction('cancel-pair-link');
    } else if (key === 'Tab') {
      sheetFocus.trapTab(event);
    }
    return;
  }

  if (ctrl && key.toLowerCase() === 'k') {
    handled();
    dispatchAction(state.paletteOpen ? 'close-overlay' : 'palette');
    return;
  }
  if (ctrl && key === '1') {
    handled();
    showView('home');
    return;
  }
  if (ctrl && key === '2') {
    handled();
    showView('chat');
    return;
  }
  if (ctrl && key === ',') {
    handled();
    dispatchAction('settings');
    return;
  }
  if (key === 'Tab' && state.settingsOpen && !state.paletteOpen && sheetFocus.trapTab(event)) {
    handled();
    return;
  }
  if (key === 'Escape' && state.settingsOpen && state.editor !== null) {
    handled();
    closeEditor();
    return;
  }
  if (key === 'Escape' && (state.paletteOpen || state.settingsOpen)) {
    handled();
    dispatchAction('close-overlay');
    return;
  }

  // Escape in the chat's approval card (its buttons, its edit box) goes back
  // to the composer; an edit in progress is kept.
  if (key === 'Escape' && !composing(event) && leaveApprovalCard(event.target)) {
    handled();
    return;
  }

  const composer = inComposer(event);
  if (composer && !composing(event) && parts.handleSlashKey(event)) {
    handled();
    return;
  }
  if (composer && key === 'Enter' && !event.shiftKey && !composing(event)) {
    handled();
    composer.form?.requestSubmit();
    return;
  }

  if (state.paletteOpen && (key === 'ArrowDown' || key === 'ArrowUp')) {
    handled();
    const count = paletteEntries(state, paletteMemory.query).length;
    const next = paletteMemory.highlight + (key === 'ArrowDown' ? 1 : -1);
    paletteMemory.highlight = Math.max(0, Math.min(count - 1, next));
    refreshPaletteList(state);
    return;
  }
  if (state.paletteOpen && key === 'Enter' && !composing(event)) {
    const entry = paletteEntries(state, paletteMemory.query)[paletteMemory.highlight];
    if (!entry) return;
    handled();
    closePalette();
    dispatchAction(entry.run, '', entry.arg ?? '');
  }
}

/** Registers the five listeners on the document, once. */
export function registerListeners(doc: Document = document): void {
  doc.addEventListener('click', onClick);
  doc.addEventListener('submit', onSubmit);
  doc.addEventListener('change', onChange);
  doc.addEventListener('input', onInput);
  doc.addEventListener('keydown', onKeyDown);
}
