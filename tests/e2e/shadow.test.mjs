// The window on a composited desktop (xcompmgr under openbox, as GNOME or KDE composite): a
// soft shadow of its own in a transparent margin that the window manager is told of, resize
// handles in that margin with their cursors (and the page's own cursor over the page), a whole
// scroll bar at the page's right edge, and neither margin nor shadow while maximised. Leaves a
// picture of the screen in the output folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { startLauncher, waitFor, windowGeometry } from "./harness.mjs";
import {
  dragTo as dragToOn, drag, frameExtents, pixel, visibleGeometry, dragScrollBarByItsRightEdge, checkEdgeCursors,
} from "./pointer.mjs";

let launcher;
let wid;

const visible = () => visibleGeometry(launcher, wid);
const dragTo = (...args) => dragToOn(launcher, visible, ...args);

before(async () => {
  launcher = await startLauncher({ name: "shadow", compositor: true });
  wid = await launcher.windowId();
  await waitFor(async () => (await visible()).width === 1100, { what: "the window at its first size" });
});

after(async () => {
  if (launcher) await launcher.stop();
});

test("the window has a margin of its own around the page, announced to the window manager", async () => {
  const e = await frameExtents(launcher, wid);
  assert.ok(Math.min(e.left, e.right, e.top, e.bottom) >= 8, `frame extents ${JSON.stringify(e)}`);
  const g = await windowGeometry(launcher.xdotool, wid);
  assert.deepEqual({ width: g.width, height: g.height }, { width: 1100 + e.left + e.right, height: 680 + e.top + e.bottom });
  // The page is the visible window, centred on the screen.
  assert.deepEqual(await launcher.driver.executeScript("return [window.innerWidth, window.innerHeight]"), [1100, 680]);
  assert.deepEqual(await launcher.invoke("plugin:window|inner_size"), { ok: { width: 1100, height: 680 } });
  const v = await visible();
  assert.deepEqual({ x: v.x, y: v.y }, { x: (1600 - 1100) / 2, y: (1000 - 680) / 2 });
  assert.deepEqual(await launcher.invoke("plugin:window|inner_position"), { ok: { x: v.x, y: v.y } });
});

test("a shadow darkens the desktop just outside the right and bottom edges", async () => {
  const v = await visible();
  const shot = await launcher.screenshot("shadow.png");
  const desktop = await pixel(shot, v.x + v.width + 60, v.y + v.height + 60);
  for (const [name, x, y] of [
    ["right", v.x + v.width + 2, v.y + Math.round(v.height / 2)],
    ["bottom", v.x + Math.round(v.width / 2), v.y + v.height + 3],
    ["bottom-right corner", v.x + v.width + 2, v.y + v.height + 2],
  ]) {
    const near = await pixel(shot, x, y);
    assert.ok(near < desktop - 0.1, `${name}: ${near} just outside against the desktop's ${desktop}`);
  }
  // The margin is see-through further out: the desktop shows there as it is.
  assert.ok(Math.abs((await pixel(shot, v.x + v.width + 22, v.y + 40)) - desktop) < 0.08, "the shadow fades out");
});

test("the pointer shows the resize cursor in the margin and the page's own cursor over the page", async () => {
  await checkEdgeCursors(launcher, await visible(), 4);
});

test("a drag that starts in the margin resizes the window, not below 900 x 560; one further out does not", async () => {
  const v = await visible();
  const y = v.y + Math.round(v.height / 2);
  const wider = await dragTo("the right margin dragged out", v.x + v.width + 3, y, 150, 0,
    { x: v.x, y: v.y, width: v.width + 150, height: v.height });
  const both = await dragTo("the bottom-right corner's margin dragged in", wider.x + wider.width + 3, wider.y + wider.height + 3,
    -100, -60, { x: v.x, y: v.y, width: v.width + 50, height: v.height - 60 });
  const left = await dragTo("the left margin dragged in", both.x - 3, both.y + 100, 50, 0,
    { x: v.x + 50, width: v.width });
  // The minimum size is the page's, the margin aside.
  await dragTo("the bottom-right corner's margin dragged in past the minimum", left.x + left.width + 3,
    left.y + left.height + 3, -600, -500, { x: left.x, y: left.y, width: 900, height: 560 });
  // Through the outer shadow a press reaches the desktop, which does nothing with it.
  const now = await visible();
  await drag(launcher, now.x + now.width + 20, now.y + 100, 120, 0);
  await launcher.invoke("plugin:window|is_maximized");
  assert.deepEqual(await visible(), now);
  assert.deepEqual(await launcher.driver.executeScript("return [window.innerWidth, window.innerHeight]"),
    [now.width, now.height], "the page fills the visible window");
});

test("the content column's scroll bar is whole: a drag on its rightmost pixels scrolls, not resizes", async () => {
  assert.ok(await dragScrollBarByItsRightEdge(launcher, wid, visible) > 0, "the column scrolled");
});

test("maximised, the window has neither margin nor shadow; restored, it has them again", async () => {
  const isMax = async () => (await launcher.invoke("plugin:window|is_maximized")).ok === true;
  await launcher.driver.executeScript("window.shell.currentWindow.toggleMaximize()");
  await waitFor(isMax, { what: "maximised" });
  const g = await waitFor(async () => {
    const e = await frameExtents(launcher, wid);
    const m = await windowGeometry(launcher.xdotool, wid);
    return e.left + e.right + e.top + e.bottom === 0 && m.width === 1600 ? m : null;
  }, { what: "the maximised window without frame extents" });
  await waitFor(async () => {
    const inner = await launcher.driver.executeScript("return [window.innerWidth, window.innerHeight]");
    return inner[0] === g.width && inner[1] === g.height;
  }, { what: "the page filling the maximised window" });
  await launcher.driver.executeScript("window.shell.currentWindow.toggleMaximize()");
  await waitFor(async () => !(await isMax()), { what: "restored" });
  await waitFor(async () => (await frameExtents(launcher, wid)).left > 0, { what: "the margin back" });
});
