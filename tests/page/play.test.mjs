// Play in the real launcher with a signed-in account: the sign-in is renewed against fake
// Microsoft and Minecraft services from a refresh token in a private Secret Service, the
// profile is installed from the fake mirror and started as a real JVM running the test game,
// the log panel shows the game's lines with the access token masked, and "Stop game" ends it
// with the exit-code toast.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { offlineEnv, signedInDataHome, start, startFake, waitFor } from "./support.mjs";

const program = process.env.QUORVANE_PAGE_FAKE_PLAY;
assert.ok(program, "the play test's fake services were not built (is a JDK installed?)");
const { env, stop: stopFake } = await startFake(program, "the play test's fake services");
const [uuid, name] = env.QV_TEST_ACCOUNT.split(":");
delete env.QV_TEST_ACCOUNT;
const accessToken = "page-play-access-token-42";

// The account was signed in on an earlier run (its refresh token is in the fakes' Secret
// Service). The test game waits to be stopped once it has printed its lines.
const dataHome = signedInDataHome("page-play", uuid, name);
const page = await start("page-play", { dataHome, env: { ...env, ...offlineEnv, QV_GAME_EXIT: "wait", QV_GAME_MARK: "page" } });
test.after(async () => {
  await page.stop();
  stopFake();
  fs.rmSync(dataHome, { recursive: true, force: true });
});

const logText = () => page.js("return document.querySelector('#logBody').textContent;");

test("a signed-in player plays, reads the masked log and stops the game", async () => {
  await waitFor(() => page.js("return state.boot !== null && state.active !== null;"), { what: "start-up with the account" });
  assert.equal(await page.js("return state.active;"), uuid);
  // The settings a player sets for this: the system's Java, the log opening on launch.
  const saved = await page.jsAsync(`
    const done = arguments[arguments.length - 1];
    settingsControl("javaPath").value = arguments[0];
    settingsControl("launchBehavior").value = "keep";
    settingsControl("openLogOnLaunch").checked = true;
    saveSettings().then(() => done(state.settings));`, process.env.QUORVANE_PAGE_JAVA);
  assert.equal(saved.javaPath, process.env.QUORVANE_PAGE_JAVA);

  await page.clearToasts();
  await page.click("#playBtn");
  await waitFor(async () => (await logText()).includes("error line"), { what: "the game's lines in the log", timeout: 120000 });
  assert.equal(await page.js("return document.querySelector('#log').hidden;"), false);
  const text = await logText();
  assert.ok(text.includes("game started"), text);
  assert.ok(text.includes("token ******** twice ********"), text);
  assert.ok(!text.includes(accessToken), "the access token is masked");
  assert.ok(text.includes("bad \uFFFD \uFFFD"), "invalid bytes arrive as replacement characters");
  assert.equal(await page.js("return document.querySelector('#logKill').hidden;"), false);
  await page.shot("play-log.png");

  await page.click("#logKill");
  const profile = await page.js("return state.profiles[0].name;");
  await page.toast(`${profile} exited with code 1. See the log for details.`, "error");
  await waitFor(() => page.js("return state.running.size === 0;"), { what: "the game to end" });
  assert.equal(await page.js("return document.querySelector('#logKill').hidden;"), true);
  const stored = await page.store("profiles.json", (j) => j.profiles[0].installed === true && j.profiles[0].lastPlayed);
  assert.ok(stored.profiles[0].lastPlayed);
});
