// Start-up on the real window, without WebDriver: a normal start shows the window once the
// setup hook has prepared the data directory and ends with exit code 0 when the window is
// closed; a setup hook that fails ends the program with its fatal text and code 101.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { startDisplay, runLauncher, waitFor } from "./harness.mjs";

let screen;

before(async () => {
  screen = await startDisplay();
});

after(async () => {
  if (screen) await screen.stop();
});

test("a normal start shows the window after set-up and ends with 0 when it closes", async () => {
  const run = runLauncher(screen);
  const wid = (await waitFor(() => screen.xdotool("search", "--onlyvisible", "--name", "^Quorvane Launcher$"), {
    what: "the window",
  })).split("\n")[0];
  // The window is shown at the end of the setup hook, so the stores are there by now.
  const profiles = JSON.parse(fs.readFileSync(path.join(screen.dataDir, "profiles.json"), "utf8"));
  assert.equal(profiles.profiles.length, 1);
  assert.equal(profiles.profiles[0].name, "Quorvane");

  await screen.xdotool("windowactivate", "--sync", wid);
  await screen.xdotool("key", "--clearmodifiers", "alt+F4");
  const { code, signal } = await run.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, run.output().stderr);
});

test("a failing set-up ends the program with its fatal text and code 101", async () => {
  const blocker = path.join(screen.tmp, "not-a-folder");
  fs.writeFileSync(blocker, "");
  const run = runLauncher({ ...screen, spawn: (cmd, args, opts) =>
    screen.spawn(cmd, args, { ...opts, env: { ...screen.env, XDG_DATA_HOME: blocker } }) });
  const { code } = await run.exited;
  assert.equal(code, 101);
  assert.match(run.output().stderr, /^error while running Quorvane Launcher: Failed to setup app: File error: /m);
});
