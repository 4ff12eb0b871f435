// What the launcher hands to the programs it starts: the opener of a link gets exactly the
// environment the launcher was started with, though the window sets variables for its own web
// view (here, a display without a GPU: WebKit's compositing switched off).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { startLauncher, waitFor } from "./harness.mjs";

let launcher;
let bin;
const opened = () => path.join(bin, "opened.env");

before(async () => {
  // An opener of our own before the system's: it writes down the environment it was started
  // with (the shell's own, as /proc keeps it: the shell may change PWD for what it runs).
  bin = fs.mkdtempSync(path.join(os.tmpdir(), "qv-opener-"));
  fs.writeFileSync(path.join(bin, "xdg-open"),
    `#!/bin/sh\ncat "/proc/$$/environ" > "${opened()}.part"\nmv "${opened()}.part" "${opened()}"\n`, { mode: 0o755 });
  launcher = await startLauncher({
    name: "children",
    // Left to the launcher to choose, as on a player's machine.
    env: { PATH: `${bin}:${process.env.PATH}`, WEBKIT_DISABLE_COMPOSITING_MODE: undefined },
  });
});

after(async () => {
  if (launcher) await launcher.stop();
  fs.rmSync(bin, { recursive: true, force: true });
});

const entries = (text) => text.split("\0").filter((e) => e !== "").sort();

test("the opener of a link gets the environment the launcher was started with, unchanged", async () => {
  const pid = await launcher.xdotool("getwindowpid", await launcher.windowId());
  const started = entries(fs.readFileSync(`/proc/${pid}/environ`, "latin1"));
  assert.deepEqual(await launcher.invoke("open_url", { url: "https://example.invalid/page" }), { ok: null });
  await waitFor(() => fs.existsSync(opened()), { what: "the opener to run" });
  const got = entries(fs.readFileSync(opened(), "latin1"));
  for (const name of ["WEBKIT_DISABLE_COMPOSITING_MODE", "FONTCONFIG_FILE"])
    assert.ok(!got.some((e) => e.startsWith(name + "=")), `${name} reached the opener`);
  assert.deepEqual(got, started);
});
