// The launcher's own update in the real window, against a fake download server on 127.0.0.1:
// the start-up check offers a newer release on the update card, "Update now" downloads the
// installer with the bar and the percentage moving, and an installer that the launcher's key did
// not sign ends with the failure toast, nothing started and the card offered again.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { start, waitFor } from "./support.mjs";

// A minisign signature made with the launcher's key id (read from its built-in configuration)
// but over other bytes: it decodes and names the right key, and does not verify.
const here = path.dirname(fileURLToPath(import.meta.url));
const conf = JSON.parse(fs.readFileSync(path.join(here, "../../app/launcher.conf.json"), "utf8"));
const findKey = (node) => {
  if (node && typeof node === "object") {
    if (typeof node.pubkey === "string") return node.pubkey;
    for (const v of Object.values(node)) {
      const k = findKey(v);
      if (k) return k;
    }
  }
  return null;
};
const keyFile = Buffer.from(findKey(conf), "base64").toString("utf8");
const keyLine = Buffer.from(keyFile.trim().split("\n")[1], "base64");
const keyId = keyLine.subarray(2, 10);
const signatureOfOtherBytes = [
  "untrusted comment: signature from minisign secret key",
  Buffer.concat([Buffer.from("Ed"), keyId, Buffer.alloc(64, 7)]).toString("base64"),
  "trusted comment: timestamp:1767225600\tfile:quorvane-setup.sh",
  Buffer.alloc(64, 9).toString("base64"),
  "",
].join("\n");

const installer = Buffer.alloc(192 * 1024, "#");
const RELEASES = {
  latest: "99.1.0",
  releases: [{ version: "99.1.0", url: "files/quorvane-setup.sh", signed: true, notes: ["Faster start.", "New capes."], date: "2026-12-01" }],
};
const served = [];
const server = http.createServer((req, res) => {
  served.push(req.url);
  if (req.url === "/api/launcher/releases") {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify(RELEASES));
  } else if (req.url === "/files/quorvane-setup.sh.sig") {
    res.writeHead(200, { "Content-Type": "text/plain" });
    res.end(signatureOfOtherBytes);
  } else if (req.url === "/files/quorvane-setup.sh") {
    // Slow pieces, so that the page sees the download move.
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": installer.length });
    const piece = 8 * 1024;
    let at = 0;
    const next = () => {
      if (at >= installer.length) return res.end();
      res.write(installer.subarray(at, at + piece));
      at += piece;
      setTimeout(next, 60);
    };
    next();
  } else {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const page = await start("page-update", { env: { QUORVANE_URL_DOWNLOADS: base } });
test.after(async () => {
  await page.stop();
  server.close();
});

test("the start-up check offers the newer release on the update card", async () => {
  await waitFor(() => page.js("return !document.querySelector('#updateCard').hidden;"), { what: "the update card" });
  assert.equal(await page.text("#updateTitle"), "Launcher 99.1.0 available");
  assert.equal(await page.text("#updateSub"), "You have 1.1.8");
  assert.equal(await page.js("return document.querySelector('#updateNotes').hidden;"), false);
  assert.ok(served.includes("/files/quorvane-setup.sh.sig"), served.join(" "));
  await page.shot("update-card.png");
});

test("Update now shows the download's progress, then refuses the badly signed installer", async () => {
  await page.clearToasts();
  await page.js(`
    window.__update = [];
    const note = () => window.__update.push({
      label: document.querySelector('#updateInstall').textContent,
      width: document.querySelector('#updateFill').style.width,
      bar: !document.querySelector('#updateBar').hidden });
    new MutationObserver(note).observe(document.querySelector('#updateCard'),
      { subtree: true, childList: true, attributes: true, characterData: true });`);
  await page.click("#updateInstall");
  await page.toast("Launcher update: the signature does not match the installer", "error");

  const seen = await page.js("return window.__update;");
  const percents = seen.map((s) => /^Downloading (\d+)%$/.exec(s.label)).filter(Boolean).map((m) => Number(m[1]));
  assert.ok(percents.length >= 2, JSON.stringify(seen.slice(0, 20)));
  assert.ok(percents.some((p) => p > 0 && p < 100), `a part-way figure: ${percents.join(" ")}`);
  for (let i = 1; i < percents.length; ++i) assert.ok(percents[i] >= percents[i - 1], percents.join(" "));
  assert.ok(seen.some((s) => s.bar && /^\d+(\.\d+)?%$/.test(s.width) && parseFloat(s.width) > 0), "the bar filled part-way");

  // Afterwards the card is as before: the button back, no bar, the release offered again.
  await waitFor(async () => (await page.text("#updateInstall")) === "Update now", { what: "the button back" });
  assert.equal(await page.js("return document.querySelector('#updateBar').hidden;"), true);
  assert.equal(await page.js("return document.querySelector('#updateInstall').disabled;"), false);
  await waitFor(() => page.js("return !document.querySelector('#updateCard').hidden;"), { what: "the card offered again" });
  assert.equal(await page.text("#updateTitle"), "Launcher 99.1.0 available");
  await page.shot("update-refused.png");
});
