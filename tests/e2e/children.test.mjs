// What the launcher hands to the programs it starts: the opener of a link gets the environment
// the launcher was started with, though the window sets variables for its own web view (here, a
// display without a GPU: WebKit's compositing switched off), less the launcher's own start-up
// notification id and activation token, which would make the window manager take the opener's
// window for the launcher's long finished start.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { startLauncher, waitFor } from "./harness.mjs";

let launcher;
let bin;
let givenPath;
const startup = ["DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"];
const opened = () => path.join(bin, "opened.env");

before(async () => {
  // An opener of our own before the system's: it writes down the environment it was started
  // with (the shell's own, as /proc keeps it: the shell may change PWD for what it runs).
  bin = fs.mkdtempSync(path.join(os.tmpdir(), "qv-opener-"));
  fs.writeFileSync(path.join(bin, "xdg-open"),
    `#!/bin/sh\ncat "/proc/$$/environ" > "${opened()}.part"\nmv "${opened()}.part" "${opened()}"\n`, { mode: 0o755 });
  givenPath = `${bin}:${process.env.PATH}`;
  launcher = await startLauncher({
    name: "children",
    env: {
      PATH: givenPath,
      // Left to the launcher to choose, as on a player's machine.
      WEBKIT_DISABLE_COMPOSITING_MODE: undefined,
      // As a desktop's menu or a launching app hands them over.
      DESKTOP_STARTUP_ID: "qv-test-menu_TIME12345",
      XDG_ACTIVATION_TOKEN: "qv-test-token",
    },
  });
});

after(async () => {
  if (launcher) await launcher.stop();
  fs.rmSync(bin, { recursive: true, force: true });
});

const entries = (text) => text.split("\0").filter((e) => e !== "").sort();

const named = (list, name) => list.some((e) => e.startsWith(name + "="));

test("the opener of a link gets the environment the launcher was started with, less its start-up id", async () => {
  const pid = await launcher.xdotool("getwindowpid", await launcher.windowId());
  const started = entries(fs.readFileSync(`/proc/${pid}/environ`, "latin1"));
  for (const name of startup) assert.ok(named(started, name), `the launcher was started with ${name}`);
  assert.deepEqual(await launcher.invoke("open_url", { url: "https://example.invalid/page" }), { ok: null });
  await waitFor(() => fs.existsSync(opened()), { what: "the opener to run" });
  const got = entries(fs.readFileSync(opened(), "latin1"));
  for (const name of ["WEBKIT_DISABLE_COMPOSITING_MODE", "FONTCONFIG_FILE", ...startup])
    assert.ok(!named(got, name), `${name} reached the opener`);
  assert.ok(got.includes(`PATH=${givenPath}`), "the opener has PATH as the launcher was given it");
  assert.deepEqual(got, started.filter((e) => !startup.some((name) => e.startsWith(name + "="))));
});
