// Nobody sees a minimised or fully covered window: the page is hidden, no animation frame runs
// and the snow does not fall until the window shows again; then both go on.
import test from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { start, waitFor } from "./support.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const page = await start("page-visibility", { env: {} });
page.spawnOnDisplay = (cmd, args) => spawn(cmd, args, { env: page.env, stdio: "ignore" });
test.after(() => page.stop());

test("a minimised window runs no animation frame until it is shown again", async () => {
  await waitFor(() => page.js("return state.boot !== null;"), { what: "start-up" });
  // The holiday theme with animations on, whatever the date: the snow falls.
  await page.invoke("save_settings", { settings: { ...(await page.js("return state.settings;")), holidayTheme: "on", animations: true } });
  await page.js("state.settings.holidayTheme = 'on'; applyTheme();");
  assert.equal(await page.js("return snow.running;"), true);

  // Every animation frame of the page counts here, and so does every drawn snow frame (a flake's place).
  await page.js(`
    window.__frames = 0;
    const count = () => { window.__frames++; requestAnimationFrame(count); };
    requestAnimationFrame(count);
    window.__snowAt = () => document.querySelector('#snow').getContext('2d').getImageData(0, 0, 1100, 680).data.reduce((s, v, i) => s + v * (i % 97), 0);`);
  await waitFor(() => page.js("return window.__frames > 5;"), { what: "frames while shown" });
  const wid = await page.windowId();

  await page.click("#winMin");
  await waitFor(() => page.js("return document.hidden;"), { what: "the page to be hidden" });
  await sleep(500);
  const frames = await page.js("return window.__frames;");
  const snowAt = await page.js("return window.__snowAt();");
  await sleep(2500);
  assert.equal(await page.js("return window.__frames;"), frames, "no animation frame while minimised");
  assert.equal(await page.js("return window.__snowAt();"), snowAt, "the snow stands still while minimised");

  await page.xdotool("windowactivate", "--sync", wid);
  await waitFor(() => page.js("return !document.hidden;"), { what: "the page to be shown" });
  await waitFor(async () => (await page.js("return window.__frames;")) > frames + 5, { what: "frames again" });
  await waitFor(async () => (await page.js("return window.__snowAt();")) !== snowAt, { what: "the snow to fall again" });
});

test("a window covered by another one is hidden until it shows again", async () => {
  // A plain X client over the whole screen (the window manager keeps it above the launcher).
  const cover = page.spawnOnDisplay("xmessage", ["-geometry", "1600x1000+0+0", "covering window"]);
  try {
    await waitFor(() => page.js("return document.hidden;"), { what: "the page to be hidden" });
    await sleep(500);
    const frames = await page.js("return window.__frames;");
    await sleep(2500);
    assert.equal(await page.js("return window.__frames;"), frames, "no animation frame while covered");
  } finally {
    cover.kill();
  }
  await waitFor(() => page.js("return !document.hidden;"), { what: "the page to be shown" });
  const frames = await page.js("return window.__frames;");
  await waitFor(async () => (await page.js("return window.__frames;")) > frames + 5, { what: "frames again" });
});

test("painted in software, the decoration moves together in calm steps and progress keeps its pace", async () => {
  assert.equal(await page.js("return window.softwarePaint === true && ambient.stepped;"), true, "this display paints in software");
  // A spinner appears now; the decoration (the glows, the lights) has been going since start-up.
  await page.js(`
    const b = document.createElement('button');
    b.className = 'btn spinning';
    b.id = 'testSpinner';
    b.innerHTML = '<svg viewBox="0 0 24 24"><path d="M4 12h16"/></svg>';
    document.body.append(b);`);
  const samples = await page.driver.executeAsyncScript(`
    const done = arguments[0];
    const of = (sel, name) => document.querySelector(sel).getAnimations({ subtree: true }).find((a) => a.animationName === name);
    const glow = of('.orb.o1', 'drift1');
    const bulb = of('.bulb', 'twinkle');
    const spin = of('#testSpinner', 'spin');
    const rows = [];
    const t0 = performance.now();
    const tick = (t) => {
      rows.push([glow.playState, glow.currentTime, bulb.currentTime, spin.playState, spin.currentTime]);
      if (t - t0 < 1000) requestAnimationFrame(tick); else done(rows);
    };
    requestAnimationFrame(tick);`);
  await page.js("document.getElementById('testSpinner').remove();");
  assert.ok(samples.length >= 20, `frames ran (${samples.length})`);
  assert.ok(samples.every((r) => r[0] === "paused" && r[3] === "running"), "the clock holds the glow, not the spinner");
  // The glow and the light change in the same frames, about ten times a second, and time moves on.
  const glowSteps = new Set(samples.map((r) => r[1])).size;
  const bothSteps = new Set(samples.map((r) => `${r[1]}/${r[2]}`)).size;
  assert.equal(bothSteps, glowSteps, "glow and light step together");
  assert.ok(glowSteps >= 5 && glowSteps <= 14, `${glowSteps} steps in one second`);
  const moved = samples.at(-1)[1] - samples[0][1];
  assert.ok(moved > 700 && moved < 1300, `the glow's time moved ${moved} ms in about a second`);
  // The spinner runs at the display's rate.
  assert.ok(new Set(samples.map((r) => r[4])).size > glowSteps, "the spinner moves in every frame");
});
