// Automation is opt-in: without --automation the launcher refuses a WebDriver session.
import { test } from "node:test";
import assert from "node:assert/strict";

import { startLauncher } from "./harness.mjs";

test("a start without --automation cannot be driven", async () => {
  await assert.rejects(startLauncher({ name: "no-automation", automation: false }), (e) => {
    // The session itself is refused, not some step of the harness before it.
    assert.equal(e.name, "SessionNotCreatedError", `${e.name}: ${e.message}`);
    return true;
  });
});
