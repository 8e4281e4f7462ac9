/* global __PORT__ -- replaced by the benchmark build with its report port */
// Startup probe, added to the benchmark's copy of the document only: reports
// the first frame after DOMContentLoaded to the benchmark on 127.0.0.1, with
// the page's own milestones (navigation start as wall-clock time, then the
// host page's response, DOMContentLoaded and the frame, in ms after navigation
// start). The benchmark times the launch by these marks, not by the report's
// arrival, so the way the report travels costs nothing in the figures.
const milestones = (frameAt) => {
  const nav = performance.getEntriesByType('navigation')[0];
  const round = (v) => (typeof v === 'number' && v > 0 ? v.toFixed(1) : '');
  return new URLSearchParams({
    origin: performance.timeOrigin.toFixed(1),
    html: round(nav?.responseEnd),
    dcl: round(nav?.domContentLoadedEventStart),
    frame: frameAt.toFixed(1),
  }).toString();
};
const report = (frameAt) => {
  const url = `http://127.0.0.1:${__PORT__}/frame?${milestones(frameAt)}`;
  // The shell's content policy keeps the page to its own origin: there the
  // report goes out through the shell's own request facility, as the
  // document's requests to a host do. The bare page and Chromium have no
  // such policy.
  const shell = window.__LARK__;
  if (shell) {
    shell.invoke('http:fetch', { url, method: 'POST' }).catch(() => {});
    return;
  }
  fetch(url, { method: 'POST', mode: 'no-cors', cache: 'no-store' }).catch(() => {
    new Image().src = url;
  });
};
const afterFrame = () =>
  requestAnimationFrame((at) => {
    setTimeout(() => report(at), 0);
  });
// A module script runs before DOMContentLoaded, and the page may paint between
// this script and the document's own: only a frame after DOMContentLoaded
// counts, so the document's first render is in it.
const loaded = performance.getEntriesByType('navigation')[0]?.domContentLoadedEventStart > 0;
if (loaded || document.readyState === 'complete') {
  afterFrame();
} else {
  document.addEventListener('DOMContentLoaded', afterFrame, { once: true });
}
