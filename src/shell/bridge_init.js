// The document's side of the shell bridge, in two forms.
//
// WebKitGTK: injected at document start into the top frame only, twice: into
// the shell's own script world, which alone holds the "lark" message handler,
// and into the document's world, where it makes __LARK__. A frame inside the
// page has neither, and its page scripts cannot enter the shell's world. The
// two copies meet through messages the window posts to itself: a request or a
// reply counts only when its source is this very window, so a frame posting to
// its parent reaches nothing. Requests go to the handler, which replies with
// the value or fails with the message.
//
// WebView2: run at the start of every document, frames included, in the
// page's own world; in a frame it returns at once. Requests go to the shell
// as JSON text through chrome.webview; the shell answers each with a JSON
// message carrying the request's id, and checks itself that the message came
// from the app's own document.
//
// In both, the shell delivers events in batches, [[event, payload], ...] in
// the order they happened, through __LARK__.dispatch; __LARK__.emit hands
// over a single one.
(() => {
  const TAG = 'lark-bridge';
  const text = (error) => String(error && error.message !== undefined ? error.message : error);
  const own = (event, kind) => {
    const m = event.data;
    if (event.source !== window || m === null || typeof m !== 'object' || m[TAG] !== kind) return null;
    // The other world's messages are no business of the page's own listeners.
    event.stopImmediatePropagation();
    return m;
  };

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.lark;
  if (channel) {
    // The shell's world: hand the document's requests to the shell.
    if (window.__larkRelay) return;
    window.__larkRelay = true;
    window.addEventListener('message', (event) => {
      const m = own(event, 'request');
      if (!m) return;
      const answer = (reply) => window.postMessage(Object.assign({ [TAG]: 'reply', id: m.id }, reply), '*');
      let sent;
      try {
        sent = channel.postMessage({ name: m.name, args: m.args });
      } catch (error) {
        answer({ ok: false, error: text(error) });
        return;
      }
      sent.then(
        (value) => answer({ ok: true, value }),
        (error) => answer({ ok: false, error: text(error) }),
      );
    });
    return;
  }

  // The document's world.
  const webview = window.chrome && window.chrome.webview;
  if (webview && window.top !== window) return;
  if (window.__LARK__) return;
  const pending = new Map();
  let next = 0;
  const settle = (m) => {
    const waiting = pending.get(m.id);
    if (!waiting) return;
    pending.delete(m.id);
    if (m.ok) waiting.resolve(m.value);
    else waiting.reject(m.error);
  };
  let send;
  if (webview) {
    // Only the shell posts to chrome.webview's listeners; what JSON cannot
    // carry faithfully fails here, as the structured clone fails on WebKitGTK.
    const refuse = (_key, value) => {
      if (typeof value === 'function' || typeof value === 'symbol') {
        throw new Error(`The object can not be cloned: a ${typeof value} is not data.`);
      }
      return value;
    };
    webview.addEventListener('message', (event) => {
      const m = event.data;
      if (m !== null && typeof m === 'object' && m[TAG] === 'reply') settle(m);
    });
    send = (message) => webview.postMessage(JSON.stringify(message, refuse));
  } else {
    window.addEventListener('message', (event) => {
      const m = own(event, 'reply');
      if (m) settle(m);
    });
    send = (message) => window.postMessage(message, '*');
  }
  const invoke = (name, args) =>
    new Promise((resolve, reject) => {
      next += 1;
      const id = next;
      try {
        send({ [TAG]: 'request', id, name: String(name), args: args === undefined ? {} : args });
      } catch (error) {
        // Arguments the page cannot copy (a function, a symbol) fail like any
        // other request: a rejected promise with the message as text.
        reject(text(error));
        return;
      }
      pending.set(id, { resolve, reject });
    });
  const listeners = new Map();
  const listen = (event, handler) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const call = (entry, payload) => {
    try { entry(payload); } catch (error) { console.error(error); }
  };
  // A listener added or removed by another listener counts from the next event on.
  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    if (set.size === 1) {
      for (const entry of set) { call(entry, payload); break; }
      return;
    }
    for (const entry of [...set]) call(entry, payload);
  };
  const dispatch = (batch) => {
    for (const [event, payload] of batch) emit(event, payload);
  };
  Object.defineProperty(window, '__LARK__', {
    value: Object.freeze({ invoke, listen, emit, dispatch }),
    configurable: false,
    writable: false,
    enumerable: false,
  });
})();
