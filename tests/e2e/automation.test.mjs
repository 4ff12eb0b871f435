// Automation is opt-in: without --automation the launcher refuses a WebDriver session.
import { test } from "node:test";
import assert from "node:assert/strict";

import { startLauncher } from "./harness.mjs";

test("a start without --automation cannot be driven", async () => {
  await assert.rejects(startLauncher({ name: "no-automation", automation: false }), /capabilities/i);
});
