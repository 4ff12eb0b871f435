// The bridge and the page's policy, on the real executable: window.shell.invoke answers and
// failure texts, the allow-list, events from the native side, text that must stay text,
// navigation away from the page, and what the content security policy lets through.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";

import { startLauncher, waitFor } from "./harness.mjs";

// A 1x1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

let launcher;
let plain; // http://127.0.0.1 server: records every request
let secure; // https://127.0.0.1 server with a throwaway certificate
const requests = [];
let certDir;

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

before(async () => {
  const handler = (req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "Content-Type": "image/png", "Access-Control-Allow-Origin": "*" });
    res.end(PNG);
  };
  plain = http.createServer(handler);
  plain.port = await listen(plain);

  certDir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-cert-"));
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
    "-keyout", path.join(certDir, "key.pem"), "-out", path.join(certDir, "cert.pem"),
  ], { stdio: "ignore" });
  secure = https.createServer(
    { key: fs.readFileSync(path.join(certDir, "key.pem")), cert: fs.readFileSync(path.join(certDir, "cert.pem")) },
    handler,
  );
  secure.port = await listen(secure);

  launcher = await startLauncher({ name: "bridge", acceptInsecureCerts: true });
});

after(async () => {
  if (launcher) await launcher.stop();
  plain?.close();
  secure?.close();
  if (certDir) fs.rmSync(certDir, { recursive: true, force: true });
});

test("the global API object is frozen and has the page's functions", async () => {
  const shape = await launcher.driver.executeScript(`
    const s = window.shell;
    let replaced = false;
    try { window.shell = {}; } catch (e) {}
    replaced = window.shell !== s;
    return {
      frozen: Object.isFrozen(s) && Object.isFrozen(s.currentWindow),
      replaced,
      invoke: typeof s.invoke, listen: typeof s.listen,
      window: Object.keys(s.currentWindow).sort(),
    };`);
  assert.equal(shape.frozen, true);
  assert.equal(shape.replaced, false);
  assert.equal(shape.invoke, "function");
  assert.equal(shape.listen, "function");
  assert.deepEqual(shape.window, [
    "close", "isMaximized", "label", "minimize", "onFocusChanged", "onResized", "startDragging", "toggleMaximize",
  ]);
});

test("program commands answer with JSON and fail with plain strings", async () => {
  const boot = await launcher.invoke("bootstrap");
  assert.ok(boot.ok, JSON.stringify(boot));
  assert.equal(boot.ok.profiles.length, 1);
  assert.equal(boot.ok.profiles[0].name, "Quorvane");
  assert.equal(boot.ok.selected, boot.ok.profiles[0].id);
  // The data directory is the temporary one, named by the identifier.
  assert.ok(fs.existsSync(path.join(launcher.dataDir, "profiles.json")));

  const cases = [
    [["profile_select", { id: "no-such-profile" }], "Profile not found."],
    [["no_such_command", {}], "Command no_such_command not found"],
    [["profile_select", {}], "invalid args `id` for command `profile_select`: command profile_select missing required key id"],
    // An asynchronous command: its arguments are read in a task, the answer comes back to the main thread.
    [["profile_install", { repair: false }], "invalid args `id` for command `profile_install`: command profile_install missing required key id"],
    [["open_url", { url: "http://example.invalid/" }], "Only https links can be opened."],
  ];
  for (const [[cmd, args], text] of cases) {
    const r = await launcher.invoke(cmd, args);
    assert.deepEqual(r, { err: text, type: "string" }, cmd);
  }

  const renamed = await launcher.invoke("profile_update", {
    id: boot.ok.profiles[0].id,
    input: { ...boot.ok.profiles[0], name: "Renamed" },
  });
  assert.equal(renamed.ok?.name ?? renamed.err, "Renamed");
  const again = await launcher.invoke("bootstrap");
  assert.equal(again.ok.profiles[0].name, "Renamed");
});

test("built-in commands outside the allow-list are refused; the page's eight work", async () => {
  for (const key of ["plugin:opener|open_url", "plugin:window|set_size", "plugin:window|show", "plugin:updater|check",
                     "plugin:webview|create_webview", "plugin:nothing|at_all"]) {
    const r = await launcher.invoke(key, { url: "https://example.invalid/", label: "main" });
    assert.deepEqual(r, { err: `Command ${key} not allowed`, type: "string" }, key);
  }
  assert.deepEqual(await launcher.invoke("plugin:window|is_maximized"), { ok: false });
  assert.deepEqual(await launcher.invoke("plugin:app|version"), { ok: "1.1.8" });
  assert.deepEqual(await launcher.invoke("plugin:app|name"), { ok: "Quorvane Launcher" });
  // Without a pressed button there is nothing to drag; the command itself is allowed.
  const drag = await launcher.invoke("plugin:window|start_dragging");
  assert.match(drag.err, /mouse button/);

  // listen, emit back to the page, unlisten.
  const events = await launcher.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const seen = [];
    window.shell.listen("test-ping", (e) => seen.push(e.payload)).then(async (unlisten) => {
      await window.shell.invoke("plugin:event|emit", { event: "test-ping", payload: { n: 1 } });
      await new Promise((r) => { const t = setInterval(() => { if (seen.length) { clearInterval(t); r(); } }, 10); });
      await unlisten();
      await window.shell.invoke("plugin:event|emit", { event: "test-ping", payload: { n: 2 } });
      // A round trip after the second emit: had it been delivered, it would be here by now.
      await window.shell.invoke("plugin:window|is_maximized");
      await window.shell.invoke("plugin:window|is_maximized");
      done(seen);
    }, (e) => done("listen failed: " + e));`);
  assert.deepEqual(events, [{ n: 1 }]);

  const bad = await launcher.invoke("plugin:event|listen", { event: "bad name!", handler: 1 });
  assert.match(bad.err, /^invalid args `event` for command `listen`/);
});

test("native text reaches listeners as the same string and runs nothing", async () => {
  const line = "</script><img src=x onerror=\"window.__pwned=1\">\u2028\u2029'\"`${1}\\ \u0000 é 😀";
  const got = await launcher.driver.executeAsyncScript(`
    const [line, done] = arguments;
    window.__pwned = 0;
    window.shell.listen("game-log", (e) => done(e.payload)).then(() =>
      window.shell.invoke("plugin:event|emit", { event: "game-log", payload: { profileId: "p", line } }));`, line);
  assert.deepEqual(got, { profileId: "p", line });
  const after = await launcher.driver.executeScript(
    "return { pwned: window.__pwned, imgs: document.querySelectorAll('img[src=\"x\"]').length }");
  assert.deepEqual(after, { pwned: 0, imgs: 0 });
});

test("the window's own events reach listeners", async () => {
  const payload = await launcher.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.shell.currentWindow.onResized((e) => { if (e.payload.width > 1100) done(e.payload); }).then(() =>
      window.shell.currentWindow.toggleMaximize());`);
  assert.ok(payload.width > 1100 && payload.height > 680, JSON.stringify(payload));
  await waitFor(async () => (await launcher.invoke("plugin:window|is_maximized")).ok === true, { what: "maximized" });
  await launcher.invoke("plugin:window|internal_toggle_maximize");
  await waitFor(async () => (await launcher.invoke("plugin:window|is_maximized")).ok === false, { what: "restored" });
});

test("the main view stays on the embedded page", async () => {
  const target = `http://127.0.0.1:${plain.port}/navigate-away`;
  await launcher.driver.executeScript("location.href = arguments[0];", target);
  await launcher.driver.executeScript("window.open(arguments[0]);", target + "-window");
  // The refused navigation leaves the document as it was: its listeners still answer.
  assert.deepEqual(await launcher.invoke("plugin:window|is_maximized"), { ok: false });
  const href = await launcher.driver.executeScript("return location.href");
  assert.equal(href, "quorvane://localhost/index.html");
  assert.ok(!requests.some((u) => u.startsWith("/navigate-away")), requests.join(","));
});

test("the policy blocks inline script and non-https pictures, and lets https pictures through", async () => {
  const result = await launcher.driver.executeAsyncScript(`
    const [plainUrl, secureUrl, done] = arguments;
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      violations.push(e.effectiveDirective + " " + (e.blockedURI || "")));
    const load = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve("loaded");
      img.onerror = () => resolve("failed");
      img.src = src;
    });
    window.__inline = 0;
    const s = document.createElement("script");
    s.textContent = "window.__inline = 1;";
    document.body.appendChild(s);
    Promise.all([
      load(secureUrl + "/secure.png"),
      load(plainUrl + "/plain.png"),
      load("data:image/png;base64,${PNG.toString("base64")}"),
      fetch(plainUrl + "/fetch").then(() => "fetched", () => "refused"),
    ]).then(([https, http, data, fetched]) =>
      setTimeout(() => done({ https, http, data, fetched, inline: window.__inline, violations }), 50));`,
    `http://127.0.0.1:${plain.port}`, `https://127.0.0.1:${secure.port}`);
  assert.equal(result.inline, 0, "an inline script must not run");
  assert.equal(result.https, "loaded");
  assert.equal(result.data, "loaded");
  assert.equal(result.http, "failed");
  assert.equal(result.fetched, "refused");
  assert.ok(requests.includes("/secure.png"));
  assert.ok(!requests.includes("/plain.png"), "the http picture was never requested");
  assert.ok(!requests.includes("/fetch"), "the fetch was never sent");
  assert.ok(result.violations.some((v) => v.startsWith("script-src")), result.violations.join("; "));
  assert.ok(result.violations.some((v) => v.startsWith("img-src") && v.includes("/plain.png")), result.violations.join("; "));
});
