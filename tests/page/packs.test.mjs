// The Texture Packs screen against a fake Modrinth: the Browse tab searches with a filter chip,
// Download brings a pack that is marked for another Minecraft version and says so, and the
// Installed list turns it on in the game's options file (shown as "On · #1") and off again.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { start, startFake, waitFor } from "./support.mjs";

const { env, stop: stopFake } = await startFake(process.env.QUORVANE_PAGE_FAKE_MODRINTH, "the fake Modrinth");

const page = await start("page-packs", { env });
test.after(async () => {
  await page.stop();
  stopFake();
});

const cards = () => page.js(`return [...document.querySelectorAll('#packResults .pack-card')].map((c) => ({
  title: c.querySelector('.mod-card-title b').textContent,
  tags: [...c.querySelectorAll('.pack-tags .chip')].map((t) => t.textContent),
  button: c.querySelector('.mod-foot button').textContent }));`);
const rows = () => page.js(`return [...document.querySelectorAll('#packList .mod-row')].map((r) => ({
  title: r.querySelector('.mod-title b').textContent,
  chips: [...r.querySelectorAll('.chip')].map((c) => c.textContent),
  on: r.querySelector('.switch').checked,
  disabled: r.querySelector('.switch').disabled,
  off: r.classList.contains('off') }));`);

test("a pack is found with a filter, downloaded, turned on as #1 and off again", async () => {
  await waitFor(() => page.js("return state.boot !== null && state.profiles.length > 0;"), { what: "start-up" });
  const profileId = await page.js("return state.selected;");
  const mc = await page.js("return state.profiles[0].mcVersion;");
  const instance = path.join(page.dataDir, "instances", profileId);

  await page.show("packs");
  await waitFor(async () => (await page.text("#packList")) === "No texture packs yet. Open “Browse Modrinth” to add some.", { what: "the empty list" });
  assert.equal(await page.text("#packsCount"), "0");
  assert.equal(await page.text("#packThisVersionText"), "Only for " + mc);

  await page.click('#packsTabs .tab[data-tab="browse"]');
  await waitFor(async () => (await cards()).length === 2, { what: "the search results" });
  assert.deepEqual(await cards(), [
    { title: "Faithful 32x", tags: ["32x", "Simplistic", "Vanilla-like"], button: "Download" },
    // Marked only for another version: the amber chip comes first; display categories are empty,
    // so the categories give the tags.
    { title: "Clean GUI", tags: ["Not for " + mc, "16x", "GUI", "Simplistic"], button: "Download" },
  ]);
  assert.equal(await page.js("return document.querySelector('#packFilterReset').hidden;"), true);
  await page.shot("packs-browse.png");

  // One chip: the search asks again with it, the count shows 1 and Reset appears.
  await page.click("#packFilterBtn");
  assert.equal(await page.js("return document.querySelector('#packFilterBtn').getAttribute('aria-expanded');"), "true");
  await page.js(`[...document.querySelectorAll('#packFilters [data-group="features"] .filter-chip')]
    .find((c) => c.textContent === 'GUI').click();`);
  await waitFor(async () => (await cards()).map((c) => c.title).join() === "Clean GUI", { what: "the filtered results" });
  assert.equal(await page.text("#packFilterCount"), "1");
  assert.equal(await page.js("return document.querySelector('#packFilterReset').hidden;"), false);
  assert.equal(await page.js("return document.querySelector('#packFilters .filter-chip.on').getAttribute('aria-pressed');"), "true");
  await page.shot("packs-filtered.png");

  // Download: it is not marked for this Minecraft version, so two toasts.
  await page.clearToasts();
  await page.click("#packResults .pack-card .mod-foot button");
  await page.toast("Downloaded Clean GUI. Turn it on under “Installed”.", "success");
  await page.toast("Clean GUI is not marked for Minecraft " + mc + ", it may look wrong in places.", "");
  await waitFor(async () => (await cards())[0].button === "✓ Downloaded", { what: "the downloaded card" });
  assert.deepEqual(fs.readdirSync(path.join(instance, "resourcepacks")), ["CleanGUI.zip"]);

  await page.click('#packsTabs .tab[data-tab="installed"]');
  await waitFor(async () => (await rows()).length === 1, { what: "the installed row" });
  assert.deepEqual(await rows(), [{ title: "Clean GUI", chips: [], on: false, disabled: false, off: true }]);

  // The profile never started: there is no options file to write the pack into.
  await page.clearToasts();
  await page.click("#packList .mod-row .switch");
  await page.toast("Start this profile once, then texture packs can be turned on here.", "error");
  await waitFor(async () => { const r = await rows(); return r[0].on === false && !r[0].disabled; }, { what: "the switch back off" });

  fs.writeFileSync(path.join(instance, "options.txt"), "fov:0.0\n");
  await page.clearToasts();
  await page.click("#packList .mod-row .switch");
  await page.toast("Clean GUI is on. The game uses it the next time it starts.", "success");
  await waitFor(async () => (await rows())[0].chips.join() === "On · #1", { what: "the On · #1 chip" });
  assert.equal(fs.readFileSync(path.join(instance, "options.txt"), "utf8"),
    'fov:0.0\nresourcePacks:["vanilla","file/CleanGUI.zip"]\nincompatibleResourcePacks:["file/CleanGUI.zip"]\n');
  await page.shot("packs-installed.png");

  await page.click("#packList .mod-row .switch");
  await waitFor(async () => { const r = await rows(); return r[0].off && r[0].chips.length === 0; }, { what: "the pack turned off" });
  assert.equal(fs.readFileSync(path.join(instance, "options.txt"), "utf8"),
    'fov:0.0\nresourcePacks:["vanilla"]\nincompatibleResourcePacks:[]\n');
});
