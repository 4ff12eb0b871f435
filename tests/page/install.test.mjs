// Installing a profile through the page against the install tests' fake mirror: "Repair files"
// runs the install, the hero's progress block follows the "progress" events with its counts,
// and the page shows the installed profile afterwards.
import test from "node:test";
import assert from "node:assert/strict";
import { start, startFake, waitFor } from "./support.mjs";

const { env, stop: stopMirror } = await startFake(process.env.QUORVANE_PAGE_FAKE_MIRROR, "the fake mirror");

const page = await start("page-install", { env });
test.after(async () => {
  await page.stop();
  stopMirror();
});

test("Repair files installs the profile, with the progress bar and its counts on the way", async () => {
  await waitFor(() => page.js("return state.boot !== null && document.querySelector('#playLabel').textContent === 'INSTALL & PLAY';"), { what: "start-up" });
  // Every state of the progress block while the install runs.
  await page.js(`
    window.__seen = [];
    const q = (css) => document.querySelector(css);
    const record = () => window.__seen.push({
      shown: !q('#progress').hidden, text: q('#progressText').textContent, count: q('#progressCount').textContent,
      indet: q('#progressFill').classList.contains('indet'), width: q('#progressFill').style.width,
      label: q('#playLabel').textContent, disabled: q('#playBtn').disabled });
    new MutationObserver(record).observe(q('.hero-main'), { subtree: true, childList: true, attributes: true, characterData: true });`);
  await page.show("profiles");
  await page.cardMenu("Quorvane", "Repair files");
  await page.toast('"Quorvane" was repaired.', "success");

  const seen = await page.js("return window.__seen;");
  const shown = seen.filter((s) => s.shown);
  assert.deepEqual(shown[0], { shown: true, text: "Checking files", count: "", indet: true, width: "", label: "PLEASE WAIT", disabled: true });
  const texts = new Set(shown.map((s) => s.text));
  assert.ok(texts.has("Loading version info"), [...texts].join(" | "));
  // Counted steps show "done / total" and a bar of that share.
  const counted = shown.filter((s) => s.count !== "");
  assert.ok(counted.length > 0, "some step was counted");
  for (const s of counted) {
    const m = /^([\d.,\s]+) \/ ([\d.,\s]+)$/.exec(s.count);
    assert.ok(m, s.count);
    const [done, total] = [m[1], m[2]].map((t) => Number(t.replace(/\D/g, "")));
    assert.equal(s.indet, false);
    assert.ok(Math.abs(parseFloat(s.width) - (done / total) * 100) < 1e-6, `${s.count} -> ${s.width}`);
  }
  // Steps without a count slide.
  for (const s of shown.filter((x) => x.count === "")) assert.equal(s.indet, true);

  // Afterwards: no progress, the installed profile everywhere.
  assert.equal(await page.js("return document.querySelector('#progress').hidden;"), true);
  assert.equal(await page.text("#playLabel"), "PLAY");
  assert.equal(await page.js("return document.querySelector('#playBtn').disabled;"), false);
  assert.equal(await page.text("#heroMeta > :nth-child(3)"), "Quorvane 1.5");
  assert.equal(await page.js("return document.querySelector('.pcard[data-id] .chip.ok').textContent;"), "Installed");
  const stored = await page.store("profiles.json", (j) => j.profiles[0].installed === true);
  assert.equal(stored.profiles[0].quorvaneVersion, "1.5");
});
