// The home and profiles screens in the real launcher: start-up, the helpers in the real
// engine, the profile editor with the native checks, duplicate, select, delete, the dialog
// rules, the game log panel and the title bar.
import test from "node:test";
import assert from "node:assert/strict";
import { start, waitFor, Key, By } from "./support.mjs";

const page = await start("page-profiles");
test.after(() => page.stop());

const profileNames = () => page.js("return state.profiles.map((p) => p.name);");
const cardMenu = (name, item) => page.cardMenu(name, item);

test("start-up fills the home screen with the default profile and nothing fails", async () => {
  await waitFor(() => page.js("return state.boot !== null && document.querySelector('#heroMeta').childElementCount === 5;"), { what: "the hero" });
  assert.equal(await page.js("return document.querySelector('#heroProfile').selectedOptions[0].textContent;"), "Quorvane");
  assert.equal(await page.text("#playLabel"), "INSTALL & PLAY");
  assert.deepEqual(await page.js("return [...document.querySelectorAll('#heroMeta > *')].map((e) => e.textContent);"),
    ["Minecraft 26.3", "Fabric 0.20.1", "Quorvane latest", "4 GB", "Never played"]);
  // Every nav item and screen section is there, home active; the later screens did not stop the start.
  assert.deepEqual(await page.js("return [...document.querySelectorAll('.nav-item')].map((b) => b.dataset.page);"),
    ["home", "profiles", "mods", "packs", "cosmetics", "friends", "settings"]);
  assert.deepEqual(await page.js("return [...document.querySelectorAll('section.page')].map((s) => s.id + (s.classList.contains('active') ? '*' : ''));"),
    ["page-home*", "page-profiles", "page-mods", "page-packs", "page-cosmetics", "page-friends", "page-settings"]);
  assert.deepEqual(await page.toasts(), []);
  await page.shot("home.png");
});

test("the helpers give the documented results in the real engine", async () => {
  const r = await page.js(`
    const now = Date.now();
    const realNow = Date.now;
    Date.now = () => now; // a fixed clock, so that half units are exact
    try {
    const at = (s) => new Date(now + s * 1000).toISOString();
    const day = (y, m, d) => new Date(y, m - 1, d, 12);
    const icon = (p) => { const e = iconFor(p); return [e.textContent, e.style.background.includes('rgb(139, 92, 246)')]; };
    return {
      mem: [4096, 4608, 1536, 1100, 16384].map(memLabel),
      compact: [1234, 3400000, 999, 0].map(compact),
      ago: [null, at(-100), at(-30 * 3600), at(-90), at(-59), at(-8 * 86400), at(7200)].map(ago),
      icons: [icon({ name: '  survival', icon: 'green' }), icon({ name: '', icon: 'nope' }), icon({ name: 'x', icon: 'constructor' })],
      auto: [day(2026, 11, 30), day(2026, 12, 1), day(2026, 12, 27), day(2027, 1, 6), day(2027, 1, 7)].map((d) => xmasActive('auto', d)),
      greet: [day(2026, 12, 1), day(2026, 12, 26), day(2026, 12, 27), day(2027, 1, 6), day(2026, 7, 10)].map(xmasGreeting),
      modes: [xmasActive('on', day(2026, 7, 10)), xmasActive('off', day(2026, 12, 24))],
      flakes: [snowflakeCount(1100, 680), snowflakeCount(2560, 1440), snowflakeCount(100, 100)],
      err: [errText('plain'), errText(new Error('boom')), errText(42)],
    };
    } finally {
      Date.now = realNow;
    }`);
  assert.deepEqual(r.mem, ["4 GB", "4.5 GB", "1.5 GB", "1.1 GB", "16 GB"]);
  assert.deepEqual(r.compact, ["1.2K", "3.4M", "999", "0"]);
  assert.deepEqual(r.ago, ["Never played", "2 minutes ago", "yesterday", "1 minute ago", "59 seconds ago", "last week", "in 2 hours"]);
  assert.deepEqual(r.icons, [["S", false], ["?", true], ["X", true]]);
  assert.deepEqual(r.auto, [false, true, true, true, false]);
  assert.deepEqual(r.greet, ["❄ Merry Christmas", "❄ Merry Christmas", "✨ Happy New Year", "✨ Happy New Year", "❄ Merry Christmas"]);
  assert.deepEqual(r.modes, [true, false]);
  assert.deepEqual(r.flakes, [53, 110, 1]);
  assert.deepEqual(r.err, ["plain", "boom", "42"]);
});

test('the hero\'s progress block follows "progress" for a busy profile and ignores the rest', async () => {
  const r = await page.js(`
    const id = state.selected;
    const q = (css) => document.querySelector(css);
    const view = () => [q('#progress').hidden, q('#progressText').textContent, q('#progressCount').textContent,
      q('#progressFill').classList.contains('indet'), q('#progressFill').style.width, q('#playBtn').disabled, q('#playLabel').textContent];
    onProgress({ profileId: id, stage: 'assets', text: 'Downloading assets', done: 1, total: 2 });
    const idle = view();
    state.busy.set(id, { text: '', done: 0, total: 0 });
    renderHero();
    const starting = view();
    onProgress({ profileId: id, stage: 'assets', text: 'Downloading assets', done: 1234, total: 5000 });
    const counting = view();
    onProgress({ profileId: 'another', stage: 'assets', text: 'Other', done: 1, total: 1 });
    const other = view();
    state.busy.delete(id);
    renderHero();
    return { idle, starting, counting, other, done: view() };`);
  assert.deepEqual(r.idle.slice(0, 1).concat(r.idle.slice(5)), [true, false, "INSTALL & PLAY"]);
  assert.deepEqual(r.starting, [false, "Preparing…", "", true, "", true, "PLEASE WAIT"]);
  assert.equal(r.counting[1], "Downloading assets");
  assert.match(r.counting[2], /^1.?234 \/ 5.?000$/);
  assert.deepEqual(r.counting.slice(3, 5), [false, "24.68%"]);
  assert.deepEqual(r.other, r.counting);
  assert.deepEqual([r.done[0], r.done[5], r.done[6]], [true, false, "INSTALL & PLAY"]);
});

test("a new profile is created through the editor, with the native checks shown as they arrive", async () => {
  await page.show("profiles");
  await page.click("#newProfile");
  await page.waitModal(true);
  assert.equal(await page.text("#modal h2"), "New profile");
  assert.equal(await page.js("return document.activeElement.placeholder;"), "My profile");

  // An empty name: the native check's text, the dialog stays open.
  await page.click("#modal button[type=submit]");
  await page.toast("The profile name must be 1 to 32 characters long.", "error");
  assert.equal(await page.modalOpen(), true);

  await page.type("#modal input[placeholder='My profile']", "Survival");
  await page.click("#modal .swatch[title=green]");
  await page.click("#modal summary");
  // Only a width: refused by the native side, dialog kept.
  await page.type("#modal input[type=number]", "1280");
  await page.clearToasts();
  await page.click("#modal button[type=submit]");
  await page.toast("Set both width and height, or neither.", "error");
  assert.equal(await page.modalOpen(), true);

  // A version with markup in it comes back in the native message, shown as plain text.
  const mc = (await page.driver.findElements(By.css("#modal .row3 input")))[0];
  await mc.clear();
  await mc.sendKeys("<b>26</b>");
  await page.click("#modal button[type=submit]");
  await page.toast('Invalid Minecraft version: "<b>26</b>"', "error");
  assert.equal(await page.js("return document.querySelector('#toasts b');"), null);
  await mc.clear();
  await mc.sendKeys("26.3");

  const sizes = await page.driver.findElements(By.css("#modal input[type=number]"));
  await sizes[1].sendKeys("720");
  await page.click("#modal button[type=submit]");
  await page.toast('Created "Survival"', "success");
  await page.waitModal(false);

  const stored = await page.store("profiles.json", (j) => j.profiles.some((p) => p.name === "Survival"));
  const created = stored.profiles.find((p) => p.name === "Survival");
  assert.deepEqual([created.icon, created.width, created.height, created.memoryMb], ["green", 1280, 720, 4096]);
  assert.equal(stored.selected, created.id);
  assert.equal(await page.js("return document.querySelector('.pcard.selected .pcard-name').textContent;"), "Survival");
  await page.shot("profiles.png");
});

test("a profile is edited, duplicated and selected through the page", async () => {
  await cardMenu("Survival", "Edit");
  await page.waitModal(true);
  assert.equal(await page.text("#modal h2"), "Edit profile");
  await page.type("#modal input[placeholder='My profile']", "<i>Hard</i>core");
  // The memory range to its top: 16 GB, written beside its label while it moves.
  await page.js("const r = document.querySelector('#modal input[type=range]'); r.value = 16384; r.dispatchEvent(new Event('input'));");
  assert.equal(await page.text("#modal .label-value"), "16 GB");
  await page.$("#modal input[placeholder='My profile']").then((e) => e.sendKeys(Key.ENTER));
  await page.toast("Profile saved.", "success");
  let stored = await page.store("profiles.json", (j) => j.profiles.some((p) => p.name === "<i>Hard</i>core"));
  assert.equal(stored.profiles.find((p) => p.name === "<i>Hard</i>core").memoryMb, 16384);
  // Names with markup are shown as text everywhere.
  assert.equal(await page.js("return document.querySelector('#profileGrid i, #heroProfile i');"), null);

  await cardMenu("<i>Hard</i>core", "Duplicate");
  await page.toast('Created "<i>Hard</i>core (copy)"', "success");
  stored = await page.store("profiles.json", (j) => j.profiles.length === 3);
  assert.deepEqual(await profileNames(), ["Quorvane", "<i>Hard</i>core", "<i>Hard</i>core (copy)"]);
  // Duplicating keeps the selection.
  assert.equal(stored.selected, stored.profiles[1].id);

  await page.show("home");
  await page.choose("#heroProfile", stored.profiles[0].id);
  await page.store("profiles.json", (j) => j.selected === stored.profiles[0].id, "the selection to be saved");
  assert.equal(await page.text("#heroMeta > :nth-child(4)"), "4 GB");
});

test("the delete dialog closes with Escape and the backdrop without deleting, and deletes on Delete", async () => {
  await page.show("profiles");
  await cardMenu("<i>Hard</i>core (copy)", "Delete");
  await page.waitModal(true);
  assert.equal(await page.text("#modal h2"), 'Delete "<i>Hard</i>core (copy)"?');
  await page.$("body").then((b) => b.sendKeys(Key.ESCAPE));
  await page.waitModal(false);

  await cardMenu("<i>Hard</i>core (copy)", "Delete");
  await page.waitModal(true);
  // A press on the backdrop itself closes; a press inside the box does not.
  await page.click("#modal h2");
  assert.equal(await page.modalOpen(), true);
  await page.driver.actions().move({ x: 5, y: 60 }).press().release().perform();
  await page.waitModal(false);
  assert.equal(page.readJson("profiles.json").profiles.length, 3);

  await cardMenu("<i>Hard</i>core (copy)", "Delete");
  await page.waitModal(true);
  await page.click("#modal .switch");
  await page.click("#modal .btn.danger");
  await page.toast('"<i>Hard</i>core (copy)" was deleted.', "");
  await page.waitModal(false);
  const stored = await page.store("profiles.json", (j) => j.profiles.length === 2);
  assert.deepEqual(stored.profiles.map((p) => p.name), ["Quorvane", "<i>Hard</i>core"]);
});

test("a menu closes on a click elsewhere, and Escape closes a dialog", async () => {
  await page.clearToasts(); // the last toast lies over the "+ New profile" button
  await page.js("document.querySelector('.pcard[data-id] .menu-btn').click();");
  assert.equal(await page.js("return document.querySelectorAll('.menu:not([hidden])').length;"), 1);
  await page.click(".brand");
  assert.equal(await page.js("return document.querySelectorAll('.menu:not([hidden])').length;"), 0);
  await page.click("#newProfile");
  await page.waitModal(true);
  await page.$("#modal input").then((e) => e.sendKeys(Key.ESCAPE));
  await page.waitModal(false);
  assert.equal(page.readJson("profiles.json").profiles.length, 2);
});

test("the dialog: close hooks, a new dialog cancelling a close, Escape with the account menu, and no delay without animations", async () => {
  const r = await page.js(`
    const back = document.querySelector('#modalBack');
    const calls = [];
    openModal(h('p', {}, 'first'), { onClose: () => calls.push('first closed') });
    openModal(h('p', {}, 'second'), { class: 'modal-login', onClose: () => calls.push('second closed') });
    const replaced = [calls.slice(), document.querySelector('#modal').className, document.querySelector('#modal').textContent];
    closeModal(true);
    const silent = [calls.length, back.classList.contains('closing'), back.hidden];
    openModal(h('p', {}, 'third'));
    const reopened = [back.classList.contains('closing'), back.hidden, document.querySelector('#modal').textContent, modalTimer];
    return { replaced, silent, reopened };`);
  assert.deepEqual(r.replaced, [["first closed"], "modal modal-login", "second"]);
  assert.deepEqual(r.silent, [1, true, false]);
  // The pending close of the second dialog was cancelled: nothing will hide the third.
  assert.deepEqual(r.reopened, [false, false, "third", null]);

  // Escape closes an open account menu first, then the dialog.
  await page.js("document.querySelector('.sidebar-foot').append(h('div', { id: 'accountMenu', class: 'acc-menu' }, 'menu'));");
  await page.$("body").then((b) => b.sendKeys(Key.ESCAPE));
  assert.deepEqual(await page.js("return [!!document.querySelector('#accountMenu'), !document.querySelector('#modalBack').hidden];"), [false, true]);
  await page.$("body").then((b) => b.sendKeys(Key.ESCAPE));
  await page.waitModal(false);

  // Without animations a dialog closes at once.
  assert.deepEqual(await page.js(`applyAnimations(false);
    openModal(h('p', {}, 'still'));
    closeModal();
    const r = [document.querySelector('#modalBack').hidden, document.querySelector('#modal').childElementCount];
    applyAnimations(true);
    return r;`), [true, 0]);
});

test("the game log keeps 5000 lines, follows the bottom only when near it, and colours lines", async () => {
  const id = await page.js("return state.selected;");
  await page.click("#logToggle");
  await waitFor(() => page.js("return !document.querySelector('#log').hidden;"), { what: "the log panel" });
  const nextFrame = () => page.driver.executeAsyncScript("requestAnimationFrame(() => requestAnimationFrame(arguments[0]));");
  // A burst of lines, as a game writes them at start: drawn within a frame, 5000 kept.
  await page.js(`for (let i = 1; i <= 5001; i++) appendLog(arguments[0], 'line ' + i);`, id);
  await nextFrame();
  const r = await page.js(`const b = document.querySelector('#logBody');
    return [state.logs.get(arguments[0]).length, state.logs.get(arguments[0])[0], b.childElementCount, b.firstElementChild.textContent,
            b.scrollHeight - b.scrollTop - b.clientHeight];`, id);
  assert.deepEqual(r.slice(0, 4), [5000, "line 2", 5000, "line 2"]);
  assert.ok(r[4] <= 1, "the panel follows the bottom");
  // One more line at the limit drops the first one, in the list and in the panel.
  await page.js("appendLog(arguments[0], 'line 5002');", id);
  await nextFrame();
  assert.deepEqual(await page.js("const b = document.querySelector('#logBody'); return [b.childElementCount, b.firstElementChild.textContent, b.lastElementChild.textContent];"),
    [5000, "line 3", "line 5002"]);
  // Scrolled up by more than 40 px: new lines do not move the view.
  const before = await page.js("const b = document.querySelector('#logBody'); b.scrollTop = b.scrollHeight - b.clientHeight - 200; return b.scrollTop;");
  await page.js("appendLog(arguments[0], '[main/WARN] careful');", id);
  await nextFrame();
  const after = await page.js("const b = document.querySelector('#logBody'); return [b.scrollTop, b.lastElementChild.className, b.lastElementChild.textContent];");
  assert.deepEqual(after, [before, "warn", "[main/WARN] careful"]);
  assert.deepEqual(await page.js("return ['> java -jar', '[main/ERROR] x', 'java.lang.Exception: y', 'NullPointerException', 'WARNING', 'plain'].map(lineClass);"),
    ["cmd", "err", "err", "", "", ""]);
  assert.equal(await page.js("return document.querySelector('#logKill').hidden;"), true);
  await page.click("#logClose");
  assert.equal(await page.js("return document.querySelector('#log').hidden;"), true);
  // The Stop game button reports the native refusal as it arrives.
  await page.clearToasts();
  await page.js("document.querySelector('#logKill').click();");
  const [text] = await waitFor(async () => (await page.toasts()).find(([, cls]) => cls === "toast error"), { what: "the error toast" });
  // The native refusal as it arrives (a launcher built without the launch subsystem answers
  // its placeholder text).
  assert.ok(["The game is not running.", "Not available yet."].includes(text), text);
});

test("a toast leaves every control of the screen's head free, also when the screen opens under it", async () => {
  // The controls at the top right of each screen with a head, against the toasts' boxes.
  const covered = () => page.js(`
    const boxes = [...document.querySelectorAll('#toasts .toast')].map((t) => t.getBoundingClientRect());
    const controls = [...document.querySelectorAll('.page.active .page-head :is(button, select, input, a)')].filter((c) => c.offsetParent);
    const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    return { controls: controls.length, toasts: boxes.length,
      covered: controls.filter((c) => boxes.some((b) => overlap(b, c.getBoundingClientRect()))).map((c) => c.id || c.textContent.trim()) };`);
  const note = "A note long enough to be as wide as a toast may be, on two lines or three, so that it covers what lies under it";
  for (const screen of ["profiles", "mods", "packs", "cosmetics", "friends"]) {
    await page.show(screen);
    await page.clearToasts();
    await page.js("toast(arguments[0], 'error'); toast(arguments[0]);", note);
    const seen = await covered();
    assert.ok(seen.controls > 0 && seen.toasts === 2, screen);
    assert.deepEqual(seen.covered, [], screen);
  }
  // Toasts that showed before the screen opened are moved out of the way too.
  await page.show("home");
  await page.clearToasts();
  await page.js("toast(arguments[0], 'error');", note);
  await page.show("profiles");
  assert.deepEqual((await covered()).covered, []);
  await page.clearToasts();
});

test("the title bar maximizes, restores and minimizes the window, and closes it", async () => {
  const win = await page.windowId();
  const isMax = () => page.js("return document.body.classList.contains('maximized') && document.querySelector('#winMax').title === 'Restore';");
  await page.click("#winMax");
  await waitFor(isMax, { what: "the maximized window" });
  assert.equal(await page.js("return document.querySelector('#winMax').getAttribute('aria-label');"), "Restore");
  await page.click("#winMax");
  await waitFor(async () => !(await isMax()), { what: "the restored window" });
  assert.equal(await page.js("return document.querySelector('#winMax').title;"), "Maximize");
  // A double click on the title block toggles too.
  // On a loaded machine the two clicks can arrive further apart than a double click allows;
  // a player then double-clicks again, and so does the test (a single click changes nothing).
  let maximized = false;
  for (let attempt = 0; attempt < 3 && !maximized; ++attempt) {
    await page.driver.actions().doubleClick(await page.$(".tb-title")).perform();
    maximized = await waitFor(isMax, { what: "the window maximized by a double click", timeout: 10000 }).then(() => true, () => false);
  }
  assert.ok(maximized, "a double click on the title maximizes the window");
  await page.click("#winMax");
  await waitFor(async () => !(await isMax()), { what: "the restored window" });

  await page.clickHiding("#winMin");
  await waitFor(async () => {
    const state = await page.xdotool("getwindowname", win).then(() => page.xdotool("search", "--onlyvisible", "--name", "^Quorvane Launcher$")).catch(() => "");
    return !state.split("\n").includes(win);
  }, { what: "the minimized window" });
  await page.xdotool("windowactivate", "--sync", win).catch(() => {});
  await page.clickHiding("#winClose").catch(() => {});
  await waitFor(() => page.xdotool("search", "--name", "^Quorvane Launcher$").then(() => false, () => true), { what: "the closed window" });
});
