// The accounts screen and the sign-in dialog in the real launcher, against fake Microsoft, Xbox,
// XSTS and Minecraft services on 127.0.0.1 and a private keyring: signing in through the native
// view laid over the dialog's box, its failures and cancels, the box followed on a resize, the
// chip, the quick menu and the accounts dialog, and Play without an account.
import test from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { start, waitFor, Key } from "./support.mjs";
import { startFakeIdentity, startKeyring } from "./fake_identity.mjs";

const fake = await startFakeIdentity();
const keyring = await startKeyring();
const page = await start("page-accounts", { env: { ...fake.env, ...keyring.env } });
test.after(async () => {
  await page.stop();
  fake.stop();
  keyring.stop();
});

const STEVE = { id: "0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c", name: "Steve" };
const ALEX = { id: "1a2b3c4d5e6f40718293a4b5c6d7e8f9", name: "Alex" };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const redirectWith = (extra) => ({ mode: "redirect", query: (state) => `state=${state}&${extra}` });

const chip = () => page.js(`return [document.querySelector('#accountAvatar').textContent, document.querySelector('#accountName').textContent,
  document.querySelector('#accountSub').textContent];`);
const loginDialogOpen = () => page.js("return !!document.querySelector('#modal.modal-login .ms-frame') && !document.querySelector('#modalBack').hidden;");
const boxRect = () => page.js("const r = document.querySelector('.ms-frame').getBoundingClientRect(); return [r.x, r.y, r.width, r.height];");
const menuItems = () => page.js(`return [...document.querySelectorAll('#accountMenu .acc-menu-item')].map((b) => [b.className, b.textContent]);`);
const dialogRows = () => page.js(`return [...document.querySelectorAll('#modal .acc-list > *')].map((r) => [r.className, r.textContent]);`);
const accounts = () => {
  try {
    return page.readJson("accounts.json");
  } catch (e) {
    return null;
  }
};
// Clicks the button of the open dialog or menu whose text is exactly this.
const clickText = (css, text) => page.js(`const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent === arguments[1]);
  if (!b) throw new Error('no ' + arguments[1]); b.click();`, css, text);

// The colour of one pixel of the launcher window, from an X screenshot (the sign-in view is a
// native view of its own, which the page's own screenshots do not show).
async function pixel(x, y) {
  const id = await page.windowId();
  const data = await new Promise((resolve, reject) => {
    execFile("import", ["-window", id, "-depth", "8", "ppm:-"], { env: page.env, encoding: "buffer", maxBuffer: 64 << 20 },
      (err, stdout) => (err ? reject(err) : resolve(stdout)));
  });
  // P6: magic, width, height, maximum value, one white-space character, then RGB bytes.
  const fields = [];
  let i = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(data[i]))) i++;
    let s = "";
    while (!/\s/.test(String.fromCharCode(data[i]))) s += String.fromCharCode(data[i++]);
    fields.push(s);
  }
  i++;
  const width = Number(fields[1]);
  const at = i + (Math.round(y) * width + Math.round(x)) * 3;
  return [data[at], data[at + 1], data[at + 2]];
}
const magenta = async (x, y) => {
  const [r, g, b] = await pixel(x, y);
  return r > 230 && g < 30 && b > 230;
};

// Waits until the sign-in view has asked for the authorize page n times in all.
const authorized = (n) => waitFor(() => fake.authorizeHits.length >= n, { what: `authorize request ${n}` });

test("Play without an account opens the sign-in dialog; closing it in its entrance cancels quietly", async () => {
  await waitFor(async () => (await chip()).join("|") === "?|Not signed in|Click to sign in", { what: "the signed-out chip" });
  await page.clearToasts();
  // Cancel at once, inside the 470 ms entrance: no view is ever opened. The page itself clicks
  // Cancel the moment the dialog is there, so a slow machine cannot let the entrance end first.
  await page.js(`window.__cancelSeen = null;
    const seen = new MutationObserver(() => {
      const b = [...document.querySelectorAll('#modal .ms-head button')].find((e) => e.textContent === 'Cancel');
      if (!b) return;
      seen.disconnect();
      window.__cancelSeen = [document.querySelector('.ms-status').textContent, document.querySelector('#modal .ms-head h2').textContent];
      b.click();
    });
    seen.observe(document.body, { childList: true, subtree: true });`);
  await page.click("#playBtn");
  await waitFor(() => page.js("return window.__cancelSeen;"), { what: "the sign-in dialog" });
  assert.deepEqual(await page.js("return window.__cancelSeen;"), ["Loading Microsoft sign-in…", "Sign in with Microsoft"]);
  await page.waitModal(false);
  await sleep(800);
  assert.equal(fake.authorizeHits.length, 0);
  assert.deepEqual(await page.toasts(), []);

  // Cancel late in the entrance, while the dialog's closing still holds the box in the page.
  await page.click("#accountChip");
  await waitFor(loginDialogOpen, { what: "the sign-in dialog" });
  await sleep(380);
  await clickText("#modal .ms-head button", "Cancel");
  await page.waitModal(false);
  await sleep(1000);
  assert.deepEqual(await page.toasts(), []);
  // Whatever reached the native side has ended: the next sign-in starts.
  fake.authorizeHits.length = 0;

  // A new sign-in may start at once, and Escape ends it while Microsoft's page shows.
  await page.click("#accountChip");
  await waitFor(loginDialogOpen, { what: "the sign-in dialog again" });
  await authorized(1);
  const [x, y, w, h] = await boxRect();
  await waitFor(() => magenta(x + w / 2, y + h / 2), { what: "the sign-in view over the box" });
  await page.shot("accounts-sign-in.png");
  await page.screenshot("accounts-sign-in-window.png", await page.windowId());
  await page.driver.actions().sendKeys(Key.ESCAPE).perform();
  await page.waitModal(false);
  await waitFor(async () => !(await magenta(x + w / 2, y + h / 2)), { what: "the sign-in view to close" });
  await sleep(500);
  assert.deepEqual(await page.toasts(), []);
  assert.equal(fake.tokenBodies.length, 0);
});

test("the sign-in view follows the box when the window changes size", async () => {
  await page.click("#accountChip");
  await waitFor(loginDialogOpen, { what: "the sign-in dialog" });
  const hits = fake.authorizeHits.length;
  await authorized(hits + (hits ? 0 : 1));
  const before = await boxRect();
  await waitFor(() => magenta(before[0] + 4, before[1] + before[3] - 4), { what: "the view at the box's corner" });
  const win = await page.windowId();
  await page.xdotool("windowsize", win, "1000", "640");
  const after = await waitFor(async () => {
    const r = await boxRect();
    return r[0] !== before[0] || r[3] !== before[3] ? r : null;
  }, { what: "the box to move" });
  assert.equal(after[3], Math.max(260, Math.min(560, 640 - 182)));
  // The view's corners are on the box's new corners.
  await waitFor(async () => (await magenta(after[0] + 3, after[1] + 3)) && (await magenta(after[0] + after[2] - 4, after[1] + after[3] - 4)) &&
    !(await magenta(after[0] + after[2] / 2, after[1] + after[3] + 6)), { what: "the view on the moved box" });
  await clickText("#modal .ms-head button", "Cancel");
  await page.waitModal(false);
  await page.xdotool("windowsize", win, "1100", "680");
});

test("a sign-in: the code exchange, accounts.json, the keyring, the chip and the toast", async () => {
  await page.clearToasts();
  fake.profile = STEVE;
  fake.authorize = redirectWith("code=M.C-code%2F1");
  const hits = fake.authorizeHits.length;
  await page.click("#accountChip");
  await page.toast("Signed in as Steve", "success");
  await page.waitModal(false);
  const asked = fake.authorizeHits[hits];
  assert.deepEqual([...asked.keys()], ["client_id", "response_type", "redirect_uri", "response_mode", "scope", "prompt", "state",
    "code_challenge", "code_challenge_method"]);
  assert.equal(asked.get("redirect_uri"), fake.redirect);
  assert.equal(asked.get("scope"), "XboxLive.signin offline_access");
  const body = fake.tokenBodies.at(-1);
  assert.deepEqual([...body.keys()], ["grant_type", "client_id", "code", "redirect_uri", "code_verifier", "scope"]);
  assert.equal(body.get("grant_type"), "authorization_code");
  assert.equal(body.get("code"), "M.C-code/1");
  assert.equal(body.get("client_id"), asked.get("client_id"));
  assert.match(body.get("code_verifier"), /^[0-9a-f]{64}$/);
  assert.equal(fake.challenge(body.get("code_verifier")), asked.get("code_challenge"));
  // The redirect address was caught, never loaded.
  assert.deepEqual(fake.backendHits.filter((u) => u.startsWith("/auth")), []);
  const stored = await page.store("accounts.json", (j) => j.active === STEVE.id);
  assert.ok(JSON.stringify(stored).includes("Steve"));
  for (const secret of ["ms-access", "ms-refresh", "mc-access-token", "M.C-code"]) assert.ok(!JSON.stringify(stored).includes(secret));
  assert.ok((await keyring.labels()).some((l) => l.startsWith(STEVE.id)), "a refresh token in the keyring");
  assert.deepEqual((await chip()).slice(1), ["Steve", "Microsoft account"]);
  for (const [text] of await page.toasts()) for (const secret of ["M.C-code", "ms-refresh", "mc-access"]) assert.ok(!text.includes(secret));
});

test("signing in again with a stored account, and a second account", async () => {
  await page.clearToasts();
  await page.click("#accountChip");
  assert.deepEqual(await menuItems(), [["acc-menu-item active", "SSteveActive✓"],
    ["acc-menu-item acc-menu-action", "+Add Microsoft account"], ["acc-menu-item acc-menu-action", "⚙Manage accounts"]]);
  await clickText("#accountMenu button", "+Add Microsoft account");
  await page.toast("Steve was already added. Switched to it.", "success");

  fake.profile = ALEX;
  await page.click("#accountChip");
  await clickText("#accountMenu button", "⚙Manage accounts");
  await waitFor(async () => (await dialogRows()).length === 1, { what: "the accounts dialog" });
  await clickText("#modal .form-actions button", "+ Add Microsoft account");
  await page.toast("Signed in as Alex", "success");
  assert.deepEqual((await chip()).slice(1), ["Alex", "Switch account (1 more)"]);
});

test("sign-in failures show their message; a cancel shows nothing", async () => {
  const cases = [
    ["state=wrong&code=c", "Microsoft login failed (invalid state)."],
    ["error=server_error&error_description=Try%20again%20later", "Microsoft login failed: Try again later"],
    ["error=temporarily_unavailable", "Microsoft login failed: temporarily_unavailable"],
    ["nothing=1", "Microsoft sent no login code."],
    ["error=access_denied", null],
  ];
  const tokens = fake.tokenBodies.length;
  for (const [query, message] of cases) {
    await page.clearToasts();
    // A wrong state replaces the right one (the first "state" pair counts).
    fake.authorize = { mode: "redirect", query: (state) => (query.startsWith("state=") ? query : `state=${state}&${query}`) };
    await page.click("#accountChip");
    await clickText("#accountMenu button", "+Add Microsoft account");
    await waitFor(loginDialogOpen, { what: "the sign-in dialog" });
    if (message) await page.toast(message, "error");
    await page.waitModal(false);
    await sleep(300);
    assert.deepEqual((await page.toasts()).map(([t]) => t), message ? [message] : [], query);
  }
  assert.equal(fake.tokenBodies.length, tokens);
  assert.deepEqual((await chip()).slice(1), ["Alex", "Switch account (1 more)"]);
});

test("a second login_popup ends the dialog's sign-in as cancelled", async () => {
  await page.clearToasts();
  fake.authorize = { mode: "hold" };
  const hits = fake.authorizeHits.length;
  await page.click("#accountChip");
  await clickText("#accountMenu button", "+Add Microsoft account");
  await authorized(hits + 1);
  const second = page.invoke("login_popup", { bounds: [0, 0, 50, 50] });
  await page.waitModal(false);
  await page.invoke("login_cancel");
  assert.deepEqual(await second, { err: "Login cancelled.", type: "string" });
  await sleep(300);
  assert.deepEqual(await page.toasts(), []);
});

test("the quick menu: open, close, switch", async () => {
  await page.clearToasts();
  await page.click("#accountChip");
  assert.deepEqual((await menuItems()).slice(0, 2), [["acc-menu-item", "SSteveMicrosoft account"], ["acc-menu-item active", "AAlexActive✓"]]);
  assert.equal(await page.js("return document.querySelector('#accountChip').classList.contains('open');"), true);
  assert.equal(await page.text("#accountMenu .acc-menu-head"), "Choose account");
  // Its bottom edge 8 px above the chip, once its entrance has ended; the chip's lift under the
  // pointer (a transform) is not part of its place.
  await page.js("return Promise.all(document.querySelector('#accountMenu').getAnimations().map((a) => a.finished));");
  const gap = await page.js(`const chip = document.querySelector('#accountChip');
    const lift = new DOMMatrix(getComputedStyle(chip).transform).m42;
    return chip.getBoundingClientRect().top - lift - document.querySelector('#accountMenu').getBoundingClientRect().bottom;`);
  assert.ok(Math.abs(gap - 8) < 1, String(gap));
  await page.click("#accountChip");
  assert.equal(await page.js("return !!document.querySelector('#accountMenu');"), false);
  await page.click("#accountChip");
  await page.driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.equal(await page.js("return !!document.querySelector('#accountMenu') || document.querySelector('#accountChip').classList.contains('open');"), false);
  await page.click("#accountChip");
  await page.click(".main");
  assert.equal(await page.js("return !!document.querySelector('#accountMenu');"), false);

  // The active account only closes the menu.
  await page.click("#accountChip");
  await clickText("#accountMenu button", "AAlexActive✓");
  await sleep(300);
  assert.deepEqual(await page.toasts(), []);
  await page.click("#accountChip");
  await clickText("#accountMenu button", "SSteveMicrosoft account");
  await page.toast("Playing as Steve", "success");
  await page.store("accounts.json", (j) => j.active === STEVE.id);
  assert.deepEqual((await chip()).slice(1), ["Steve", "Switch account (1 more)"]);
});

test("the accounts dialog: use and sign out down to no account", async () => {
  await page.click("#accountChip");
  await clickText("#accountMenu button", "⚙Manage accounts");
  await waitFor(async () => (await dialogRows()).length === 2, { what: "two rows" });
  assert.equal(await page.text("#modal h2"), "Accounts");
  assert.deepEqual(await dialogRows(), [["acc active", "SSteveActiveSign out"], ["acc", "AAlexMicrosoft accountUseSign out"]]);
  await clickText("#modal .acc button", "Use");
  await waitFor(async () => (await dialogRows())[1][0] === "acc active", { what: "Alex active" });
  assert.deepEqual((await chip()).slice(1), ["Alex", "Switch account (1 more)"]);
  // Signing out the active account: the native side's next choice shows at once.
  await page.js("[...document.querySelectorAll('#modal .acc')][1].querySelector('.btn.ghost').click();");
  await waitFor(async () => (await dialogRows()).length === 1, { what: "one row" });
  assert.deepEqual(await dialogRows(), [["acc active", "SSteveActiveSign out"]]);
  assert.deepEqual((await chip()).slice(1), ["Steve", "Microsoft account"]);
  await clickText("#modal .acc button", "Sign out");
  await waitFor(async () => (await dialogRows())[0][1] === "No account yet.", { what: "the empty list" });
  assert.deepEqual(await chip(), ["?", "Not signed in", "Click to sign in"]);
  await page.shot("accounts-dialog.png");
  await clickText("#modal .form-actions button", "Close");
  await page.waitModal(false);
  assert.deepEqual((await accounts()).accounts, []);
  assert.deepEqual(await keyring.labels(), []);
});

test("Play with stored accounts but none active opens the accounts dialog", async () => {
  // Another launcher process left an account without an active one; the next account answer
  // brings it to the page.
  fs.writeFileSync(path.join(page.dataDir, "accounts.json"), JSON.stringify({ accounts: [{ uuid: STEVE.id, name: "Steve" }], active: null }));
  await page.jsAsync(`const done = arguments[arguments.length - 1];
    invoke("account_remove", { uuid: "no-such-account" }).then((view) => { setAccounts(view); done(true); });`);
  assert.deepEqual(await chip(), ["?", "Not signed in", "Click to sign in"]);
  await page.click("#playBtn");
  await waitFor(async () => (await page.text("#modal h2")) === "Accounts" && (await page.modalOpen()), { what: "the accounts dialog" });
  assert.deepEqual(await dialogRows(), [["acc", "SSteveMicrosoft accountUseSign out"]]);
  await clickText("#modal .acc button", "Use");
  await waitFor(async () => (await chip())[1] === "Steve", { what: "Steve active" });
  await clickText("#modal .form-actions button", "Close");
  await page.waitModal(false);
});
