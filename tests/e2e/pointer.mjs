// What a player's hand does to the window, through xdotool on the launcher's display: a press
// dragged in steps, the window's geometry after it, the frame extents the window announces,
// the cursor the pointer shows, and the brightness of a pixel of a screenshot.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { waitFor, windowGeometry } from "./harness.mjs";

export const near = (a, b, slack = 3) => Math.abs(a - b) <= slack;

// Presses the left button at (x, y) of the screen, moves by (dx, dy) in steps as a hand does,
// and lets go.
export async function drag(launcher, x, y, dx, dy) {
  await launcher.xdotool("mousemove", String(x), String(y));
  await launcher.xdotool("mousedown", "1");
  const steps = 12;
  for (let i = 1; i <= steps; i++)
    await launcher.xdotool("mousemove", String(Math.round(x + (dx * i) / steps)), String(Math.round(y + (dy * i) / steps)));
  await launcher.xdotool("mouseup", "1");
}

// Drags and waits until geometry() gives the expected values (fields left out are not looked at).
export async function dragTo(launcher, geometry, what, x, y, dx, dy, want) {
  await drag(launcher, x, y, dx, dy);
  let last;
  const ok = await waitFor(async () => {
    last = await geometry();
    return Object.entries(want).every(([k, v]) => near(last[k], v));
  }, { what, timeout: 15000 }).then(() => true, () => false);
  assert.ok(ok, `${what}: wanted ${JSON.stringify(want)}, got ${JSON.stringify(last)}`);
  return last;
}

// The margin around the visible window that it tells the window manager of (_GTK_FRAME_EXTENTS):
// {left, right, top, bottom}, all 0 when it announces none.
export async function frameExtents(launcher, wid) {
  const text = await new Promise((resolve, reject) =>
    execFile("xprop", ["-id", wid, "_GTK_FRAME_EXTENTS"], { env: launcher.env },
      (err, out) => (err ? reject(err) : resolve(out))));
  const numbers = (text.split("=")[1] || "").split(",").map((n) => Number(n.trim())).filter((n) => !Number.isNaN(n));
  const [left, right, top, bottom] = numbers.length === 4 ? numbers : [0, 0, 0, 0];
  return { left, right, top, bottom };
}

// The name of the cursor the pointer shows now (XFixes), "" for one without a name.
const cursorNameScript = path.join(path.dirname(fileURLToPath(import.meta.url)), "cursor_name.py");
export const cursorName = (launcher) =>
  new Promise((resolve, reject) =>
    execFile("python3", [cursorNameScript], { env: launcher.env },
      (err, out, stderr) => (err ? reject(new Error(`${err.message} ${stderr}`)) : resolve(out.trim()))));

// Moves the pointer, straight from an empty spot of the page, to `reach` pixels outside an edge
// or corner of the visible window v (inside for a negative reach) and back, for several edges
// and corners, and once by way of the desktop: the pointer must show the resize cursor of that
// edge or corner there, and over the page the cursor the page showed before any edge.
export async function checkEdgeCursors(launcher, v, reach) {
  // An empty spot of the side bar, below its navigation: no link, no text, the page's default cursor.
  const spot = { x: 100, y: 480 };
  assert.deepEqual(await launcher.driver.executeScript(`
    const e = document.elementFromPoint(${spot.x}, ${spot.y});
    return [getComputedStyle(e).cursor, !!e.closest("a, button, input, textarea, select, [role=button]")];`),
  ["auto", false], "the spot is empty");
  const moveTo = (x, y) => launcher.xdotool("mousemove", String(Math.round(x)), String(Math.round(y)));
  // The pointer shows `want` soon after it moved to (x, y).
  const shows = async (where, x, y, want) => {
    await moveTo(x, y);
    let last;
    const ok = await waitFor(async () => (last = await cursorName(launcher)) === want, { what: where, timeout: 5000 })
      .then(() => true, () => false);
    assert.ok(ok, `${where}: the pointer shows "${last}", not "${want}"`);
  };
  const onPage = [v.x + spot.x, v.y + spot.y];
  await moveTo(...onPage);
  const own = await waitFor(async () => {
    const name = await cursorName(launcher);
    await new Promise((resolve) => setTimeout(resolve, 300));
    return name !== "" && name === (await cursorName(launcher)) ? name : null;
  }, { what: "the page's own cursor" });
  assert.ok(!own.endsWith("resize"), `over the page before any edge: "${own}"`);
  const [left, top, right, bottom] = [v.x - reach, v.y - reach, v.x + v.width - 1 + reach, v.y + v.height - 1 + reach];
  for (const [where, x, y, want] of [
    ["at the right edge", right, v.y + v.height / 2, "e-resize"],
    ["at the bottom-right corner", right, bottom, "se-resize"],
    ["at the left edge", left, v.y + v.height / 2, "w-resize"],
    ["at the top-left corner", left, top, "nw-resize"],
    ["at the bottom edge", v.x + v.width / 2, bottom, "s-resize"],
  ]) {
    await shows(where, x, y, want);
    await shows(`over the page after ${where}`, ...onPage, own);
  }
  await shows("at the right edge again", right, v.y + 200, "e-resize");
  await moveTo(v.x + v.width + 120, v.y + 200);
  await shows("over the page by way of the desktop", ...onPage, own);
}

// The visible window on the screen: the X window less the margin it announces.
export async function visibleGeometry(launcher, wid) {
  const g = await windowGeometry(launcher.xdotool, wid);
  const e = await frameExtents(launcher, wid);
  return { x: g.x + e.left, y: g.y + e.top, width: g.width - e.left - e.right, height: g.height - e.top - e.bottom };
}

// The mean of red, green and blue (0 to 1) of one pixel of a picture.
export const pixel = (file, x, y) =>
  new Promise((resolve, reject) =>
    execFile("convert", [file, "-crop", `1x1+${x}+${y}`, "-format", "%[fx:r] %[fx:g] %[fx:b]", "info:"],
      (err, out) => (err ? reject(err) : resolve(out.trim().split(" ").map(Number).reduce((a, b) => a + b) / 3))));

// Opens Settings, whose content is taller than the window, and drags the content column's scroll
// bar by its rightmost pixels, 8 px below its top. Answers how far the column scrolled, and
// checks that the window's size stayed as it was.
export async function dragScrollBarByItsRightEdge(launcher, wid, geometry) {
  await launcher.driver.executeScript(
    "document.querySelector('.main').style.scrollBehavior = 'auto';" +
    "document.querySelector('.nav-item[data-page=\"settings\"]').click();");
  const bar = await waitFor(() => launcher.driver.executeScript(`
    const main = document.querySelector('.main');
    const r = main.getBoundingClientRect();
    if (main.scrollHeight <= main.clientHeight + 100) return null;
    main.scrollTop = 0;
    return { right: r.right, top: r.top, width: r.width - main.clientWidth, scrollTop: main.scrollTop };`),
  { what: "the Settings screen taller than the window" });
  assert.ok(bar.width >= 8, `a scroll bar of ${bar.width} px`);
  const before = await geometry();
  const page = await visibleGeometry(launcher, wid);
  await drag(launcher, Math.round(page.x + bar.right - 1), Math.round(page.y + bar.top + 8), 0, 120);
  const scrolled = await waitFor(
    () => launcher.driver.executeScript("return document.querySelector('.main').scrollTop"),
    { what: "the content column to scroll", timeout: 8000 }).catch(() => 0);
  assert.deepEqual(await geometry(), before, "the window keeps its size and place");
  return scrolled;
}
