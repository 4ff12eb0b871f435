// The Mods screen against a fake Modrinth: the Browse tab lists the catalogue's hits (without
// the mods the installation provides) page after page, Install brings a mod with its required
// dependency and says so, the Installed list lets the player switch a mod off, remove one and
// update one, and another profile gets a search of its own.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { start, startFake, waitFor } from "./support.mjs";

const { env, stop: stopFake, lines, child } = await startFake(process.env.QUORVANE_PAGE_FAKE_MODRINTH, "the fake Modrinth");
// The mod searches the fake has answered, as "version=<v> query=<q> offset=<n>".
const searches = () => lines.filter((l) => l.startsWith("SEARCH ")).map((l) => l.slice(7));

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
  // The catalogue sent all three hits, one of them the installation's own Fabric API, on one
  // page: there is nothing more to load, though the list holds fewer cards than the total.
  assert.equal(await page.js("return document.querySelector('#modMore').hidden;"), true);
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

test("Load more goes on after the last hit the catalogue sent, and no card appears twice", async () => {
  await page.show("mods");
  await page.click('#modsTabs .tab[data-tab="browse"]');
  const before = searches().length;
  await page.type("#modSearch", "pages");
  // The first page: 20 hits with Fabric API first, which the list leaves out.
  const firstPage = ["Sodium", "Lithium", ...Array.from({ length: 17 }, (_, i) => "Mod " + String(i + 1).padStart(2, "0"))];
  await waitFor(async () => (await cardTitles()).join() === firstPage.join(), { what: "the first page of 19 cards" });
  assert.equal(await page.js("return document.querySelector('#modMore').hidden;"), false);
  await page.click("#modMore");
  const all = [...firstPage, "Mod 18", "Mod 19", "Mod 20"];
  await waitFor(async () => (await cardTitles()).length === all.length, { what: "the second page" });
  assert.deepEqual(await cardTitles(), all);
  assert.deepEqual(searches().slice(before).filter((s) => s.includes("query=pages")).map((s) => s.split(" ").pop()), ["offset=0", "offset=20"]);
  // The 23 hits of the catalogue are all loaded.
  assert.equal(await page.js("return document.querySelector('#modMore').hidden;"), true);
});

test("another profile gets its own search, also when it was chosen on the Installed tab", async () => {
  const other = await page.js(`
    return invoke("profile_create", { input: { ...state.boot.defaults, name: "Old times", mcVersion: "1.20.1" } })
      .then((p) => { replaceProfile(p); renderAll(); return p.id; });`);
  const first = await page.js("return state.selected;");
  await page.click('#modsTabs .tab[data-tab="installed"]');
  await page.choose("#modsProfile", other);
  await waitFor(async () => (await page.text("#modList")) === "No mods yet. Open “Browse Modrinth” to add some.", { what: "the other profile's empty list" });
  await page.click('#modsTabs .tab[data-tab="browse"]');
  await waitFor(async () => (await cardTitles()).join() === "Old Mod", { what: "the results for Minecraft 1.20.1" });
  assert.match(searches().at(-1), /^version=1\.20\.1 /);

  // Back, with the Browse tab open: the first profile's version is searched again.
  await page.choose("#modsProfile", first);
  await waitFor(async () => (await cardTitles())[0] === "Sodium", { what: "the first profile's results" });
  assert.ok(!(await cardTitles()).includes("Old Mod"));
  assert.match(searches().at(-1), new RegExp("^version=" + (await page.js("return state.profiles.find((p) => p.id === arguments[0]).mcVersion;", first)).replace(/\./g, "\\.") + " "));
});

test("an update keeps a dependency's mark, from its own Update button and from the mod that requires it", async () => {
  await page.show("mods");
  await page.click('#modsTabs .tab[data-tab="installed"]');
  // From the first test Sodium is left, switched off; it is removed and installed again, which
  // brings Lithium back as its dependency.
  await waitFor(async () => (await rows()).map((r) => r.title).join() === "Sodium", { what: "Sodium alone" });
  await page.clearToasts();
  await page.click("#modList .mod-row .icon-btn");
  await page.toast("Removed Sodium.", "");
  await page.click('#modsTabs .tab[data-tab="browse"]');
  await page.type("#modSearch", " ");
  await waitFor(async () => (await cardTitles()).join() === "Sodium,Lithium", { what: "the default results" });
  await page.click("#modResults .mod-card button");
  await page.toast("Installed Sodium + Lithium.", "success");

  // Newer versions appear: Sodium 0.6.6 requires Lithium 0.14.4.
  child.stdin.write("publish\n");
  await waitFor(() => lines.includes("PUBLISHED"), { what: "the newer versions" });
  await page.show("home");
  await page.show("mods");
  await page.click('#modsTabs .tab[data-tab="installed"]');
  await waitFor(async () => (await page.text("#modsUpdateText")) === "2 updates available", { what: "the update check" });
  assert.deepEqual((await rows()).map((r) => [r.title, r.chips]), [["Lithium", ["Dependency", "Update 0.14.4"]], ["Sodium", ["Update 0.6.6"]]]);

  await page.clearToasts();
  await page.click("#modList .mod-row:nth-child(1) .btn");
  await page.toast("Installed Lithium.", "success");
  await waitFor(async () => (await rows())[0].sub === "0.14.4 · lithium-fabric-0.14.4.jar", { what: "Lithium updated" });
  assert.deepEqual((await rows()).map((r) => [r.title, r.chips]), [["Lithium", ["Dependency"]], ["Sodium", ["Update 0.6.6"]]]);

  await page.clearToasts();
  await page.click("#modList .mod-row:nth-child(2) .btn");
  await page.toast("Installed Sodium.", "success");
  await waitFor(async () => (await rows())[1].sub === "0.6.6 · sodium-fabric-0.6.6+mc" + (await page.js("return state.profiles[0].mcVersion;")) + ".jar", { what: "Sodium updated" });
  assert.deepEqual((await rows()).map((r) => [r.title, r.chips]), [["Lithium", ["Dependency"]], ["Sodium", []]]);
  assert.equal(await page.js("return document.querySelector('#modsUpdateAll').hidden;"), true);
});
