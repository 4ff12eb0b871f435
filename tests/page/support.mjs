// Shared steps of the page tests: they drive the real launcher through its own page with the
// end-to-end harness of tests/e2e.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { spawn } from "node:child_process";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { startLauncher, waitFor, outDir } from "../e2e/harness.mjs";

export { waitFor, outDir };

const nodeDir = process.env.QUORVANE_E2E_NODE_DIR || path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "build", "e2e-node");
const require = createRequire(path.join(nodeDir, "package.json"));
export const { By, Key } = require("selenium-webdriver");

// The page keeps no globals of its own: its state and functions are exports of its modules
// (ui/js). A test script names them as if they were in scope; the wrapper imports the page's own
// module instances and binds every export before the script runs. The script's value (or the
// value its promise settles to) is the answer; a script of the callback kind (jsAsync) gets a
// done function as its last argument instead.
const PAGE_MODULES = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "ui", "js");
const EXPORTED = /^export\s+(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm;
const pageModules = fs.readdirSync(PAGE_MODULES).filter((f) => f.endsWith(".js")).sort()
  .map((f) => ({ url: "/js/" + f, names: [...fs.readFileSync(path.join(PAGE_MODULES, f), "utf8").matchAll(EXPORTED)].map((m) => m[1]) }));

function inPage(script, callback) {
  const bind = pageModules.map((m, i) => (m.names.length ? `const { ${m.names.join(", ")} } = __modules[${i}];` : "")).join("\n");
  const body = callback
    ? `return new Promise((__resolve) => (function () {\n${script}\n}).apply(null, [...__args, __resolve]));`
    : `return (function () {\n${script}\n}).apply(null, __args);`;
  return `const __done = arguments[arguments.length - 1];
    const __args = Array.prototype.slice.call(arguments, 0, -1);
    Promise.all(${JSON.stringify(pageModules.map((m) => m.url))}.map((url) => import(url))).then((__modules) => {
      ${bind}
      ${body}
    }).then((value) => __done({ value: value === undefined ? null : value }), (e) => __done({ error: String(e) + (e && e.stack ? "\\n" + e.stack : "") }));`;
}

async function runInPage(driver, script, callback, args) {
  const answer = await driver.executeAsyncScript(inPage(script, callback), ...args);
  if (answer && typeof answer.error === "string") throw new Error("page script: " + answer.error);
  return answer.value;
}

export async function start(name, options = {}) {
  const l = await startLauncher({ name, ...options });
  const d = l.driver;
  const page = {
    ...l,
    js: (script, ...args) => runInPage(d, script, false, args),
    jsAsync: (script, ...args) => runInPage(d, script, true, args),
    $: (css) => d.findElement(By.css(css)),
    // The content column scrolls smoothly, which WebDriver's own scrolling does not wait for:
    // bring the element into view at once first.
    click: async (css) => {
      const el = await d.findElement(By.css(css));
      await d.executeScript("arguments[0].scrollIntoView({ block: 'center', behavior: 'instant' });", el);
      await el.click();
    },
    // For a button whose click hides the page (minimise): WebDriver's own click waits for the
    // page to take in its events, which a page hidden meanwhile may never report.
    clickHiding: (css) => d.executeScript("document.querySelector(arguments[0]).click();", css),
    text: (css) => d.executeScript("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css),
    // Every toast shown since the last clearToasts(), in order, as [text, class]. Toasts are
    // noted by an observer in the page as they appear, so a short-lived toast is not missed.
    toasts: () => d.executeScript("return window.__toastLog.slice();"),
    // Waits until a toast with exactly this text (and kind, when given: "" for neutral) was shown.
    toast: (text, kind) => waitFor(async () => {
      const all = await page.toasts();
      return all.find(([t, cls]) => t === text && (kind === undefined || cls === (kind ? "toast " + kind : "toast")));
    }, { what: `the toast "${text}"` }),
    // Forgets the toasts shown so far and removes them, so that the next wait sees only new ones
    // and nothing covers the page.
    clearToasts: () => d.executeScript("window.__toastLog.length = 0; document.querySelector('#toasts').replaceChildren();"),
    readJson: (file) => JSON.parse(fs.readFileSync(path.join(l.dataDir, file), "utf8")),
    // Waits until the store file satisfies the check and returns its content.
    store: (file, check, what) => waitFor(() => {
      let json;
      try {
        json = JSON.parse(fs.readFileSync(path.join(l.dataDir, file), "utf8"));
      } catch (e) {
        return false;
      }
      return check(json) ? json : false;
    }, { what: what || `${file} to change` }),
    modalOpen: () => d.executeScript("return !document.querySelector('#modalBack').hidden;"),
    waitModal: (open) => waitFor(async () => (await page.modalOpen()) === open, { what: open ? "the dialog" : "the dialog to close" }),
    show: async (name) => {
      await page.click(`.nav-item[data-page="${name}"]`);
      await waitFor(() => d.executeScript("return document.querySelector('#page-' + arguments[0]).classList.contains('active');", name), { what: `the ${name} screen` });
    },
    shot: async (file) => {
      fs.mkdirSync(outDir, { recursive: true });
      const target = path.join(outDir, file);
      fs.writeFileSync(target, Buffer.from(await d.takeScreenshot(), "base64"));
      return target;
    },
    // Sets a select's value the way a player does: by choosing its option.
    choose: async (css, value) => {
      await d.executeScript("document.querySelector(arguments[0]).scrollIntoView({ block: 'center', behavior: 'instant' });", css);
      await (await d.findElement(By.css(`${css} option[value="${value}"]`))).click();
    },
    // Opens the menu of the profile card with this name and chooses the item. The toasts of the
    // steps before are cleared first: in the test window the stack can lie over the menu.
    cardMenu: async (name, item) => {
      await page.clearToasts();
      await d.executeScript(`
        const card = [...document.querySelectorAll('.pcard[data-id]')].find((c) => c.querySelector('.pcard-name').textContent === arguments[0]);
        card.scrollIntoView({ block: 'center', behavior: 'instant' });
        card.querySelector('.menu-btn').click();`, name);
      const button = await waitFor(async () => {
        for (const b of await d.findElements(By.css(".menu:not([hidden]) button"))) if ((await b.getText()) === item) return b;
        return null;
      }, { what: `the menu item ${item}` });
      await button.click();
    },
    type: async (css, text) => {
      const el = await d.findElement(By.css(css));
      await el.clear();
      await el.sendKeys(text);
    },
  };
  await d.executeScript(`
    window.__toastLog = [...document.querySelectorAll('#toasts .toast')].map((t) => [t.textContent, t.className]);
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.classList && n.classList.contains('toast')) window.__toastLog.push([n.textContent, n.className]);
    }).observe(document.querySelector('#toasts'), { childList: true });`);
  return page;
}

// Starts a fake server program that prints NAME=value lines and then READY; resolves to those
// values (the launcher's environment) and a stop function that ends the program.
export async function startFake(program, what, args = []) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", "inherit"] });
  const seen = [];
  const env = await new Promise((resolve, reject) => {
    const found = {};
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 15000);
    lines.on("line", (line) => {
      seen.push(line);
      if (line === "READY") {
        clearTimeout(timer);
        resolve(found);
        return;
      }
      const at = line.indexOf("=");
      if (at > 0) found[line.slice(0, at)] = line.slice(at + 1);
    });
    child.on("exit", (code) => reject(new Error(`${what} ended with ${code}`)));
  });
  const stop = () => {
    child.stdin.end();
    child.kill();
  };
  // lines: every line the fake has printed so far (it goes on printing after READY).
  return { env, stop, lines: seen, child };
}

// The https requests of the page (player heads, skins) would reach the internet: in these
// variables they go through a proxy at a closed port instead, loopback excepted.
export const offlineEnv = {
  http_proxy: "http://127.0.0.1:9",
  https_proxy: "http://127.0.0.1:9",
  HTTP_PROXY: "http://127.0.0.1:9",
  HTTPS_PROXY: "http://127.0.0.1:9",
  no_proxy: "127.0.0.1,localhost",
  NO_PROXY: "127.0.0.1,localhost",
};

// A data home in which the account was signed in on an earlier run: it is in accounts.json and
// active (its refresh token is the fake services' business). The caller removes the folder.
export function signedInDataHome(name, uuid, player) {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), `qv-${name}-`));
  const dataDir = path.join(dataHome, "net.quorvane.launcher");
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, "accounts.json"), JSON.stringify({ accounts: [{ uuid, name: player, xuid: null }], active: uuid }));
  return dataHome;
}
