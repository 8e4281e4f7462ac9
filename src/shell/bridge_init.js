// Injected at document start into the app's own document only: the document's
// way into the shell. Requests go to the "lark" script message handler, which
// replies with the value or fails with the message. The shell delivers events in
// batches, [[event, payload], ...] in the order they happened, through
// __LARK__.dispatch; __LARK__.emit hands over a single one.
(() => {
  if (window.__LARK__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lark;
  if (!channel) return;
  const listeners = new Map();
  const refuse = (error) => {
    throw String(error && error.message !== undefined ? error.message : error);
  };
  const invoke = (name, args) => {
    let sent;
    try {
      sent = channel.postMessage({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      // Arguments the page cannot copy (a function, a symbol) fail like any
      // other request: a rejected promise with the message as text.
      return Promise.reject(String(error && error.message !== undefined ? error.message : error));
    }
    return sent.catch(refuse);
  };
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
