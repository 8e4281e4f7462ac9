/* global __PORT__ -- replaced by the benchmark build with its report port */
// Startup probe, added to the benchmark's copy of the document only: reports
// the first frame after DOMContentLoaded to the benchmark on 127.0.0.1.
const report = () => {
  const url = `http://127.0.0.1:${__PORT__}/frame?at=${Math.round(performance.now())}`;
  fetch(url, { method: 'POST', mode: 'no-cors', cache: 'no-store' }).catch(() => {
    new Image().src = url;
  });
};
const afterFrame = () => requestAnimationFrame(() => setTimeout(report, 0));
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', afterFrame, { once: true });
} else {
  afterFrame();
}
