// The shop's daily reward with a launcher that is really signed in: the account's refresh token
// in a private Secret Service is renewed against fake Microsoft and Minecraft services, the
// launcher opens a backend session (challenge, Mojang join, verify) with a fake backend on
// 127.0.0.1, and the page's coin pill, daily card and claim go through it. The player-head
// service is pointed elsewhere, and the friends' heads come from there.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import { offlineEnv, signedInDataHome, start, startFake, waitFor } from "./support.mjs";

const program = process.env.QUORVANE_PAGE_FAKE_PLAY;
assert.ok(program, "the sign-in fakes were not built (is a JDK installed?)");
const { env: fakes, stop: stopFake } = await startFake(program, "the sign-in fakes");
const [uuid, name] = fakes.QV_TEST_ACCOUNT.split(":");
delete fakes.QV_TEST_ACCOUNT;

const inMinutes = (m) => new Date(Date.now() + m * 60000).toISOString();
const DAILY = { claimedToday: false, streak: 3, bestStreak: 5, nextClaimAt: inMinutes(-1), next: { coins: 25 }, upcoming: [{ day: 4, coins: 25 }] };
const CLAIMED = { ...DAILY, claimedToday: true, streak: 4, nextClaimAt: inMinutes(600) };
// Never reached: the page's requests go to a closed proxy port (offlineEnv).
const HEADS = "https://heads.quorvane.test";
const FRIEND = "0123abcd-0000-4000-8000-0000000000f1";

// The backend and Mojang's session server; every request is noted with its Authorization.
const seen = [];
const server = http.createServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    const url = req.url.split("?")[0];
    seen.push({ method: req.method, url, authorization: req.headers.authorization || null, body });
    const json = (status, value) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(value));
    };
    const session = req.headers.authorization === "Bearer session-1";
    if (req.method === "POST" && url === "/v1/auth/challenge") return json(200, { serverId: "challenge-1" });
    if (req.method === "POST" && url === "/session/minecraft/join") {
      res.writeHead(204);
      return res.end();
    }
    if (req.method === "POST" && url === "/v1/auth/verify") return json(200, { token: "session-1" });
    if (url === "/v1/cosmetics") return json(200, { items: [] });
    if (!session) return json(401, {});
    if (url === "/v1/me") return json(200, { player: name, coins: 120, cosmetics: { owned: [], equipped: {} } });
    if (url === "/v1/me/daily") return json(200, DAILY);
    if (url === "/v1/me/daily/claim") return json(200, { status: CLAIMED, coins: 145, reward: { coins: 25, day: 4 } });
    if (url === "/v1/me/friends") return json(200, { friends: [{ uuid: FRIEND, username: "Zed", online: true }] });
    return json(404, {});
  });
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const dataHome = signedInDataHome("page-social", uuid, name);
const page = await start("page-social-signed-in", {
  dataHome,
  env: { ...fakes, ...offlineEnv, QUORVANE_URL_BACKEND: base, QUORVANE_URL_SESSION: base, QUORVANE_URL_HEADS: HEADS },
});
test.after(async () => {
  await page.stop();
  server.close();
  stopFake();
  fs.rmSync(dataHome, { recursive: true, force: true });
});

const dailyButton = () => page.js("const b = document.querySelector('.daily-card .daily-top > .btn'); return b ? b.textContent : null;");

test("a signed-in player's coins and daily reward come through a backend session", async () => {
  await waitFor(() => page.js("return state.boot !== null && state.active !== null;"), { what: "start-up with the account" });
  await page.show("cosmetics");
  await waitFor(async () => (await dailyButton()) === "Claim 25 QuorCoins", { what: "the claim button" });
  await waitFor(() => page.js("return !document.querySelector('#coinPill').hidden;"), { what: "the coin pill" });
  assert.match(await page.text("#coinPill"), /120/);

  await page.clearToasts();
  await page.click(".daily-claim");
  await page.toast("+25 QuorCoins! Day 4 of your streak.", "success");
  await waitFor(async () => (await dailyButton()) === "✓ Claimed today", { what: "the claimed button" });

  // One session: challenge, the join with the renewed Minecraft token, verify; then every
  // account call carries the session's token.
  const handshake = seen.filter((s) => s.url.startsWith("/v1/auth/") || s.url.startsWith("/session/"));
  assert.deepEqual(handshake.map((s) => s.url), ["/v1/auth/challenge", "/session/minecraft/join", "/v1/auth/verify"]);
  const join = JSON.parse(handshake[1].body);
  assert.equal(join.accessToken, "page-play-access-token-42");
  assert.equal(join.serverId, "challenge-1");
  const claim = seen.filter((s) => s.url === "/v1/me/daily/claim");
  assert.equal(claim.length, 1);
  assert.equal(claim[0].method, "POST");
  assert.equal(claim[0].authorization, "Bearer session-1");
  await page.shot("cosmetics-signed-in.png");
});

test("a friend's head comes from the head service the launcher is pointed at", async () => {
  await page.show("friends");
  await waitFor(async () => (await page.text("#page-friends")).includes("Zed"), { what: "the friend" });
  // A head that fails to load leaves at once (the letter stays): the rows are drawn again and read
  // in the same turn, before any picture can fail.
  const srcs = await page.js(`renderFriends(false);
    return [...document.querySelectorAll("#page-friends .friend-avatar img")].map((i) => i.getAttribute("src"));`);
  assert.deepEqual(srcs, [HEADS + "/avatar/" + FRIEND.replace(/-/g, "") + "/64"]);
});
