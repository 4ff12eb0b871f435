// The settings screen in the real launcher: every switch saves the whole record at once,
// the disabled rules follow the saved values, the Java path waits for Save, the accent and
// the holiday theme apply, and the update check reports the native failure as the page should.
import test from "node:test";
import assert from "node:assert/strict";
import { start, waitFor, Key } from "./support.mjs";

const page = await start("page-settings");
test.after(() => page.stop());

const control = (name) => `#settingsForm [name="${name}"]`;
const state = (name) => page.js("const e = document.querySelector(arguments[0]); return [e.checked, e.disabled];", control(name));
const settings = (check, what) => page.store("settings.json", check, what);

test("the settings screen shows the stored settings", async () => {
  await waitFor(() => page.js("return state.boot !== null;"), { what: "start-up" });
  await page.show("settings");
  assert.equal(await page.js("return document.querySelector(arguments[0]).value;", control("launchBehavior")), "hide");
  assert.deepEqual(await state("openLogOnLaunch"), [false, false]);
  assert.deepEqual(await state("discordRpc"), [true, false]);
  assert.deepEqual(await state("discordWhilePlaying"), [false, false]);
  assert.deepEqual(await state("discordShowProfile"), [true, true]);
  const about = await page.text("#aboutLine");
  assert.equal(about, `Quorvane Launcher 1.1.8 · Data: ${page.dataDir}`);
  assert.deepEqual(await page.js("return [...document.querySelectorAll('#accentSwatches .swatch')].map((s) => [s.title, s.getAttribute('aria-checked')]);"),
    [["Violet", "true"], ["Blue", "false"], ["Cyan", "false"], ["Green", "false"], ["Amber", "false"], ["Rose", "false"]]);
  await page.shot("settings.png");
});

test("the launch behaviour and the log switch save at once, with the disabled rule after the save", async () => {
  await page.choose(control("launchBehavior"), "close");
  await settings((s) => s.launchBehavior === "close");
  await waitFor(async () => (await state("openLogOnLaunch"))[1] === true, { what: "the log switch disabled" });
  await page.choose(control("launchBehavior"), "keep");
  await settings((s) => s.launchBehavior === "keep");
  await waitFor(async () => (await state("openLogOnLaunch"))[1] === false, { what: "the log switch enabled" });
  await page.click(control("openLogOnLaunch"));
  const s = await settings((j) => j.openLogOnLaunch === true);
  // The whole record went: everything else kept its value.
  assert.deepEqual([s.launchBehavior, s.animations, s.discordRpc, s.accent, s.holidayTheme, s.javaPath],
    ["keep", true, true, "violet", "auto", ""]);
});

test("the Discord switches disable each other as the saved values say", async () => {
  await page.click(control("discordWhilePlaying"));
  await settings((s) => s.discordWhilePlaying === true);
  await waitFor(async () => (await state("discordShowProfile"))[1] === false, { what: "Show profile name enabled" });

  await page.clearToasts();
  await page.click(control("discordRpc"));
  await page.toast("Discord status off.", "success");
  await settings((s) => s.discordRpc === false);
  assert.deepEqual(await state("discordWhilePlaying"), [true, true]);
  assert.deepEqual(await state("discordShowProfile"), [true, true]);

  await page.click(control("discordRpc"));
  await page.toast("Discord status on.", "success");
  await settings((s) => s.discordRpc === true);
  assert.deepEqual(await state("discordWhilePlaying"), [true, false]);
  assert.deepEqual(await state("discordShowProfile"), [true, false]);

  await page.click(control("discordWhilePlaying"));
  await settings((s) => s.discordWhilePlaying === false);
  await waitFor(async () => (await state("discordShowProfile"))[1] === true, { what: "Show profile name disabled" });

  for (const name of ["dailyReminder", "autoUpdateCheck"]) {
    await page.click(control(name));
    await settings((s) => s[name] === false, `${name} saved off`);
  }
});

test("animations go off at once and the save confirms it", async () => {
  await page.clearToasts();
  await page.click(control("animations"));
  assert.equal(await page.js("return document.documentElement.classList.contains('no-anim');"), true);
  await page.toast("Animations off.", "success");
  await settings((s) => s.animations === false);
  // Still pictures instead of the animated logo, no snow.
  assert.equal(await page.js("return getComputedStyle(document.querySelector('#snow')).display;"), "none");
  assert.match(await page.js("return getComputedStyle(document.querySelector('.brand-logo img')).content;"), /logo-3d\.png/);
  await page.click(control("animations"));
  await page.toast("Animations on.", "success");
  await settings((s) => s.animations === true);
  assert.equal(await page.js("return document.documentElement.classList.contains('no-anim');"), false);
});

test("the Java path is saved by Save or Enter, and comes back trimmed", async () => {
  await page.type(control("javaPath"), "  /opt/java/bin/java  ");
  // Typing alone saves nothing.
  assert.equal(page.readJson("settings.json").javaPath, "");
  await page.clearToasts();
  await page.click("#settingsForm button[type=submit]");
  await page.toast("Settings saved.", "success");
  await settings((s) => s.javaPath === "/opt/java/bin/java");
  assert.equal(await page.js("return document.querySelector(arguments[0]).value;", control("javaPath")), "/opt/java/bin/java");

  await page.type(control("javaPath"), "/usr/bin/java");
  await page.$(control("javaPath")).then((e) => e.sendKeys(Key.ENTER));
  await settings((s) => s.javaPath === "/usr/bin/java");
});

test("the accent applies at once and the holiday theme overrides it", async () => {
  await page.choose(control("holidayTheme"), "off");
  await settings((s) => s.holidayTheme === "off");
  await waitFor(() => page.js("return !document.documentElement.classList.contains('xmas');"), { what: "the theme off" });
  await page.click("#accentSwatches .swatch[title=Green]");
  assert.equal(await page.js("return document.documentElement.style.getPropertyValue('--accent');"), "#10b981");
  await settings((s) => s.accent === "green");
  await waitFor(() => page.js("return document.querySelector('#accentSwatches .swatch.on').title === 'Green';"), { what: "the green swatch" });
  assert.equal(await page.text("#accentHint"), "Colour of buttons, highlights and the background glow.");

  await page.choose(control("holidayTheme"), "on");
  await settings((s) => s.holidayTheme === "on");
  await waitFor(() => page.js("return document.documentElement.classList.contains('xmas');"), { what: "the theme on" });
  assert.equal(await page.js("return document.documentElement.style.getPropertyValue('--accent');"), "#dc2626");
  assert.equal(await page.text("#accentHint"), "Used again when the Christmas theme is off. The theme brings its own colours.");
  assert.match(await page.text("#xmasGreet"), /^(❄ Merry Christmas|✨ Happy New Year)$/);
  assert.equal(await page.js("return document.querySelectorAll('#xmasLights .bulb').length;"), 18);
  // Choosing an accent under the theme saves it but keeps the holiday colours.
  await page.click("#accentSwatches .swatch[title=Blue]");
  await settings((s) => s.accent === "blue");
  assert.equal(await page.js("return document.documentElement.style.getPropertyValue('--accent');"), "#dc2626");
});

test("a manual update check shows the native failure with its prefix and gives the button back", async () => {
  await page.clearToasts();
  await page.click("#checkUpdate");
  const [text] = await waitFor(async () => (await page.toasts()).find(([, cls]) => cls === "toast error"), { what: "the error toast" });
  // Until the launcher update subsystem exists the command answers its placeholder text; with
  // it, the release list cannot be read here (no server), which fails the same way.
  assert.match(text, /^Could not check for updates: .+/);
  await waitFor(async () => (await page.text("#checkUpdate")) === "Check for updates", { what: "the button back" });
  assert.equal(await page.js("return document.querySelector('#checkUpdate').disabled;"), false);
  assert.equal(await page.js("return document.querySelector('#updateCard').hidden;"), true);
});

test("the update card, its notes dialog and a failed install as the page shows them", async () => {
  // The page learns of an update only from the native check; the card is drawn from that answer.
  const card = await page.js(`
    launcherUpdate.info = { version: '1.2.0', currentVersion: '1.1.8', notes: 'Faster starts\\n<b>New</b> shop', date: '2026-12-12' };
    showUpdateCard();
    const q = (css) => document.querySelector(css);
    return [q('#updateCard').hidden, q('#updateTitle').textContent, q('#updateSub').textContent, q('#updateNotes').hidden];`);
  assert.deepEqual(card, [false, "Launcher 1.2.0 available", "You have 1.1.8", false]);

  await page.click("#updateNotes");
  await page.waitModal(true);
  assert.deepEqual(await page.js(`const m = document.querySelector('#modal');
    return [m.querySelector('h2').textContent, m.querySelector('p.muted').textContent, m.querySelector('.notes').textContent, !!m.querySelector('.notes b'),
            [...m.querySelectorAll('.form-actions button')].map((b) => b.textContent)];`),
    ["What's new in 1.2.0", "December 12, 2026", "Faster starts\n<b>New</b> shop", false, ["Later", "Update now"]]);
  await page.click("#modal .btn.ghost");
  await page.waitModal(false);

  // Download and install progress on the card.
  assert.deepEqual(await page.js(`
    launcherUpdate.installing = true;
    const q = (css) => document.querySelector(css);
    const seen = [];
    for (const p of [{ stage: 'download', done: 50, total: 200 }, { stage: 'download', done: 60, total: null }, { stage: 'install', done: 200, total: 200 }]) {
      onUpdateProgress(p);
      seen.push([q('#updateInstall').textContent, q('#updateFill').style.width, q('#updateFill').classList.contains('indet')]);
    }
    seen.push(q('#updateSub').textContent);
    launcherUpdate.installing = false;
    showUpdateCard();
    q('#updateInstall').textContent = 'Update now';
    return seen;`),
    [["Downloading 25%", "25%", false], ["Downloading 25%", "25%", false], ["Installing…", "100%", false], "The launcher restarts in a moment"]);

  // The native side refuses the install: its text as a toast, the card given back.
  await page.clearToasts();
  await page.click("#updateInstall");
  const [text] = await waitFor(async () => (await page.toasts()).find(([, cls]) => cls === "toast error"), { what: "the error toast" });
  assert.ok(["No launcher update is ready. Check for updates first.", "Not available yet."].includes(text), text);
  await waitFor(async () => (await page.text("#updateInstall")) === "Update now", { what: "the button back" });
  assert.deepEqual(await page.js("return [document.querySelector('#updateInstall').disabled, document.querySelector('#updateBar').hidden, launcherUpdate.installing];"),
    [false, true, false]);

  // A release without notes has no "What's new".
  assert.equal(await page.js("launcherUpdate.info = { version: '1.2.1', currentVersion: '1.1.8', notes: '', date: '' }; showUpdateCard(); return document.querySelector('#updateNotes').hidden;"), true);
});
