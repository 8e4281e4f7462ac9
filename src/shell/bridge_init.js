// Injected at document start into the app's own document only: the document's
// way into the shell. Requests go to the "lark" script message handler, which
// answers {ok: true, value} or {ok: false, error}; the shell
// delivers events by calling __LARK__.emit.
(() => {
  if (window.__LARK__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lark;
  if (!channel) return;
  const listeners = new Map();
  const invoke = (name, args) =>
    channel.postMessage({ name: String(name), args: args === undefined ? {} : args })
      .then((reply) => {
        if (reply.ok) return reply.value;
        throw reply.error;
      }, (error) => {
        throw String(error && error.message !== undefined ? error.message : error);
      });
  const listen = (event, handler) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      try { entry(payload); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, '__LARK__', {
    value: Object.freeze({ invoke, listen, emit }),
    configurable: false,
    writable: false,
    enumerable: false,
  });
})();
