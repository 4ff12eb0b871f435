// The cosmetics shop with the daily reward, the skin preview and the friends screen in the real
// launcher. The public catalogue comes from a fake backend on 127.0.0.1; the account-bound
// commands are answered inside the page by a stand-in for the native bridge (a signed-in
// session needs a Minecraft token, which the native tests cover against the same fake backend),
// so that each answer, failure and late arrival is chosen by the test.
import test from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { start, waitFor } from "./support.mjs";

const CATALOG = {
  items: [
    { id: "halo_gold", type: "halo", name: "Golden Halo", rarity: "legendary", description: "Shines.", price: 80, durationDays: 30, defaultOwned: false },
    { id: "cape_galaxy", type: "cape", name: "Galaxy Cape", rarity: "epic", price: 500, durationDays: 30, defaultOwned: false },
    { id: "cape_quorvane", type: "cape", name: "Quorvane Cape", rarity: "exclusive", price: null, durationDays: 0, defaultOwned: true },
    { id: "hat_top", type: "hat", name: "<b>Top</b> Hat", rarity: "rare", price: null, durationDays: 0, defaultOwned: false },
    { id: "badge_beta", type: "badge", name: "Beta Badge", rarity: "common", price: null, defaultOwned: true },
    { id: "wings_x", type: "wings", name: "Odd Wings", rarity: "mythic", price: 100, durationDays: 7, defaultOwned: false, previewUrl: "http://insecure.example/w.png" },
    "not an item",
    { type: "hat", name: "no id" },
  ],
};
let catalogAnswer = [200, CATALOG];
const server = http.createServer((req, res) => {
  const [status, body] = req.url === "/v1/cosmetics" ? catalogAnswer : [404, ""];
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(typeof body === "string" ? body : JSON.stringify(body));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;

// A locale of its own, so that the digit grouping the page shows is known here.
const page = await start("page-social", { env: { QUORVANE_URL_BACKEND: base, LANG: "en_US.UTF-8" } });
test.after(async () => {
  await page.stop();
  server.close();
});

const ALICE = "0123abcd-0000-4000-8000-00000000000a";
const BOB = "0123abcd-0000-4000-8000-00000000000b";

// The stand-in: answers[cmd] is a value, {err: text} or a function of the arguments; with
// hold on, answers wait in `pending` until the test releases them. Every call is noted.
await page.js(`
  const real = bridge.invoke;
  const ACCOUNT = new Set(["me", "daily_status", "daily_claim", "cosmetic_equip", "cosmetic_buy", "friends_list", "friends_request", "friends_action"]);
  window.__fake = { answers: {}, calls: [], hold: false, pending: [] };
  bridge.invoke = (cmd, args) => {
    if (!ACCOUNT.has(cmd)) return real(cmd, args);
    __fake.calls.push([cmd, args || {}, state.active]);
    let a = __fake.answers[cmd];
    if (typeof a === "function") a = a(args || {});
    const settle = (resolve, reject) => (a && a.err !== undefined ? reject(a.err) : resolve(a === undefined ? null : JSON.parse(JSON.stringify(a))));
    return new Promise((resolve, reject) => {
      if (__fake.hold) __fake.pending.push(() => settle(resolve, reject));
      else setTimeout(() => settle(resolve, reject), 0);
    });
  };
  // No picture leaves the machine: heads come from the page itself.
  heads.avatar = () => "logo.png";
  heads.skin = () => "data:,missing";
`);
const fake = (answers) => page.js("Object.assign(__fake.answers, arguments[0]);", answers);
const calls = () => page.js("return __fake.calls.map(([c, a]) => [c, a]);");
const clearCalls = () => page.js("__fake.calls.length = 0;");
const signIn = (uuid, name) => page.js(`
  state.accounts = [{ uuid: arguments[0], name: arguments[1] }];
  state.active = arguments[0];
  resetCosmetics(); resetFriends(); updateSkinPreview();`, uuid, name);
const run = (script, ...args) => page.jsAsync(`const done = arguments[arguments.length - 1]; Promise.resolve((async () => { ${script} })()).then(() => done(true), (e) => done(String(e)));`, ...args);

const inMinutes = (m) => new Date(Date.now() + m * 60000).toISOString();
const DAILY = {
  claimedToday: false, streak: 3, bestStreak: 5, nextClaimAt: inMinutes(-1), next: { coins: 25 },
  upcoming: [{ day: 4, coins: 25 }, { day: 5, coins: 30 }, { day: 6, coins: 35 }, { day: 7, coins: 40, bonus: 10 }, { day: 8, coins: 45 }, { day: 9, coins: 50 }, { day: 10, coins: 55 }],
};
const ME = {
  coins: 1234567,
  cosmetics: {
    owned: [{ id: "cape_galaxy", expiresAt: "2027-03-05T12:00:00Z" }, { id: "cape_quorvane", expiresAt: null }, { id: "wings_x" }],
    equipped: { cape: { id: "cape_galaxy" } },
  },
};

const cards = () => page.js(`return [...document.querySelectorAll('#cosmeticsBody .cos-card')].map((c) => ({
  id: c.dataset.id,
  name: c.querySelector('.cos-name strong').textContent,
  equipped: c.classList.contains('equipped'),
  rarity: c.querySelector('.cos-rarity').textContent,
  note: c.querySelector('.cos-when') ? c.querySelector('.cos-when').textContent : null,
  actions: [...c.querySelectorAll('.cos-actions > *')].map((a) => a.textContent),
  picture: c.querySelector('.cos-pic') ? c.querySelector('.cos-pic').getAttribute('src') : null,
}));`);
const chips = () => page.js("return [...document.querySelectorAll('.cos-filters .fchip')].map((c) => [c.dataset.filter, c.textContent, c.getAttribute('aria-pressed')]);");
const daily = () => page.js(`const c = document.querySelector('.daily-card'); return c && {
  text: [...c.querySelectorAll('.daily-texts p')].map((p) => p.textContent),
  button: c.querySelector('.daily-top > .btn') ? c.querySelector('.daily-top > .btn').textContent : null,
  days: [...c.querySelectorAll('.daily-day')].map((d) => [d.querySelector('.daily-label').textContent, d.querySelector('.daily-coins').textContent, d.className, !!d.querySelector('.daily-bonus')]),
};`);
const badge = (css) => page.js("const b = document.querySelector(arguments[0]); return b.hidden ? null : [b.textContent, b.className, b.title];", css);
const clickCard = (id, act) => page.js("document.querySelector(`.cos-card[data-id=\"${arguments[0]}\"] [data-act=\"${arguments[1]}\"]`).click();", id, act);

test("signed out: the catalogue loads, the account parts ask to sign in", async () => {
  await page.show("cosmetics");
  await waitFor(async () => (await cards()).length === 6, { what: "six cosmetic cards" });
  assert.ok((await cards()).every((c) => c.actions.length === 0));
  assert.equal(await page.js("return document.querySelector('#coinPill').hidden;"), true);
  assert.equal(await badge("#dailyBadge"), null);
  assert.deepEqual((await daily()).text, ["Sign in to collect free QuorCoins every day."]);
  assert.equal(await page.text(".cos-note"), "Sign in to equip cosmetics. Changes show up in game within a few seconds.");
  assert.equal(await page.js("return document.querySelector('#skinStage').hidden;"), true);
  await page.show("friends");
  assert.equal(await page.js("return document.querySelector('#addFriend').hidden;"), true);
  assert.equal(await page.text("#friendsBody .empty p"), "Sign in with your Microsoft account to see your friends.");
  assert.equal(await badge("#friendsBadge"), null);
  // Nothing account-bound was asked for.
  assert.deepEqual(await calls(), []);
});

test("the daily card, the badge and the claim with and without a bonus", async () => {
  await fake({ me: ME, daily_status: DAILY, friends_list: { friends: [] } });
  await page.show("cosmetics");
  await signIn(ALICE, "Alice");
  await waitFor(async () => (await daily()).button === "Claim 25 QuorCoins", { what: "the claim button" });
  // The coin pill groups the digits as the system's locale does (English, here).
  assert.equal(await page.text("#coinBalance"), "1,234,567");
  assert.equal(await page.js("return document.querySelector('#coinPill').hidden;"), false);
  assert.deepEqual(await badge("#dailyBadge"), ["1", "nav-badge req", "Daily reward waiting"]);
  const card = await daily();
  assert.deepEqual(card.text, ["3 days in a row", "Claim today to keep your streak."]);
  assert.deepEqual(card.days.map((d) => d.slice(0, 2)), [["Today", "+25"], ["Day 5", "+30"], ["Day 6", "+35"], ["Day 7", "+40"], ["Day 8", "+45"], ["Day 9", "+50"], ["Day 10", "+55"]]);
  assert.ok(card.days[0][2].includes("today"));
  assert.deepEqual(card.days.map((d) => d[3]), [false, false, false, true, false, false, false]);
  await page.shot("cosmetics-daily.png");

  await page.clearToasts();
  const claimed = { ...DAILY, claimedToday: true, streak: 4, nextClaimAt: inMinutes(90.5) };
  await fake({ daily_claim: { status: claimed, coins: 1234592, reward: { coins: 25, bonus: 5, day: 4 } } });
  await page.click(".daily-claim");
  await page.toast("+25 QuorCoins (incl. 5 bonus)! Day 4 of your streak.", "success");
  await waitFor(async () => (await daily()).button === "✓ Claimed today", { what: "the claimed button" });
  assert.deepEqual((await daily()).text, ["4 days in a row", "Next reward in 1 h 30 min. Best streak: 5."]);
  assert.equal((await daily()).days[0][0], "Tomorrow");
  assert.equal(await badge("#dailyBadge"), null);
  assert.equal(await page.text("#coinBalance"), "1,234,592");

  // Without a bonus the toast leaves the bonus out; a refused claim shows the message and
  // fetches the real state.
  await fake({ daily_claim: { status: claimed, coins: 1234600, reward: { coins: 8, bonus: 0, day: 1 } } });
  await run("await claimDaily();");
  await page.toast("+8 QuorCoins! Day 1 of your streak.", "success");
  await fake({ daily_claim: { err: "You already claimed today's reward." }, daily_status: { ...claimed, streak: 1, nextClaimAt: inMinutes(0.3) } });
  await clearCalls();
  await run("await claimDaily();");
  await page.toast("You already claimed today's reward.", "error");
  await waitFor(async () => (await daily()).text[0] === "1 day in a row", { what: "the refreshed status" });
  assert.deepEqual((await calls()).map(([c]) => c), ["daily_claim", "daily_status"]);
  assert.equal((await daily()).text[1], "Next reward in 1 min. Best streak: 5.");
  // The setting switches the badge off.
  await fake({ daily_status: DAILY });
  await run("await loadDaily(false);");
  assert.deepEqual(await badge("#dailyBadge"), ["1", "nav-badge req", "Daily reward waiting"]);
  await page.js("state.settings.dailyReminder = false; renderDailyBadge();");
  assert.equal(await badge("#dailyBadge"), null);
  await page.js("state.settings.dailyReminder = true; renderDailyBadge();");
});

test("cards: notes, actions, filters and equipping", async () => {
  await page.show("cosmetics");
  await run("await loadCosmetics(false);");
  assert.deepEqual(await cards(), [
    { id: "cape_galaxy", name: "Galaxy Cape", equipped: true, rarity: "Epic", note: "Yours until Mar 5", actions: ["Take off", "◆500 · Extend"], picture: "capes/cape_galaxy.png" },
    { id: "cape_quorvane", name: "Quorvane Cape", equipped: false, rarity: "Exclusive", note: "Free for everyone", actions: ["Equip"], picture: "capes/cape_quorvane.png" },
    { id: "hat_top", name: "<b>Top</b> Hat", equipped: false, rarity: "Rare", note: null, actions: ["Not available"], picture: null },
    { id: "wings_x", name: "Odd Wings", equipped: false, rarity: "mythic", note: "Yours for ever", actions: ["Equip"], picture: null },
    { id: "halo_gold", name: "Golden Halo", equipped: false, rarity: "Legendary", note: "30 days", actions: ["◆80"], picture: null },
    { id: "badge_beta", name: "Beta Badge", equipped: false, rarity: "Common", note: "Free for everyone", actions: ["Not available"], picture: null },
  ]);
  assert.equal(await page.js("return document.querySelectorAll('.cos-card b').length;"), 0);
  assert.deepEqual(await chips(), [
    ["all", "All 6", "true"], ["cape", "Capes 2", "false"], ["hat", "Hats 1", "false"], ["wings", "Wings 1", "false"],
    ["halo", "Halos 1", "false"], ["badge", "Badges 1", "false"], ["equipped", "Equipped 1", "false"],
  ]);
  await page.shot("cosmetics-cards.png");
  await page.click('.fchip[data-filter="equipped"]');
  assert.deepEqual((await cards()).map((c) => c.id), ["cape_galaxy"]);

  await page.clearToasts();
  await clearCalls();
  await page.js("__fake.answers.cosmetic_equip = (a) => ({ equipped: a.cosmeticId ? { [a.slot]: { id: a.cosmeticId } } : {} });");
  await page.click('.fchip[data-filter="cape"]');
  await clickCard("cape_quorvane", "equip");
  await page.toast("Quorvane Cape equipped. Players around you see it within a few seconds.", "success");
  await waitFor(async () => (await cards()).find((c) => c.id === "cape_quorvane").equipped, { what: "the equipped cape" });
  assert.deepEqual((await cards()).map((c) => [c.id, c.actions[0]]), [["cape_galaxy", "Equip"], ["cape_quorvane", "Take off"]]);
  await clickCard("cape_quorvane", "equip");
  await page.toast("Quorvane Cape taken off.", "success");
  assert.deepEqual(await calls(), [["cosmetic_equip", { slot: "cape", cosmeticId: "cape_quorvane" }], ["cosmetic_equip", { slot: "cape", cosmeticId: null }]]);
  await page.click('.fchip[data-filter="equipped"]');
  await waitFor(async () => (await page.text("#cosmeticsBody > .empty")) === "Nothing equipped yet.", { what: "Nothing equipped yet." });
  // A failed equip is a toast and changes nothing.
  await fake({ cosmetic_equip: { err: "Unknown cosmetic slot." } });
  await page.click('.fchip[data-filter="all"]');
  await clickCard("wings_x", "equip");
  await page.toast("Unknown cosmetic slot.", "error");
  // A filter whose type leaves the catalogue falls back to All.
  await page.click('.fchip[data-filter="halo"]');
  catalogAnswer = [200, { items: CATALOG.items.filter((i) => i.type !== "halo") }];
  await run("await loadCosmetics(false);");
  assert.equal((await chips())[0][2], "true");
  catalogAnswer = [200, CATALOG];
  await run("await loadCosmetics(false);");
});

test("the buy dialog, short of coins and with enough", async () => {
  await fake({ me: { ...ME, coins: 50 } });
  await run("await loadCosmetics(false);");
  await clickCard("halo_gold", "buy");
  await page.waitModal(true);
  assert.equal(await page.text("#modal h2"), "Buy Golden Halo?");
  assert.deepEqual(await page.js("return [...document.querySelectorAll('#modal p')].map((p) => p.textContent);"), [
    "80 QuorCoins for 30 days. You have 50 QuorCoins.",
    "You need 30 more. Claim your daily reward to earn QuorCoins.",
  ]);
  const buyButton = () => page.js("const b = [...document.querySelectorAll('#modal .btn')].pop(); return [b.textContent, b.disabled];");
  assert.deepEqual(await buyButton(), ["Buy for 80 QuorCoins", true]);
  await page.shot("cosmetics-buy-short.png");
  await page.js("[...document.querySelectorAll('#modal .btn')][0].click();");
  await page.waitModal(false);

  await clickCard("cape_galaxy", "buy");
  await page.waitModal(true);
  assert.equal(await page.text("#modal h2"), "Extend Galaxy Cape?");
  assert.equal(await page.text("#modal p"), "500 QuorCoins for 30 days, added to the time you have left. You have 50 QuorCoins.");
  await page.js("[...document.querySelectorAll('#modal .btn')][0].click();");
  await page.waitModal(false);

  await fake({ me: { ...ME, coins: 200 }, cosmetic_buy: { expiresAt: "2027-01-12T12:00:00Z" } });
  await run("await loadCosmetics(false);");
  await clearCalls();
  await page.clearToasts();
  await clickCard("halo_gold", "buy");
  await page.waitModal(true);
  assert.deepEqual(await buyButton(), ["Buy for 80 QuorCoins", false]);
  await fake({ me: { coins: 120, cosmetics: { owned: [...ME.cosmetics.owned, { id: "halo_gold", expiresAt: "2027-01-12T12:00:00Z" }], equipped: {} } } });
  await page.js("[...document.querySelectorAll('#modal .btn')].pop().click();");
  await page.toast("Golden Halo is yours until January 12.", "success");
  await page.waitModal(false);
  await waitFor(async () => (await page.text("#coinBalance")) === "120", { what: "the new balance" });
  // The friends list may be loaded in the background meanwhile (every minute); the buy asks for
  // the rest.
  assert.deepEqual((await calls()).filter(([c]) => c !== "friends_list").map(([c, a]) => [c, a]), [["cosmetic_buy", { cosmeticId: "halo_gold" }], ["me", {}]]);
  assert.equal((await cards()).find((c) => c.id === "halo_gold").note, "Yours until Jan 12");
});

// A skin picture drawn in the page: opaque everywhere except what the case leaves clear.
const drawSkin = (width, heightPx, clear) => page.js(`
  const c = document.createElement('canvas'); c.width = arguments[0]; c.height = arguments[1];
  const g = c.getContext('2d'); g.fillStyle = '#3a7'; g.fillRect(0, 0, c.width, c.height);
  for (const [x, y, w, h] of arguments[2]) g.clearRect(x, y, w, h);
  return c.toDataURL('image/png');`, width, heightPx, clear);
const model = () => page.js(`return [...document.querySelectorAll('#skinModel > .skin-pivot')].map((p) => ({
  part: p.dataset.part, pivot: p.dataset.pivot,
  boxes: [...p.querySelectorAll('.skin-box')].map((b) => (b.classList.contains('overlay') ? 'overlay ' + b.dataset.inflate : 'base') + ' ' + b.dataset.size + (b.dataset.uv ? ' @' + b.dataset.uv : '')),
  src: p.dataset.src || null,
}));`);
const setSkin = (url) => page.js("const url = arguments[0]; heads.skin = () => url; skin.key = ''; return updateSkinPreview();", url);

test("the skin preview: slim and old skins, the cape, the switch", async () => {
  await page.show("home");
  await fake({ me: ME });
  await run("await loadCosmetics(false);");
  // A slim 64 × 64 skin: the arms' fourth front column is empty.
  await setSkin(await drawSkin(64, 64, [[54, 20, 2, 12], [46, 52, 2, 12]]));
  await waitFor(async () => (await model()).length === 7, { what: "the model with its cape" });
  const slim = await model();
  assert.deepEqual(slim.map((p) => [p.part, p.pivot]), [
    ["head", "0,-8,0"], ["body", "0,-2,0"], ["armR", "-5.5,-6,0"], ["armL", "5.5,-6,0"], ["legR", "-2,4,0"], ["legL", "2,4,0"], ["cape", "0,-8,-2.6"],
  ]);
  assert.deepEqual(slim[2].boxes, ["base 3x12x4 @40,16", "overlay 0.25 3x12x4 @40,32"]);
  assert.deepEqual(slim[0].boxes, ["base 8x8x8 @0,0", "overlay 0.5 8x8x8 @32,0"]);
  assert.equal(slim[6].src, "capes/cape_galaxy.png");
  assert.equal(await page.js("return document.querySelector('#skinStage').hidden;"), false);
  // Built from page elements with 3D transforms, no canvas in the model.
  assert.equal(await page.js("return document.querySelectorAll('#skinModel canvas, #skinModel img').length;"), 0);
  assert.equal(await page.js("return document.querySelectorAll('#skinModel .skin-face').length;"), 6 * (6 * 2 + 1));
  await page.shot("skin-preview.png");

  // An old 64 × 32 skin with an opaque hat region: no hat, no overlays, mirrored left limbs.
  await fake({ me: { ...ME, cosmetics: { ...ME.cosmetics, equipped: {} } } });
  await run("await loadCosmetics(false);");
  await setSkin(await drawSkin(64, 32, []));
  await waitFor(async () => (await model()).length === 6 && (await model())[0].boxes.length === 1, { what: "the old skin without cape" });
  const old = await model();
  assert.ok(old.every((p) => p.boxes.length === 1), JSON.stringify(old));
  assert.deepEqual(old.map((p) => p.boxes[0]), ["base 8x8x8 @0,0", "base 8x12x4 @16,16", "base 4x12x4 @40,16", "base 4x12x4 @40,16", "base 4x12x4 @0,16", "base 4x12x4 @0,16"]);
  assert.equal(await page.js("return document.querySelector('[data-part=armL] .skin-tex').style.transform;"), "scaleX(-1)");
  assert.equal(await page.js("return document.querySelector('[data-part=armR] .skin-tex').style.transform;"), "");
  // With a partly clear hat region the hat is drawn, inflated by 0.5.
  await setSkin(await drawSkin(64, 32, [[40, 2, 4, 4]]));
  await waitFor(async () => (await model())[0].boxes.length === 2, { what: "the hat" });
  assert.deepEqual((await model())[0].boxes, ["base 8x8x8 @0,0", "overlay 0.5 8x8x8 @32,0"]);

  // The switch: off stands the limbs straight and keeps the turn; the setting is saved.
  await page.click("#skinAnim");
  await page.store("settings.json", (s) => s.skinAnimation === false, "skinAnimation saved");
  const still = await page.js("return [document.querySelector('[data-part=armR]').style.transform, document.querySelector('#skinModel').style.transform];");
  assert.match(still[0], /translateY\(0px\) rotateX\(0deg\) rotateZ\(4deg\)$/);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page.js("return document.querySelector('#skinModel').style.transform;"), still[1]);
  await page.click("#skinAnim");
  await page.store("settings.json", (s) => s.skinAnimation === true, "skinAnimation saved again");
  // A picture that cannot be loaded hides the stage.
  await setSkin("data:,not-a-picture");
  await waitFor(() => page.js("return document.querySelector('#skinStage').hidden;"), { what: "the hidden stage" });
});

const FRIEND_A = "1111aaaa-0000-4000-8000-000000000001";
const FRIEND_B = "2222bbbb000040008000000000000002";
const friendsView = () => page.js(`return [...document.querySelectorAll('#friendsBody .friends-section')].map((s) => [
  s.querySelector('h3').textContent,
  [...s.querySelectorAll('.friend-row')].map((r) => [r.querySelector('.friend-name').textContent, r.querySelector('.friend-line').textContent, r.querySelector('.friend-letter') ? r.querySelector('.friend-letter').textContent : 'head']),
]);`);

test("friends: sections, badge, toasts between two loads, actions and the form", async () => {
  const now = Date.now();
  const list1 = {
    friends: [
      { uuid: FRIEND_A, username: "zed", online: false, since: "2025-02-10T00:00:00Z" },
      { uuid: FRIEND_B, username: "Amy", online: true },
      { uuid: "not-hex", username: "<i>Odd</i>", online: false },
      { username: "no uuid", online: true },
    ],
    incoming: [{ uuid: "3333cccc000040008000000000000003", username: "Carl", sentAt: new Date(now + 120000).toISOString() }],
    outgoing: [{ uuid: "4444dddd000040008000000000000004", username: "Dora" }],
    limits: { maxFriends: 100 },
  };
  await fake({ friends_list: list1 });
  await page.show("friends");
  // Heads replace the letters once they have loaded; a malformed uuid keeps its letter.
  await waitFor(async () => JSON.stringify(await friendsView()).split('"head"').length === 5, { what: "four sections with heads" });
  assert.deepEqual(await friendsView(), [
    ["Friend requests 1", [["Carl", "Wants to be your friend · now", "head"]]],
    ["Online 1", [["Amy", "Online in Quorvane", "head"]]],
    ["Offline 2", [["<i>Odd</i>", "Offline", "<"], ["zed", "Offline · friends since Feb 2025", "head"]]],
    ["Sent requests 1", [["Dora", "Request sent recently", "head"]]],
  ]);
  assert.equal(await page.text("#friendsLimit"), "3 / 100 friends");
  assert.deepEqual(await badge("#friendsBadge"), ["1", "nav-badge req", "1 friend request"]);
  assert.equal(await page.js("return document.querySelector('#addFriend').hidden;"), false);
  await page.shot("friends.png");

  // Between two loads: zed comes online, a new request arrives, a new friend is already online.
  await page.clearToasts();
  const list2 = {
    friends: [{ ...list1.friends[0], online: true }, list1.friends[1], { uuid: "5555", username: "Newbie", online: true }],
    incoming: [...list1.incoming, { uuid: "6666", username: "Eve", sentAt: "garbage" }, { uuid: "7777", username: "Finn" }],
    outgoing: "not a list",
  };
  await fake({ friends_list: list2 });
  await run("await loadFriends(false);");
  const shown = await page.toasts();
  assert.deepEqual(shown, [["zed is now online", "toast success"], ["Eve sent you a friend request", "toast"], ["Finn sent you a friend request", "toast"]]);
  assert.deepEqual(await badge("#friendsBadge"), ["3", "nav-badge req", "3 friend requests"]);
  assert.equal(await page.text("#friendsLimit"), "");
  await fake({ friends_list: { friends: list2.friends, incoming: [] } });
  await run("await loadFriends(false);");
  assert.deepEqual(await badge("#friendsBadge"), ["3", "nav-badge", "3 friends online"]);
  await fake({ friends_list: { friends: [list2.friends[1]] } });
  await run("await loadFriends(false);");
  assert.deepEqual(await badge("#friendsBadge"), ["1", "nav-badge", "1 friend online"]);

  // Actions: accept without asking, remove after the dialog; the list is loaded again.
  await fake({ friends_list: list1, friends_action: null });
  await run("await loadFriends(false);");
  await page.clearToasts();
  await clearCalls();
  await page.js("document.querySelector('[data-uuid=\"3333cccc000040008000000000000003\"] [data-act=accept]').click();");
  await page.toast("You and Carl are now friends", "success");
  await page.js(`document.querySelector('[data-uuid="${FRIEND_A}"] [data-act=remove]').click();`);
  await page.waitModal(true);
  assert.equal(await page.text("#modal h2"), "Remove zed?");
  assert.equal(await page.text("#modal p"), "You will no longer see each other online. You can send a new request at any time.");
  await page.js("[...document.querySelectorAll('#modal .btn')].pop().click();");
  await page.toast("zed was removed", "");
  await page.js("document.querySelector('[data-act=cancel]').click();");
  await page.toast("Request cancelled", "");
  await waitFor(async () => (await calls()).filter(([c]) => c === "friends_list").length >= 3, { what: "the reloads" });
  assert.deepEqual((await calls()).filter(([c]) => c === "friends_action").map(([, a]) => a), [
    { kind: "accept", uuid: "3333cccc000040008000000000000003" },
    { kind: "remove", uuid: FRIEND_A },
    { kind: "cancel", uuid: "4444dddd000040008000000000000004" },
  ]);

  // The form: the page's own 3 to 16 check, then the native answer.
  await clearCalls();
  for (const bad of ["ab", "no way", "a-b-c"]) {
    // Toasts sit over the form's button.
    await page.clearToasts();
    await page.type("#friendName", bad);
    await page.click("#friendSend");
    await page.toast("Enter a valid Minecraft name (3–16 letters, numbers or _).", "error");
  }
  // (The 60 s background load may run meanwhile; no request was sent.)
  assert.deepEqual((await calls()).filter(([c]) => c !== "friends_list"), []);
  await fake({ friends_request: { status: "pending" } });
  await page.clearToasts();
  await page.type("#friendName", "Notch_is_sixteen");
  await page.click("#friendSend");
  await page.toast("Friend request sent to Notch_is_sixteen", "success");
  await fake({ friends_request: { status: "accepted", player: { username: "Jeb_" } } });
  await page.clearToasts();
  await page.type("#friendName", "  jeb_ ");
  await page.click("#friendSend");
  await page.toast("You and Jeb_ are now friends", "success");
  assert.equal(await page.js("return document.querySelector('#friendName').value;"), "");
  assert.deepEqual((await calls()).filter(([c]) => c === "friends_request").map(([, a]) => a), [{ username: "Notch_is_sixteen" }, { username: "jeb_" }]);
  await fake({ friends_request: { err: "That player does not exist." } });
  await page.clearToasts();
  await page.type("#friendName", "Ghost");
  await page.click("#friendSend");
  await page.toast("That player does not exist.", "error");
  await waitFor(async () => (await page.text("#friendSend")) === "Send request", { what: "the button back" });
  // A failed visible load with a list shown keeps the list and says so.
  await fake({ friends_list: { err: "Network error: boom" } });
  await page.clearToasts();
  await page.click("#friendsReload");
  await page.toast("Could not load friends: Network error: boom", "error");
  assert.equal((await friendsView()).length, 4);
});

test("a late answer for the previous account is dropped", async () => {
  await page.show("friends");
  // Alice's list holds Bob's friend as offline: were it kept, Bob's next load would announce him.
  await fake({ friends_list: { friends: [{ uuid: FRIEND_A, username: "AliceFriend", online: false }, { uuid: FRIEND_B, username: "BobFriend", online: false }] }, me: { ...ME, coins: 777 }, daily_status: { ...DAILY, claimedToday: false } });
  await page.js("__fake.hold = true; __fake.pending.length = 0;");
  await run("loadFriends(true); loadCosmetics(false);");
  await waitFor(() => page.js("return __fake.pending.length >= 3;"), { what: "Alice's loads to wait" });
  const aliceHeld = await page.js("return __fake.pending.length;");

  // The player switches to Bob while Alice's answers are on their way.
  await fake({ friends_list: { friends: [{ uuid: FRIEND_B, username: "BobFriend", online: true }] }, me: { ...ME, coins: 5 }, daily_status: { ...DAILY, claimedToday: true } });
  await signIn(BOB, "Bob");
  // Bob's loads start at once: the held ones of Alice do not block them.
  await waitFor(() => page.js("return __fake.calls.filter(([c, , who]) => c === 'friends_list' && who === arguments[0]).length >= 1;", BOB), { what: "Bob's friends load" });
  await page.clearToasts();
  // Bob's answers first, then Alice's late ones.
  await page.js("const mine = __fake.pending.splice(arguments[0]); __fake.hold = false; mine.forEach((f) => f());", aliceHeld);
  await waitFor(async () => JSON.stringify(await friendsView()).includes("BobFriend"), { what: "Bob's friends" });
  await page.js("__fake.pending.splice(0).forEach((f) => f());");
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(!JSON.stringify(await friendsView()).includes("AliceFriend"));
  assert.deepEqual(await badge("#friendsBadge"), ["1", "nav-badge", "1 friend online"]);
  assert.equal(await page.js("return cos.me.coins;"), 5);
  assert.equal(await page.js("return cos.daily.claimedToday;"), true);
  assert.equal(await badge("#dailyBadge"), null);
  // The next load for Bob compares against Bob's list only: no toasts about Alice's friends.
  await run("await loadFriends(false);");
  assert.deepEqual(await page.toasts(), []);
});

test("answers of the wrong shape leave working, empty screens", async () => {
  await fake({ me: "oops", daily_status: [1, 2], friends_list: { friends: "not a list", incoming: [null, 5, { username: "no id" }], limits: "x" } });
  await page.show("cosmetics");
  await run("await loadCosmetics(false);");
  assert.equal(await page.js("return document.querySelector('#coinPill').hidden;"), true);
  assert.equal((await cards()).length, 6);
  assert.ok((await cards()).every((c) => c.actions.length === 0));
  assert.equal(await badge("#dailyBadge"), null);
  await page.show("friends");
  await waitFor(async () => (await page.text("#friendsBody .empty")) === "No friends yet. Add someone by their Minecraft name above.", { what: "the empty friends list" });
  assert.equal(await badge("#friendsBadge"), null);
  assert.equal(await page.text("#friendsLimit"), "");
  // A catalogue that is not an object is an empty shop, not a broken one.
  catalogAnswer = [200, "[1,2,3]"];
  await page.show("cosmetics");
  await run("await loadCosmetics(false);");
  assert.equal(await page.text("#cosmeticsBody > .empty"), "No cosmetics here.");
  catalogAnswer = [200, CATALOG];
});
