// The one transient message. A newer toast replaces an older one at once; the
// older one's timer then finds another id and changes nothing.

import { scheduleRender, state, type ToastTone } from './state';

export const TOAST_MS = { info: 3500, error: 6000 } as const;

let toastCounter = 0;

export function showToast(text: string, tone: ToastTone = 'info'): void {
  toastCounter += 1;
  const id = toastCounter;
  state.toast = { id, text, tone };
  scheduleRender();
  setTimeout(
    () => {
      if (state.toast?.id !== id) return;
      state.toast = null;
      scheduleRender();
    },
    tone === 'error' ? TOAST_MS.error : TOAST_MS.info,
  );
}
