"use strict";
// The page's pictures: the committed files have the formats, sizes, frame counts and timings
// that the page and the shop rely on, they decode, and they are exactly what
// tools/gen_images.py draws.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const zlib = require("node:zlib");
const { execFileSync } = require("node:child_process");

const ROOT = path.resolve(__dirname, "..", "..");
const UI = path.join(ROOT, "ui");

const PICTURES = [
  "logo.png", "logo-3d.gif", "logo-3d.png", "logo-3d-frames.png",
  "capes/cape_austria.png", "capes/cape_galaxy.png", "capes/cape_germany.png", "capes/cape_inferno.png",
  "capes/cape_ocean.png", "capes/cape_quorvane.png", "capes/cape_royal.png", "capes/cape_sakura.png",
];

function listFiles(dir, prefix = "") {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? listFiles(path.join(dir, e.name), prefix + e.name + "/") : [prefix + e.name]);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Splits a PNG into its chunks, checking the signature and every CRC.
function pngChunks(buf) {
  assert.deepEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const chunks = [];
  let at = 8;
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString("latin1", at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    assert.equal(buf.readUInt32BE(at + 8 + len), crc32(buf.subarray(at + 4, at + 8 + len)), `CRC of ${type}`);
    chunks.push({ type, data });
    at += 12 + len;
  }
  assert.equal(chunks[0].type, "IHDR");
  assert.equal(chunks[chunks.length - 1].type, "IEND");
  return chunks;
}

function png(file) {
  const chunks = pngChunks(fs.readFileSync(path.join(UI, file)));
  const ihdr = chunks[0].data;
  const info = {
    width: ihdr.readUInt32BE(0), height: ihdr.readUInt32BE(4), depth: ihdr[8], colourType: ihdr[9],
    interlace: ihdr[12], chunks,
  };
  const channels = { 2: 3, 6: 4 }[info.colourType];
  const rowBytes = 1 + info.width * channels;
  // Every frame's image data inflates to exactly one filter byte plus one row per scanline.
  info.frameData = [];
  let idat = [];
  for (const c of chunks) {
    if (c.type === "IDAT") idat.push(c.data);
    if (c.type === "fdAT") info.frameData.push(zlib.inflateSync(c.data.subarray(4)));
  }
  info.frameData.unshift(zlib.inflateSync(Buffer.concat(idat)));
  for (const raw of info.frameData) assert.equal(raw.length, rowBytes * info.height, `${file}: image data size`);
  return info;
}

// A GIF reader: header, palette, loop extension, and every frame's LZW data decoded.
function gif(file) {
  const buf = fs.readFileSync(path.join(UI, file));
  assert.equal(buf.toString("latin1", 0, 6), "GIF89a");
  const width = buf.readUInt16LE(6);
  const height = buf.readUInt16LE(8);
  const flags = buf[10];
  assert.ok(flags & 0x80, "global palette present");
  const paletteSize = 2 << (flags & 7);
  let at = 13 + paletteSize * 3;
  const out = { width, height, paletteSize, loop: null, frames: [] };
  let delay = null;
  const readBlocks = () => {
    const parts = [];
    for (;;) {
      const n = buf[at++];
      if (n === 0) break;
      parts.push(buf.subarray(at, at + n));
      at += n;
    }
    return Buffer.concat(parts);
  };
  for (;;) {
    const kind = buf[at++];
    if (kind === 0x3b) break;
    if (kind === 0x21) {
      const label = buf[at++];
      const data = readBlocks();
      if (label === 0xf9) delay = data.readUInt16LE(1);
      if (label === 0xff && data.toString("latin1", 0, 11) === "NETSCAPE2.0") out.loop = data.readUInt16LE(12);
      continue;
    }
    assert.equal(kind, 0x2c, "image descriptor");
    const fw = buf.readUInt16LE(at + 4);
    const fh = buf.readUInt16LE(at + 6);
    at += 9;
    const minCode = buf[at++];
    const pixels = lzwDecode(readBlocks(), minCode);
    out.frames.push({ width: fw, height: fh, delay, pixels });
  }
  return out;
}

function lzwDecode(data, minCode) {
  const clear = 1 << minCode;
  const end = clear + 1;
  let size = minCode + 1;
  let dict = [];
  const reset = () => {
    dict = [];
    for (let i = 0; i < clear; i++) dict.push([i]);
    dict.push(null, null);
    size = minCode + 1;
  };
  reset();
  const out = [];
  let prev = null;
  let bits = 0;
  let acc = 0;
  let pos = 0;
  for (;;) {
    while (bits < size && pos < data.length) {
      acc |= data[pos++] << bits;
      bits += 8;
    }
    if (bits < size) throw new Error("LZW data ends without an end code");
    const code = acc & ((1 << size) - 1);
    acc >>>= size;
    bits -= size;
    if (code === clear) {
      reset();
      prev = null;
      continue;
    }
    if (code === end) return out.length;
    let entry;
    if (code < dict.length && dict[code]) entry = dict[code];
    else if (code === dict.length && prev) entry = prev.concat(prev[0]);
    else throw new Error("bad LZW code " + code);
    for (const v of entry) out.push(v);
    if (prev && dict.length < 4096) dict.push(prev.concat(entry[0]));
    if (dict.length === 1 << size && size < 12) size++;
    prev = entry;
  }
}

// The page's own files: the document, its style sheets, and its modules (one per screen, and the shared
// ones).
const PAGE_MODULES = [
  "accounts", "bridge", "catalogue", "cosmetics", "dialog", "dom", "friends", "game", "home",
  "look", "main", "mods", "nav", "packs", "profiles", "readers", "settings", "skin", "state",
  "titlebar", "toast", "widgets",
];
const PAGE_STYLES = ["style.css", "components.css", "screens.css", "overlays.css", "mods.css", "accounts.css", "social.css"];
const PAGE_FILES = ["index.html", ...PAGE_STYLES, ...PAGE_MODULES.map((m) => `js/${m}.js`)];

test("the page folder holds exactly the page files and the twelve pictures", () => {
  assert.deepEqual(listFiles(UI).sort(), [...PAGE_FILES, ...PICTURES].sort());
});

test("the still pictures have their sizes and pixel formats", () => {
  const table = [
    ["logo.png", 128, 128, 6],
    ["logo-3d.png", 128, 128, 2],
    ["logo-3d-frames.png", 6400, 64, 6],
    ...["austria", "germany", "ocean", "quorvane", "royal", "sakura"].map((n) => [`capes/cape_${n}.png`, 160, 256, 6]),
  ];
  for (const [file, width, height, colourType] of table) {
    const info = png(file);
    assert.deepEqual([info.width, info.height, info.depth, info.colourType, info.interlace], [width, height, 8, colourType, 0], file);
    assert.ok(!info.chunks.some((c) => c.type === "acTL"), `${file} is not animated`);
  }
});

test("the inferno and galaxy capes are animated PNGs that repeat forever", () => {
  for (const [file, frames] of [["capes/cape_inferno.png", 16], ["capes/cape_galaxy.png", 24]]) {
    const info = png(file);
    assert.deepEqual([info.width, info.height, info.depth, info.colourType], [160, 256, 8, 6], file);
    const actl = info.chunks.find((c) => c.type === "acTL");
    assert.ok(actl, `${file} has an animation control chunk`);
    assert.equal(actl.data.readUInt32BE(0), frames, `${file} frame count`);
    assert.equal(actl.data.readUInt32BE(4), 0, `${file} repeats forever`);
    const fctl = info.chunks.filter((c) => c.type === "fcTL");
    assert.equal(fctl.length, frames);
    assert.equal(info.frameData.length, frames);
    // Sequence numbers run 0, 1, 2, ... across fcTL and fdAT chunks.
    const seqs = info.chunks.filter((c) => c.type === "fcTL" || c.type === "fdAT").map((c) => c.data.readUInt32BE(0));
    assert.deepEqual(seqs, seqs.map((_, i) => i));
    for (const c of fctl) {
      const d = c.data;
      assert.deepEqual([d.readUInt32BE(4), d.readUInt32BE(8), d.readUInt32BE(12), d.readUInt32BE(16)], [160, 256, 0, 0]);
      assert.equal(d.readUInt16BE(20) / d.readUInt16BE(22), 0.1, `${file}: 100 ms per frame`);
    }
    // The first frame is the default image: its fcTL comes before the IDAT.
    const types = info.chunks.map((c) => c.type);
    assert.ok(types.indexOf("fcTL") < types.indexOf("IDAT"));
    // The frames really move.
    assert.notDeepEqual(info.frameData[0], info.frameData[1]);
  }
});

test("the animated emblem is a 320 x 320 GIF89a of 100 frames of 40 ms with a 128-colour palette", () => {
  const info = gif("logo-3d.gif");
  assert.deepEqual([info.width, info.height, info.paletteSize, info.loop], [320, 320, 128, 0]);
  assert.equal(info.frames.length, 100);
  for (const f of info.frames) {
    assert.deepEqual([f.width, f.height, f.delay], [320, 320, 4]);
    assert.equal(f.pixels, 320 * 320);
  }
});

test("the committed pictures are exactly what the generator draws", { timeout: 120000 }, () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "qv-pictures-"));
  try {
    execFileSync("python3", [path.join(ROOT, "tools", "gen_images.py"), "--out", out], { stdio: "pipe" });
    for (const file of PICTURES) {
      assert.ok(fs.readFileSync(path.join(out, file)).equals(fs.readFileSync(path.join(UI, file))), `${file} differs from the generator's output`);
    }
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});
