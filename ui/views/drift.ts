// The backdrop's mist drifts slowly across wide windows. Each of its steps
// repaints a band the width of the window, and where pages are painted in
// software that band takes the frame a key press or a streamed word needs.
// So the drift holds where it is while the person types or a reply streams
// in the open chat, and goes on from there after two quiet seconds.

/** How long typing and streaming must have stopped before the drift goes on. */
export const DRIFT_QUIET_MS = 2000;

const hold = {
  last: 0,
  timer: null as ReturnType<typeof setTimeout> | null,
};

/** Holds the drift now and until DRIFT_QUIET_MS after the last call. */
export function holdDrift(doc: Document = document): void {
  hold.last = Date.now();
  if (hold.timer !== null) return;
  const backdrop = doc.getElementById('backdrop');
  if (!backdrop) return;
  backdrop.classList.add('held');
  const release = (): void => {
    const left = hold.last + DRIFT_QUIET_MS - Date.now();
    if (left > 0) {
      hold.timer = setTimeout(release, left);
      return;
    }
    hold.timer = null;
    backdrop.classList.remove('held');
  };
  hold.timer = setTimeout(release, DRIFT_QUIET_MS);
}

/** Lets the drift go on at once (a new page, a test). */
export function releaseDrift(doc: Document = document): void {
  if (hold.timer !== null) clearTimeout(hold.timer);
  hold.timer = null;
  doc.getElementById('backdrop')?.classList.remove('held');
}
