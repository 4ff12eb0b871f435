// News, the servers' state and the partner-server picker in the real launcher, against a fake
// backend and download server on 127.0.0.1: the cards and their empty and failure states, the
// status line, the picker and the chosen server in settings.json.
import test from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { start, waitFor } from "./support.mjs";

// What the fake servers answer, by path: [status, body]; tests change it between loads.
const answers = new Map();
const served = [];
const server = http.createServer((req, res) => {
  const path = req.url.split("?")[0];
  served.push({ method: req.method, url: req.url, authorization: req.headers.authorization });
  const [status, body] = answers.get(path) || [404, ""];
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(typeof body === "string" ? body : JSON.stringify(body));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const NEWS = {
  items: [
    { title: "Season two", summary: "New capes & <b>halos</b>", publishedAt: "2026-03-05T12:00:00Z", pinned: false },
    { title: "<img src=x onerror=alert(1)>Pinned note", pinned: true, publishedAt: "2026-11-20T12:00:00Z" },
    { title: "No date", summary: "" },
  ],
};
const PARTNERS = {
  servers: [
    { id: "sky", name: "SkyBlock Realm", address: "play.sky.example", description: "Islands in the sky", versions: "1.20 – 1.21" },
    { id: "pvp", name: "Arena", address: "arena.example:25570" },
  ],
};
answers.set("/v1/news", [200, NEWS]);
answers.set("/v1/status", [200, { maintenance: false, state: "operational", onlinePlayers: 0 }]);
answers.set("/launcher/partners.json", [200, PARTNERS]);

const page = await start("page-online", { env: { QUORVANE_URL_BACKEND: base, QUORVANE_URL_DOWNLOADS: base } });
test.after(async () => {
  await page.stop();
  server.close();
});

const cards = () => page.js(`return [...document.querySelectorAll('#news .news-card')].map((c) => ({
  tag: c.querySelector('.tag') ? c.querySelector('.tag').textContent : null,
  title: c.querySelector('h4').textContent,
  summary: c.querySelector('p') ? c.querySelector('p').textContent : null,
  date: c.querySelector('time') ? c.querySelector('time').textContent : null,
  elements: c.querySelectorAll('b, img').length,
}));`);
const statusLine = () => page.js("return [document.querySelector('#statusDot').className, document.querySelector('#statusText').textContent];");
const newsText = () => page.js("const e = document.querySelector('#news .empty'); return e ? e.textContent : null;");
const refresh = () => page.click("#newsReload");
// Runs a loader of the page and waits for it to end.
const reloadPartners = () => page.jsAsync("const done = arguments[arguments.length - 1]; loadPartners().then(() => done(true));");

test("news cards and the status line from the backend", async () => {
  await waitFor(async () => (await cards()).length === 3, { what: "three news cards" });
  assert.deepEqual(await cards(), [
    { tag: null, title: "Season two", summary: "New capes & <b>halos</b>", date: "March 5, 2026", elements: 0 },
    { tag: "Pinned", title: "<img src=x onerror=alert(1)>Pinned note", summary: null, date: "November 20, 2026", elements: 0 },
    { tag: null, title: "No date", summary: null, date: null, elements: 0 },
  ]);
  await waitFor(async () => (await statusLine())[0] === "dot ok", { what: "the green dot" });
  assert.deepEqual(await statusLine(), ["dot ok", "Servers online · 0 online"]);
  // The public reads carry no credentials.
  assert.ok(served.every((r) => r.authorization === undefined));
  assert.ok(served.some((r) => r.url === "/v1/news?limit=6"));
  await page.shot("home-news.png");
});

test("empty and failed news, maintenance and an outage", async () => {
  await page.clearToasts();
  answers.set("/v1/news", [200, {}]);
  answers.set("/v1/status", [200, { maintenance: true, state: "operational", onlinePlayers: 12 }]);
  await refresh();
  await waitFor(async () => (await newsText()) === "No news yet.", { what: "No news yet." });
  await waitFor(async () => (await statusLine())[1] === "Maintenance", { what: "Maintenance" });
  assert.deepEqual(await statusLine(), ["dot warn", "Maintenance"]);

  answers.set("/v1/news", [500, { error: { message: "boom" } }]);
  answers.set("/v1/status", [200, { maintenance: false, state: "degraded", onlinePlayers: "many" }]);
  await refresh();
  await waitFor(async () => (await newsText()) === "News are not available right now.", { what: "the news failure" });
  await waitFor(async () => (await statusLine())[1] === "Servers online", { what: "Servers online" });
  assert.deepEqual(await statusLine(), ["dot warn", "Servers online"]);

  answers.set("/v1/status", [503, ""]);
  await refresh();
  await waitFor(async () => (await statusLine())[0] === "dot bad", { what: "the red dot" });
  assert.deepEqual(await statusLine(), ["dot bad", "Quorvane servers offline"]);
  // No toast for either failure.
  assert.deepEqual(await page.toasts(), []);
});

const pickButton = () => page.js(`const b = document.querySelector('#serverPick');
  return { hidden: b.hidden, chosen: b.classList.contains('chosen'), label: document.querySelector('#serverPickLabel').textContent, title: b.title };`);
const rows = () => page.js(`return [...document.querySelectorAll('#modal .partner-row')].map((r) => ({
  name: r.querySelector('.partner-name').textContent,
  lines: [...r.querySelectorAll('.partner-desc, .partner-address')].map((l) => l.textContent),
  active: r.classList.contains('active'),
  check: !!r.querySelector('.partner-check'),
}));`);
const pickRow = (name) => page.js(`[...document.querySelectorAll('#modal .partner-row')].find((r) => r.querySelector('.partner-name').textContent.startsWith(arguments[0])).click();`, name);

test("the partner picker saves the chosen server", async () => {
  await waitFor(async () => !(await pickButton()).hidden, { what: "the Join server button" });
  assert.deepEqual(await pickButton(), { hidden: false, chosen: false, label: "Join server", title: "Join a partner server right after the game has loaded" });
  await page.click("#serverPick");
  await page.waitModal(true);
  assert.equal(await page.text("#modal h2"), "Join a partner server");
  assert.deepEqual(await rows(), [
    { name: "No server", lines: ["Start in the main menu as usual"], active: true, check: true },
    { name: "SkyBlock Realm1.20 – 1.21", lines: ["Islands in the sky", "play.sky.example"], active: false, check: false },
    { name: "Arena", lines: ["arena.example:25570"], active: false, check: false },
  ]);
  await page.shot("partner-picker.png");
  await pickRow("Arena");
  await page.waitModal(false);
  const saved = await page.store("settings.json", (s) => s.joinServer === "arena.example:25570", "joinServer saved");
  assert.equal(saved.joinServer, "arena.example:25570");
  assert.deepEqual(await pickButton(), { hidden: false, chosen: true, label: "Arena", title: "Joins arena.example:25570 as soon as the game has loaded" });
  assert.equal(await page.js("return chosenPartner() && chosenPartner().id;"), "pvp");
  // The icon without a picture is the name's first letter.
  assert.equal(await page.text("#serverPickIcon"), "A");

  await page.click("#serverPick");
  await page.waitModal(true);
  assert.deepEqual((await rows()).map((r) => [r.active, r.check]), [[false, false], [false, false], [true, true]]);
  await pickRow("No server");
  await page.waitModal(false);
  await page.store("settings.json", (s) => s.joinServer === "", "joinServer cleared");
  assert.equal((await pickButton()).label, "Join server");
});

test("a chosen server that left the list is not joined, and an empty list hides the button", async () => {
  await page.js("return setJoinServer('gone.example');");
  await page.store("settings.json", (s) => s.joinServer === "gone.example");
  assert.equal(await page.js("return chosenPartner();"), null);
  assert.equal((await pickButton()).label, "Join server");

  answers.set("/launcher/partners.json", [200, { servers: [] }]);
  await reloadPartners();
  assert.equal((await pickButton()).hidden, true);
  // A failed load keeps the last list.
  answers.set("/launcher/partners.json", [200, PARTNERS]);
  await reloadPartners();
  assert.equal((await pickButton()).hidden, false);
  answers.set("/launcher/partners.json", [500, ""]);
  await reloadPartners();
  assert.equal((await pickButton()).hidden, false);
  assert.equal(await page.js("return partners.list.length;"), 2);
});
