// The page's only way to the native side: the bridge object that the desktop shell injects
// (window.shell), with invoke(cmd, args) for commands and listen(event, fn) for events. The
// calls go through `bridge`, so that a page test can stand in for the native answers of some
// commands (the account-bound ones need a real signed-in session) while the rest stay real.

export const bridge = {
  invoke: (cmd, args) => window.shell.invoke(cmd, args || {}),
  listen: (event, handler) => window.shell.listen(event, handler),
};

export function invoke(cmd, args) {
  return bridge.invoke(cmd, args);
}

export function listen(event, handler) {
  return bridge.listen(event, handler);
}

// Marks for the page benchmark and the shell's tests: the shell registers this channel only
// when started with --bench and prints each mark with the time.
export function benchMark(name) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bench = handlers && handlers.quorvaneBench;
  if (bench) bench.postMessage(name);
}
