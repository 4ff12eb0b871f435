// Resizing the frameless window as a player does, under openbox: the pointer pressed on an edge
// or a corner and dragged (xdotool). The window grows and shrinks, stops at 900 x 560, keeps the
// opposite edge in place, and a window maximised by a double click on the title bar does not
// resize by its edge. The window's edge stays visible on a dark desktop (a picture of the screen
// is left in the output folder).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { startLauncher, waitFor, windowGeometry } from "./harness.mjs";
import {
  drag as dragOn, dragTo as dragToOn, near, pixel, dragScrollBarByItsRightEdge, checkEdgeCursors,
} from "./pointer.mjs";

let launcher;
let wid;

const geometry = () => windowGeometry(launcher.xdotool, wid);
const drag = (...args) => dragOn(launcher, ...args);
const dragTo = (...args) => dragToOn(launcher, geometry, ...args);

before(async () => {
  launcher = await startLauncher({ name: "resize" });
  wid = await launcher.windowId();
  await waitFor(async () => (await geometry()).width === 1100, { what: "the window at its first size" });
});

after(async () => {
  if (launcher) await launcher.stop();
});

test("the window's edge is visible against a dark desktop and the page still fills the window", async () => {
  const g = await geometry();
  const shot = await launcher.screenshot("resize-edge.png");
  const y = g.y + Math.round(g.height / 2);
  for (const [name, edge, inside, outside] of [
    ["left", g.x, g.x + 2, g.x - 3],
    ["right", g.x + g.width - 1, g.x + g.width - 3, g.x + g.width + 2],
  ]) {
    const [e, i, o] = [await pixel(shot, edge, y), await pixel(shot, inside, y), await pixel(shot, outside, y)];
    assert.ok(e > i + 0.04 && e > o + 0.04, `${name} edge ${e} against the page ${i} and the desktop ${o}`);
  }
  const top = await pixel(shot, g.x + Math.round(g.width / 2), g.y);
  assert.ok(top > (await pixel(shot, g.x + Math.round(g.width / 2), g.y - 3)) + 0.04, "the top edge");
  assert.deepEqual(await launcher.driver.executeScript("return [window.innerWidth, window.innerHeight]"), [1100, 680]);
});

test("the pointer shows the resize cursor on a band and the page's own cursor over the page", async () => {
  await checkEdgeCursors(launcher, await geometry(), -2);
});

test("the content column's scroll bar is whole: a drag on its rightmost pixels scrolls, not resizes", async () => {
  assert.ok(await dragScrollBarByItsRightEdge(launcher, wid, geometry) > 0, "the column scrolled");
  await launcher.driver.executeScript("document.querySelector('.nav-item[data-page=\"home\"]').click()");
});

test("dragging the right edge grows and shrinks the window, not below 900 wide", async () => {
  const g = await geometry();
  const y = g.y + Math.round(g.height / 2);
  const grown = await dragTo("the right edge dragged out", g.x + g.width - 2, y, 200, 0,
    { x: g.x, y: g.y, width: g.width + 200, height: g.height });
  await dragTo("the right edge dragged in", grown.x + grown.width - 2, y, -100, 0, { x: g.x, width: g.width + 100 });
  const now = await geometry();
  await dragTo("the right edge dragged in past the minimum", now.x + now.width - 2, y, -600, 0,
    { x: g.x, width: 900, height: g.height });
});

test("dragging the bottom-right corner resizes both ways, not below 900 x 560", async () => {
  const g = await geometry();
  const grown = await dragTo("the corner dragged out", g.x + g.width - 2, g.y + g.height - 2, 250, 120,
    { x: g.x, y: g.y, width: g.width + 250, height: g.height + 120 });
  await dragTo("the corner dragged in past the minimum", grown.x + grown.width - 2, grown.y + grown.height - 2, -700, -600,
    { x: g.x, y: g.y, width: 900, height: 560 });
});

test("the left edge and the top-left corner keep the opposite edges in place", async () => {
  const g = await geometry();
  const right = g.x + g.width, bottom = g.y + g.height;
  const wider = await dragTo("the left edge dragged out", g.x + 1, g.y + Math.round(g.height / 2), -150, 0,
    { x: g.x - 150, width: g.width + 150, height: g.height });
  assert.ok(near(wider.x + wider.width, right), "the right edge stays");
  const small = await dragTo("the top-left corner dragged in past the minimum", wider.x + 1, wider.y + 1, 500, 400,
    { width: 900, height: 560 });
  assert.ok(near(small.x + small.width, right) && near(small.y + small.height, bottom),
    `the bottom-right corner stays: ${JSON.stringify(small)}`);
  // The top edge: a press on the page's title bar right at the window's edge resizes, not moves.
  const taller = await dragTo("the top edge dragged out", small.x + Math.round(small.width / 2), small.y + 1, 0, -120,
    { y: small.y - 120, height: small.height + 120, width: 900 });
  assert.ok(near(taller.y + taller.height, bottom), "the bottom edge stays");
});

test("a window maximised by a double click on the title bar does not resize by its edge", async () => {
  const isMax = async () => (await launcher.invoke("plugin:window|is_maximized")).ok === true;
  const g = await geometry();
  const title = await launcher.driver.executeScript(
    "const r = document.querySelector('.tb-title').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
  // Two clicks of a player; on a loaded machine they may fall too far apart, and the player
  // (and the test) double-clicks again.
  for (let attempt = 0; attempt < 3 && !(await isMax()); ++attempt) {
    await launcher.xdotool("mousemove", String(Math.round(g.x + title[0])), String(Math.round(g.y + title[1])));
    await launcher.xdotool("click", "--repeat", "2", "--delay", "60", "1");
    await waitFor(isMax, { what: "maximised", timeout: 8000 }).catch(() => {});
  }
  assert.ok(await isMax(), "a double click on the title bar maximises the window");
  const max = await waitFor(async () => {
    const m = await geometry();
    return m.width > 1500 ? m : null;
  }, { what: "the maximised size" });
  await drag(max.x + max.width - 2, max.y + Math.round(max.height / 2), -300, 0);
  await drag(max.x + max.width - 2, max.y + max.height - 2, -300, -200);
  // Whatever the drags did has happened once the window answers a round trip of the page.
  await launcher.invoke("plugin:window|is_maximized");
  assert.deepEqual(await geometry(), max, "the maximised window keeps its size");
  assert.ok(await isMax());
  // Restored, its edges resize again.
  await launcher.driver.executeScript("window.shell.currentWindow.toggleMaximize()");
  await waitFor(async () => !(await isMax()), { what: "restored" });
  const r = await waitFor(async () => {
    const m = await geometry();
    return m.width < 1500 ? m : null;
  }, { what: "the restored size" });
  await dragTo("the right edge of the restored window", r.x + r.width - 2, r.y + Math.round(r.height / 2), 100, 0,
    { width: r.width + 100 });
});
