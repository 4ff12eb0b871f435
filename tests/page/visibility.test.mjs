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

  await page.clickHiding("#winMin");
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
  // Every frame for a second and a half, and every step of the clock (seen from a painter of its own).
  const { frames, steps } = await page.jsAsync(`
    const done = arguments[0];
    const of = (sel, name) => document.querySelector(sel).getAnimations({ subtree: true }).find((a) => a.animationName === name);
    const glow = of('.orb.o1', 'drift1');
    const bulb = of('.bulb', 'twinkle');
    const spin = of('#testSpinner', 'spin');
    const frames = [];
    const steps = [];
    const painter = (now) => steps.push([now, glow.currentTime, bulb.currentTime]);
    ambient.paint(painter);
    const t0 = performance.now();
    const tick = (t) => {
      frames.push([glow.playState, glow.currentTime, spin.playState, spin.currentTime]);
      if (t - t0 < 1500) requestAnimationFrame(tick);
      else {
        ambient.unpaint(painter);
        done({ frames, steps });
      }
    };
    requestAnimationFrame(tick);`);
  await page.js("document.getElementById('testSpinner').remove();");
  assert.ok(frames.every((r) => r[0] === "paused" && r[2] === "running"), "the clock holds the glow, not the spinner");
  assert.ok(steps.length >= 3, `the clock stepped (${steps.length} steps)`);
  for (let i = 1; i < steps.length; i++) {
    const gap = steps[i][0] - steps[i - 1][0];
    // A calm pace (about a tenth of a second at least between steps), and each step moves the
    // glow and the light on by exactly the time that passed.
    assert.ok(gap >= 90, `steps ${gap} ms apart`);
    assert.ok(Math.abs(steps[i][1] - steps[i - 1][1] - gap) < 1, `the glow follows the clock (${steps[i][1] - steps[i - 1][1]} in ${gap} ms)`);
    assert.ok(Math.abs(steps[i][2] - steps[i - 1][2] - gap) < 1, `the light follows the clock (${steps[i][2] - steps[i - 1][2]} in ${gap} ms)`);
  }
  // Between steps the glow stands still while the spinner, at the display's rate, moves on.
  const moves = (k) => frames.filter((r, i) => i > 0 && r[k] !== frames[i - 1][k]).length;
  assert.ok(moves(3) >= moves(1), `the spinner moved in ${moves(3)} frames, the glow in ${moves(1)}`);
  assert.ok(moves(1) <= steps.length, "the glow moves only on the clock's steps");
});
