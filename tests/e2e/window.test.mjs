// The main window on a real display with a window manager: its size and place after
// start-up, its minimum size, dragging it by the page, minimizing and closing it. Leaves a
// screenshot of the window after start-up in the output folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";

import { startLauncher, waitFor, windowGeometry } from "./harness.mjs";

let launcher;
let wid;

const geometry = () => windowGeometry(launcher.xdotool, wid);

before(async () => {
  launcher = await startLauncher({ name: "window" });
  wid = await launcher.windowId();
});

after(async () => {
  if (launcher) await launcher.stop();
});

test("the window opens centred at 1100x680 and the page fills it", async () => {
  const g = await geometry();
  const shot = await launcher.screenshot("launcher-startup.png", wid);
  assert.ok(fs.statSync(shot).size > 1000);
  assert.deepEqual({ width: g.width, height: g.height }, { width: 1100, height: 680 });
  assert.deepEqual({ x: g.x, y: g.y }, { x: (1600 - 1100) / 2, y: (1000 - 680) / 2 });
  const inner = await launcher.driver.executeScript("return [window.innerWidth, window.innerHeight]");
  assert.deepEqual(inner, [1100, 680]);
  assert.deepEqual(await launcher.invoke("plugin:window|inner_size"), { ok: { width: 1100, height: 680 } });
  assert.deepEqual(await launcher.invoke("plugin:window|is_decorated"), { ok: false });
  // The window shows the dark page (or its #0B0B0E background), never a white one.
  const [width, height, mean] = await new Promise((resolve, reject) =>
    execFile("convert", [shot, "-format", "%w %h %[fx:mean]", "info:"],
      (err, out) => (err ? reject(err) : resolve(out.split(" ").map(Number)))));
  assert.deepEqual([width, height], [1100, 680], "the picture is the window");
  assert.ok(mean < 0.5, `mean brightness ${mean}`);
});

test("the window cannot be made smaller than 900x560", async () => {
  const shrunk = launcher.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.shell.currentWindow.onResized((e) => { if (e.payload.width !== 1100) done(e.payload); })
      .then(() => { window.__shrinkReady = true; });`);
  await waitFor(() => launcher.driver.executeScript("return window.__shrinkReady === true"), { what: "listener" });
  await launcher.xdotool("windowsize", wid, "500", "300");
  const payload = await shrunk;
  assert.deepEqual(payload, { width: 900, height: 560 });
  const g = await geometry();
  assert.deepEqual({ width: g.width, height: g.height }, { width: 900, height: 560 });
  await launcher.xdotool("windowsize", wid, "1100", "680");
  await waitFor(async () => (await geometry()).width === 1100, { what: "the window to grow back" });
});

test("a press on the page drags the window", async () => {
  // A drag handle of our own, so that the test does not depend on the page's layout.
  await launcher.driver.executeScript(`
    const handle = document.createElement("div");
    handle.id = "test-drag-handle";
    handle.style.cssText = "position:fixed;left:300px;top:200px;width:200px;height:100px;z-index:2147483647;background:#f0f;";
    handle.addEventListener("mousedown", (e) => {
      e.stopPropagation();
      window.shell.currentWindow.startDragging().then(() => { window.__drag = "ok"; }, (err) => { window.__drag = err; });
    });
    document.body.appendChild(handle);`);
  const before = await geometry();
  await launcher.xdotool("mousemove", String(before.x + 400), String(before.y + 250));
  await launcher.xdotool("mousedown", "1");
  const result = await waitFor(() => launcher.driver.executeScript("return window.__drag"), { what: "start_dragging" });
  assert.equal(result, "ok");
  for (let i = 1; i <= 10; i++)
    await launcher.xdotool("mousemove", String(before.x + 400 + 15 * i), String(before.y + 250 + 10 * i));
  await launcher.xdotool("mouseup", "1");
  const moved = await waitFor(async () => {
    const g = await geometry();
    return g.x !== before.x || g.y !== before.y ? g : null;
  }, { what: "the window to move" });
  assert.ok(Math.abs(moved.x - (before.x + 150)) <= 20 && Math.abs(moved.y - (before.y + 100)) <= 20,
    `moved from ${before.x},${before.y} to ${moved.x},${moved.y}`);
  await launcher.driver.executeScript("document.getElementById('test-drag-handle').remove()");
});

test("the zoom keys do not zoom the page", async () => {
  await launcher.driver.executeScript(`
    window.__zoomKeys = 0;
    document.addEventListener("keydown", (e) => { if (e.ctrlKey) window.__zoomKeys++; }, true);`);
  await launcher.xdotool("windowactivate", "--sync", wid);
  await launcher.xdotool("key", "--clearmodifiers", "ctrl+plus", "ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+0");
  // Once the page has seen the keys, any zoom they caused has happened.
  await waitFor(() => launcher.driver.executeScript("return window.__zoomKeys >= 5"), { what: "the key presses" });
  const view = await launcher.driver.executeScript(
    "return [window.innerWidth, window.innerHeight, window.devicePixelRatio, window.visualViewport.scale]");
  assert.deepEqual(view, [1100, 680, 1, 1]);
});

test("minimize and close act on the window", async () => {
  await launcher.driver.executeScript("window.shell.currentWindow.minimize()");
  await waitFor(async () => (await launcher.invoke("plugin:window|is_minimized")).ok === true, { what: "minimized" });
  await launcher.xdotool("windowactivate", "--sync", wid);
  await waitFor(async () => (await launcher.invoke("plugin:window|is_minimized")).ok === false, { what: "restored" });

  // The session may end before the script's answer arrives.
  await launcher.driver.executeScript("window.shell.currentWindow.close()").catch(() => {});
  // The process ends with its window: no launcher window is left on the display.
  await waitFor(() => launcher.xdotool("search", "--name", "^Quorvane Launcher$").then(() => false, () => true),
    { what: "the window to close" });
});
