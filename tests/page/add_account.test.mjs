// The launcher's --add-account mode: one sign-in in a window of its own ("Sign in with
// Microsoft", 500 x 680), the main window never shown, exit code 0 with the account stored, or
// exit code 1 with "QUORVANE-ERROR: {message}" on standard error. Against the fake sign-in
// services on 127.0.0.1 and a private keyring.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDisplay, runLauncher, waitFor } from "../e2e/harness.mjs";
import { startFakeIdentity, startKeyring } from "./fake_identity.mjs";

const fake = await startFakeIdentity();
const keyring = await startKeyring();
test.after(() => {
  fake.stop();
  keyring.stop();
});

const STEVE = "0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c";

// The launcher's own lines on standard error (GTK and WebKit may add notices of theirs).
const errorLines = (stderr) => stderr.split("\n").filter((l) => l.startsWith("QUORVANE-ERROR"));

// Runs the mode on a display of its own; `during(screen, windowId)` acts while its window shows.
async function addAccount(during) {
  const screen = await startDisplay({ env: { ...fake.env, ...keyring.env } });
  try {
    const l = runLauncher(screen, ["--add-account"]);
    const found = await waitFor(() => screen.xdotool("search", "--onlyvisible", "--name", "^Sign in with Microsoft$").catch(() => null),
      { what: "the sign-in window" });
    const id = found.split("\n")[0];
    const geometry = await screen.xdotool("getwindowgeometry", id);
    if (during) await during(screen, id);
    const main = await screen.xdotool("search", "--onlyvisible", "--name", "^Quorvane Launcher$").catch(() => "");
    const end = await Promise.race([l.exited, new Promise((r) => setTimeout(() => r(null), 30000))]);
    assert.ok(end, "the launcher did not end");
    let stored = null;
    try {
      stored = JSON.parse(fs.readFileSync(path.join(screen.dataDir, "accounts.json"), "utf8"));
    } catch (e) {
      // no accounts.json
    }
    return { code: end.code, ...l.output(), geometry, main, stored };
  } finally {
    await screen.stop();
  }
}

test("a sign-in in its own window stores the account and exits with 0", async () => {
  fake.profile = { id: STEVE, name: "Steve" };
  fake.authorize = { mode: "script", query: (state) => `code=add-code&state=${state}`, delay: 1500 };
  const r = await addAccount();
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(errorLines(r.stderr), []);
  assert.match(r.geometry, /Geometry: 500x680/);
  assert.equal(r.main, "");
  assert.equal(r.stored.active, STEVE);
  assert.equal(fake.tokenBodies.at(-1).get("code"), "add-code");
  assert.ok((await keyring.labels()).some((l) => l.startsWith(STEVE)));
  // The redirect address was caught, never loaded.
  assert.deepEqual(fake.backendHits.filter((u) => u.startsWith("/auth")), []);
});

test("failures end with exit code 1 and the error line", async () => {
  fake.authorize = { mode: "redirect", query: (state) => `error=server_error&error_description=Down&state=${state}` };
  // The window may close before it is seen: only the outcome counts here.
  const screen = await startDisplay({ env: { ...fake.env, ...keyring.env } });
  try {
    const l = runLauncher(screen, ["--add-account"]);
    const end = await l.exited;
    assert.equal(end.code, 1);
    assert.deepEqual(errorLines(l.output().stderr), ["QUORVANE-ERROR: Microsoft login failed: Down"]);
    assert.ok(l.output().stderr.includes("QUORVANE-ERROR: Microsoft login failed: Down\n"));
  } finally {
    await screen.stop();
  }

  // The player closes the window.
  fake.authorize = { mode: "hold" };
  const r = await addAccount(async (s, id) => {
    await s.xdotool("windowactivate", "--sync", id);
    await s.xdotool("key", "--clearmodifiers", "alt+F4");
  });
  assert.equal(r.code, 1);
  assert.deepEqual(errorLines(r.stderr), ["QUORVANE-ERROR: Login cancelled."]);
  assert.ok(r.stderr.includes("QUORVANE-ERROR: Login cancelled.\n"));
  assert.equal(r.stored, null);
});
