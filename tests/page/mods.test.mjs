// The Mods screen against a fake Modrinth: the Browse tab lists the catalogue's hits (without
// the mods the installation provides), Install brings a mod with its required dependency and
// says so, and the Installed list lets the player switch a mod off and remove one.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { start, startFake, waitFor } from "./support.mjs";

const { env, stop: stopFake } = await startFake(process.env.QUORVANE_PAGE_FAKE_MODRINTH, "the fake Modrinth");

const page = await start("page-mods", { env });
test.after(async () => {
  await page.stop();
  stopFake();
});

const cardTitles = () => page.js("return [...document.querySelectorAll('#modResults .mod-card b')].map((b) => b.textContent);");
const rows = () => page.js(`return [...document.querySelectorAll('#modList .mod-row')].map((r) => ({
  title: r.querySelector('.mod-title b').textContent,
  chips: [...r.querySelectorAll('.chip')].map((c) => c.textContent),
  sub: r.querySelector('.mod-sub').textContent,
  text: r.textContent,
  on: r.querySelector('.switch').checked,
  off: r.classList.contains('off') }));`);

test("a mod is found, installed with its dependency, switched off and removed", async () => {
  await waitFor(() => page.js("return state.boot !== null && state.profiles.length > 0;"), { what: "start-up" });
  const profileId = await page.js("return state.selected;");
  const modsDir = path.join(page.dataDir, "instances", profileId, "mods");

  await page.show("mods");
  await waitFor(async () => (await page.text("#modList")) === "No mods yet. Open “Browse Modrinth” to add some.", { what: "the empty list" });
  assert.equal(await page.text("#modsCount"), "0");
  const option = await page.js("const o = document.querySelector('#modsProfile').selectedOptions[0]; return o.textContent;");
  assert.match(option, / · \d/);

  await page.click('#modsTabs .tab[data-tab="browse"]');
  await waitFor(async () => (await cardTitles()).length === 2, { what: "the search results" });
  assert.deepEqual(await cardTitles(), ["Sodium", "Lithium"]);
  const first = await page.js(`const c = document.querySelector('#modResults .mod-card');
    return { by: c.querySelector('.mod-card-title span').textContent, dl: c.querySelector('.mod-dl').textContent,
             tip: c.querySelector('.mod-dl').title, icon: c.querySelector('.mod-icon').textContent,
             button: c.querySelector('button').textContent };`);
  assert.deepEqual(first, { by: "by jellysquid3", dl: "15.3M", tip: "15,300,000 downloads", icon: "S", button: "Install" });
  // The catalogue counted three hits, one of them the installation's own Fabric API: the list
  // holds fewer than the total, so "Load more" stays offered.
  assert.equal(await page.js("return document.querySelector('#modMore').hidden;"), false);
  await page.shot("mods-browse.png");

  await page.clearToasts();
  await page.click("#modResults .mod-card button");
  await page.toast("Installed Sodium + Lithium.", "success");
  await waitFor(async () => (await page.js("return [...document.querySelectorAll('#modResults .mod-card button')].map((b) => b.textContent + (b.disabled ? '!' : ''));")).join() === "✓ Installed!,✓ Installed!", { what: "both cards installed" });
  assert.deepEqual(fs.readdirSync(modsDir).sort(), ["lithium-fabric-0.14.3.jar", "sodium-fabric-0.6.5+mc" + (await page.js("return state.profiles[0].mcVersion;")) + ".jar"].sort());

  await page.click('#modsTabs .tab[data-tab="installed"]');
  await waitFor(async () => (await rows()).length === 2, { what: "two installed rows" });
  const listed = await rows();
  assert.deepEqual(listed.map((r) => [r.title, r.chips, r.on]), [["Lithium", ["Dependency"], true], ["Sodium", [], true]]);
  assert.equal(listed[0].sub, "0.14.3 · lithium-fabric-0.14.3.jar");
  assert.equal(listed[0].text, "L" + "Lithium" + "Dependency" + "0.14.3 · lithium-fabric-0.14.3.jar");
  assert.equal(await page.text("#modsCount"), "2");
  // Each visit checks for updates; the fake catalogue knows nothing newer.
  await page.show("home");
  await page.show("mods");
  await waitFor(async () => (await page.text("#modsUpdateText")) === "All mods are up to date.", { what: "the update check" });
  assert.equal(await page.js("return document.querySelector('#modsUpdateAll').hidden;"), true);
  await page.shot("mods-installed.png");

  // Switch Sodium off: its file gets the ".disabled" ending and its row dims.
  await page.click("#modList .mod-row:nth-child(2) .switch");
  await waitFor(() => fs.readdirSync(modsDir).some((f) => f.endsWith(".jar.disabled")), { what: "the disabled file" });
  await waitFor(async () => (await rows())[1].off === true, { what: "the dimmed row" });

  // Remove Lithium.
  await page.clearToasts();
  await page.click("#modList .mod-row:nth-child(1) .icon-btn");
  await page.toast("Removed Lithium.", "");
  await waitFor(async () => (await rows()).length === 1, { what: "one row left" });
  assert.ok(!fs.readdirSync(modsDir).some((f) => f.startsWith("lithium")));
  const store = JSON.parse(fs.readFileSync(path.join(page.dataDir, "instances", profileId, "quorvane-mods.json"), "utf8"));
  assert.deepEqual(Object.keys(store.files), [await page.js("return document.querySelector('#modList .mod-row .mod-sub').textContent.split(' · ')[1];")]);
  await page.shot("mods-after.png");
});
