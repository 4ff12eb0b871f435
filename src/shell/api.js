// The shell's API script: injected at document start into the main view only, before any
// script of the page. It defines the frozen global `window.shell`:
//   shell.invoke(cmd, args)      -> Promise of the JSON answer; rejects with the failure text (a string)
//   shell.listen(event, handler) -> Promise of the un-listen function; handler receives {event, id, payload}
//   shell.currentWindow          -> minimize, toggleMaximize, close, isMaximized, startDragging,
//                                   onResized(cb), onFocusChanged(cb)
// The page's title bar calls startDragging on a left press and toggleMaximize on a double
// click itself; the shell gives no meaning to any attribute.
(() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quorvane;
  if (!channel || Object.prototype.hasOwnProperty.call(window, "shell")) return;

  // Taken now, before the page runs, so that nothing the page does later changes them.
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const stringify = JSON.stringify;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const P = Promise;
  const logError = console.error.bind(console);
  const microtask = window.queueMicrotask.bind(window);

  const failureText = (e) => (typeof e === "string" ? e : e && e.message ? String(e.message) : String(e));

  function invoke(cmd, args) {
    return new P((resolve, reject) => {
      let text;
      try {
        text = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject(failureText(e));
        return;
      }
      post(text).then(
        (answer) => {
          let r;
          try {
            r = parse(answer);
          } catch (e) {
            reject("The shell sent an answer that is not JSON.");
            return;
          }
          if (r && Object.prototype.hasOwnProperty.call(r, "ok")) resolve(r.ok);
          else reject(r && typeof r.err === "string" ? r.err : "The shell sent no answer.");
        },
        (e) => reject(failureText(e)),
      );
    });
  }

  // event name -> Map(listener id -> handler)
  const listeners = new Map();
  let nextId = 1;

  function unlisten(event, id) {
    const map = listeners.get(event);
    if (map) {
      map.delete(id);
      if (map.size === 0) listeners.delete(event);
    }
    return invoke("plugin:event|unlisten", { event, eventId: id }).then(
      () => undefined,
      () => undefined,
    );
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return P.reject("listen needs a handler function.");
    const name = String(event);
    const id = nextId++;
    // Registered here first, so that an event sent right after the shell has noted the
    // listener is not missed.
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return invoke("plugin:event|listen", { event: name, handler: id }).then(
      () => () => unlisten(name, id),
      (e) => {
        const map = listeners.get(name);
        if (map) map.delete(id);
        throw e;
      },
    );
  }

  // One event: its name and its payload as JSON text.
  function dispatch(event, payloadJson) {
    const map = listeners.get(event);
    if (!map) return;
    let payload;
    try {
      payload = parse(payloadJson);
    } catch (e) {
      return;
    }
    for (const [id, handler] of Array.from(map)) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        logError(e);
      }
    }
  }
  // Called by the native side with a batch of events as one JSON text:
  // [name, payload JSON text, name, payload JSON text, ...], in the order they were sent.
  // The promise settles once the last one has been dispatched: the native side sends the next
  // batch, and answers that were sent after these events, only then.
  function deliver(batchJson) {
    let items;
    try {
      items = parse(batchJson);
    } catch (e) {
      return P.resolve();
    }
    if (!isArray(items)) return P.resolve();
    // One event at a time, each after the microtasks the one before it queued (the page's
    // mutation observers and promise reactions among them), as when events came one by one.
    return new P((done) => {
      let i = 0;
      const next = () => {
        if (i + 1 >= items.length) return done();
        const name = String(items[i]);
        const payload = String(items[i + 1]);
        i += 2;
        dispatch(name, payload);
        microtask(next);
      };
      next();
    });
  }
  define(window, "__quorvaneShellDeliver", { value: deliver, writable: false, configurable: false, enumerable: false });

  const label = "main";
  const windowCall = (cmd) => () => invoke("plugin:window|" + cmd, { label });
  const currentWindow = freeze({
    label,
    minimize: windowCall("minimize"),
    toggleMaximize: windowCall("toggle_maximize"),
    close: windowCall("close"),
    isMaximized: windowCall("is_maximized"),
    startDragging: windowCall("start_dragging"),
    onResized: (cb) => listen("shell://resize", cb),
    onFocusChanged: (cb) => listen("shell://focus", cb),
  });

  define(window, "shell", {
    value: freeze({ invoke, listen, currentWindow }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
