// The page's web process ends while an install runs (killed by its pid): the launcher loads the
// page again in the same window, the new page shows the profile busy, and the install's last
// "progress" ("done", "Ready") and its end reach it. A second end within 10 s leaves the window
// with the launcher's own short text instead of reloading again.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { start, startFake, waitFor, outDir } from "./support.mjs";

const mirror = await startFake(process.env.QUORVANE_PAGE_FAKE_MIRROR, "the fake mirror", ["--hold-client"]);
const env = mirror.env;

// --bench: the shell's "page-committed" and the page's marks ("home-drawn", "home-busy" when its hero shows the profile busy,
// "adopted-<stage>" for progress of work that an earlier page started, "adopted-ended") go to
// the launcher's output, which the driver writes to the log. WebDriver's session does not
// outlive the web process, so after the kill the test reads the marks there.
const page = await start("page-webprocess", { env, args: ["--bench"] });
test.after(async () => {
  await page.stop();
  mirror.stop();
});

// The web processes of this launcher: WebKitWebProcess on this test's display.
function webProcesses() {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8");
      if (!cmd.split("\0")[0].endsWith("WebKitWebProcess")) continue;
      const vars = fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (vars.includes(`DISPLAY=${page.display}`)) found.push(Number(entry));
    } catch (e) {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

const launcherLog = () => fs.readFileSync(path.join(outDir, "page-webprocess.log"), "utf8");
const count = (text, part) => text.split(part).length - 1;
const marks = (name) => count(launcherLog(), `bench ${name} `);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Kills every web process of the launcher (WebKit may keep a spare one besides the page's).
const killWebProcesses = () => {
  const pids = webProcesses();
  assert.ok(pids.length > 0, "the page's web process is found");
  for (const pid of pids) process.kill(pid, "SIGKILL");
  return pids;
};
const newWebProcess = (old) =>
  waitFor(() => webProcesses().some((pid) => !old.includes(pid)), { timeout: 60000, what: "a new web process" });

// A page that has drawn its home screen again: n marks in all.
const homeDrawn = (n) => waitFor(() => marks("home-drawn") >= n, { timeout: 60000, what: "the page to start again" });

let firstKill = 0;

test("a killed web process during an install: the page comes back busy and sees the install end", async () => {
  await waitFor(() => page.js("return state.boot !== null && document.querySelector('#playLabel').textContent === 'INSTALL & PLAY';"), { what: "start-up" });
  const id = await page.js("return state.selected;");
  await page.show("profiles");
  await page.cardMenu("Quorvane", "Repair files");
  await waitFor(() => mirror.lines.includes("HELD"), { timeout: 60000, what: "the install to reach the client jar" });

  const old = killWebProcesses();
  firstKill = Date.now();
  await newWebProcess(old);
  await homeDrawn(2);
  assert.equal(count(launcherLog(), "The page's web process crashed or was killed."), 1);
  // The new page knows the install is under way: its hero shows the profile busy.
  assert.equal(marks("home-busy"), 1);
  assert.equal(marks("adopted-ended"), 0);

  mirror.child.stdin.write("RELEASE\n");
  // The install's "done" report reaches the new page, then the install's end frees the profile.
  await waitFor(() => marks("adopted-done") === 1, { timeout: 60000, what: "the \"done\" report" });
  await waitFor(() => marks("adopted-ended") === 1, { timeout: 30000, what: "the profile to be free" });
  const stored = await page.store("profiles.json", (j) => j.profiles[0].installed === true);
  assert.equal(stored.profiles[0].quorvaneVersion, "1.5");
  assert.equal(stored.profiles[0].id, id);
});

test("a second end within 10 s shows the launcher's own text instead of loading the page again", async () => {
  // Well apart from the first test's kill: this end is a first one again and reloads.
  const wait = 10500 - (Date.now() - firstKill);
  if (wait > 0) await sleep(wait);
  // The first end reloads the page; its new web process ends as soon as the page is in it.
  const committed = marks("page-committed");
  await newWebProcess(killWebProcesses());
  await waitFor(() => marks("page-committed") > committed, { timeout: 60000, what: "the page to load again" });
  assert.equal(count(launcherLog(), "The page's web process crashed or was killed."), 2);
  killWebProcesses();
  await waitFor(() => count(launcherLog(), "ended twice within 10 s") === 1, { what: "the launcher to give up" });
  // No page is loaded again: no web process comes back, the launcher keeps running.
  const drawn = marks("home-drawn");
  await sleep(3000);
  assert.deepEqual(webProcesses(), []);
  assert.equal(marks("home-drawn"), drawn);
  assert.equal(count(launcherLog(), "The page's web process crashed or was killed."), 3);
  const shot = await page.screenshot("page-webprocess-lost.png", await page.windowId());
  assert.ok(fs.statSync(shot).size > 1000);
});
