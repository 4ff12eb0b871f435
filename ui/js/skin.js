import { $, h } from "./dom.js";
import { heads, state } from "./state.js";
import { invoke } from "./bridge.js";
import { saveSettings } from "./settings.js";
import { arr, httpsUrl } from "./readers.js";
import { BUNDLED_CAPES, cos, equippedId, meOf, renderCoins } from "./cosmetics.js";

// ---------------------------------------------------------------------------------------------
// Skin preview
// ---------------------------------------------------------------------------------------------

export const SKIN_PX = 5.5;

export const skin = {
  key: "",
  token: 0,
  parts: null,
  yaw: -28,
  t: 0,
  last: 0,
  raf: 0,
  drag: null,
  meTried: null,
};

// [name, pivot, box size, base uv, y offset, overlay uv, inflate]
export function skinPartTable(aw) {
  return [
    ["head", [0, -8, 0], [8, 8, 8], [0, 0], -4, [32, 0], 0.5],
    ["body", [0, -2, 0], [8, 12, 4], [16, 16], 0, [16, 32], 0.25],
    ["armR", [-(4 + aw / 2), -6, 0], [aw, 12, 4], [40, 16], 4, [40, 32], 0.25],
    ["armL", [4 + aw / 2, -6, 0], [aw, 12, 4], [32, 48], 4, [48, 48], 0.25],
    ["legR", [-2, 4, 0], [4, 12, 4], [0, 16], 6, [0, 32], 0.25],
    ["legL", [2, 4, 0], [4, 12, 4], [16, 48], 6, [0, 48], 0.25],
  ];
}






export const skinAnimOn = () => state.settings.skinAnimation !== false;

export function skinVisible() {
  const stage = $("#skinStage");
  return !!skin.parts && !document.hidden && $("#page-home").classList.contains("active") && !stage.hidden;
}

export function equippedCapeSrc() {
  const id = equippedId("cape");
  if (typeof id !== "string" || !id) return null;
  const item = arr(cos.catalog).find((i) => i.id === id);
  const url = item ? httpsUrl(item.previewUrl) : null;
  if (url) return url;
  return BUNDLED_CAPES.includes(id) ? "capes/" + id + ".png" : null;
}

export function hideSkin() {
  $("#skinStage").hidden = true;
  $("#skinModel").replaceChildren();
  skin.key = "";
  skin.parts = null;
}

export async function updateSkinPreview() {
  $("#skinAnim").checked = skinAnimOn();
  const uuid = state.active;
  if (!uuid) {
    skin.token += 1;
    hideSkin();
    return;
  }
  if (!meOf() && skin.meTried !== uuid) {
    skin.meTried = uuid;
    const gen = cos.gen;
    invoke("me").then((me) => {
      if (gen !== cos.gen || state.active !== uuid || cos.me) return;
      cos.me = me;
      renderCoins();
      updateSkinPreview();
    }, () => {});
  }
  const cape = equippedCapeSrc();
  const key = uuid + "|" + (cape || "");
  if (key === skin.key) {
    kickSkin();
    return;
  }
  skin.key = key;
  const token = ++skin.token;
  const address = heads.skin(uuid);
  const img = address ? await loadSkinImage(address) : null;
  if (token !== skin.token) return;
  if (!img) {
    hideSkin();
    return;
  }
  const texH = img.naturalHeight === 32 ? 32 : 64;
  buildSkinModel(img.src, texH, skinIsSlim(img), skinHatUsable(img), cape);
  $("#skinStage").hidden = false;
  poseSkin();
  kickSkin();
}

export function loadImage(src, crossOrigin) {
  return new Promise((resolve) => {
    const img = new Image();
    if (crossOrigin) img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

export async function loadSkinImage(src) {
  return (await loadImage(src, true)) || (await loadImage(src, false));
}

export function skinPixels(img, x, y, w, hgt, canvasW, canvasH) {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = canvasW;
    canvas.height = canvasH;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(img, -x, -y);
    return ctx.getImageData(0, 0, w, hgt).data;
  } catch (e) {
    return null; // a plain (not cross-origin) picture cannot be read
  }
}

export function skinIsSlim(img) {
  if (img.naturalHeight !== 64) return false;
  const px = skinPixels(img, 54, 20, 1, 1, 64, 64);
  return !!px && px[3] === 0;
}

export function skinHatUsable(img) {
  if (img.naturalHeight !== 32) return true;
  const px = skinPixels(img, 32, 0, 32, 16, 32, 16);
  if (!px) return false;
  for (let i = 3; i < px.length; i += 4) if (px[i] < 128) return true;
  return false;
}

export function skinFace(w, hgt, transform, paint) {
  const face = h("div", {
    class: "skin-face",
    style: `width: ${w * SKIN_PX}px; height: ${hgt * SKIN_PX}px; margin: ${-hgt * SKIN_PX / 2}px 0 0 ${-w * SKIN_PX / 2}px; transform: ${transform}`,
  });
  const tex = h("div", { class: "skin-tex" });
  paint(tex);
  face.append(tex);
  return face;
}

export function skinUv(tex, src, texH, x, y, mirror, shade) {
  tex.style.backgroundImage = `url("${src}")`;
  tex.style.backgroundSize = `${64 * SKIN_PX}px ${texH * SKIN_PX}px`;
  tex.style.backgroundPosition = `${-x * SKIN_PX}px ${-y * SKIN_PX}px`;
  if (mirror) tex.style.transform = "scaleX(-1)";
  if (shade !== 1) tex.style.filter = `brightness(${shade})`;
}

export function skinBox(src, texH, [w, hgt, d], [u, v], mirror) {
  const box = h("div", { class: "skin-box", "data-size": `${w}x${hgt}x${d}`, "data-uv": `${u},${v}` });
  const P = SKIN_PX;
  let right = [u, v + d];
  let left = [u + d + w, v + d];
  if (mirror) [right, left] = [left, right];
  const faces = [
    ["front", w, hgt, `translateZ(${d / 2 * P}px)`, [u + d, v + d], 1],
    ["back", w, hgt, `rotateY(180deg) translateZ(${d / 2 * P}px)`, [u + d + w + d, v + d], 1],
    ["right", d, hgt, `rotateY(-90deg) translateZ(${w / 2 * P}px)`, right, 0.82],
    ["left", d, hgt, `rotateY(90deg) translateZ(${w / 2 * P}px)`, left, 0.82],
    ["top", w, d, `rotateX(90deg) translateZ(${hgt / 2 * P}px)`, [u + d, v], 1],
    ["bottom", w, d, `rotateX(-90deg) translateZ(${hgt / 2 * P}px)`, [u + d + w, v], 0.6],
  ];
  for (const [name, fw, fh, transform, [x, y], shade] of faces) {
    const face = skinFace(fw, fh, transform, (tex) => skinUv(tex, src, texH, x, y, mirror, shade));
    face.dataset.face = name;
    box.append(face);
  }
  return box;
}

export function capeBox(src) {
  const [w, hgt, d] = [10, 16, 1];
  const P = SKIN_PX;
  const box = h("div", { class: "skin-box cape", "data-size": `${w}x${hgt}x${d}` });
  const picture = (shade) => (tex) => {
    tex.style.backgroundImage = `url("${src}")`;
    tex.style.backgroundSize = "100% 100%";
    if (shade !== 1) tex.style.filter = `brightness(${shade})`;
  };
  const plain = (tex) => {
    tex.style.background = "#15151b";
  };
  const faces = [
    ["front", w, hgt, `translateZ(${d / 2 * P}px)`, picture(0.45)],
    ["back", w, hgt, `rotateY(180deg) translateZ(${d / 2 * P}px)`, picture(1)],
    ["right", d, hgt, `rotateY(-90deg) translateZ(${w / 2 * P}px)`, plain],
    ["left", d, hgt, `rotateY(90deg) translateZ(${w / 2 * P}px)`, plain],
    ["top", w, d, `rotateX(90deg) translateZ(${hgt / 2 * P}px)`, plain],
    ["bottom", w, d, `rotateX(-90deg) translateZ(${hgt / 2 * P}px)`, plain],
  ];
  for (const [name, fw, fh, transform, paint] of faces) {
    const face = skinFace(fw, fh, transform, paint);
    face.dataset.face = name;
    box.append(face);
  }
  return box;
}

export function skinPivot(name, [x, y, z]) {
  const pivot = h("div", { class: "skin-pivot", "data-part": name, "data-pivot": `${x},${y},${z}` });
  pivot.dataset.base = `translate3d(${x * SKIN_PX}px, ${y * SKIN_PX}px, ${z * SKIN_PX}px)`;
  pivot.style.transform = pivot.dataset.base;
  return pivot;
}

export function buildSkinModel(src, texH, slim, hat, capeSrc) {
  const model = $("#skinModel");
  const old = texH === 32;
  const parts = {};
  const nodes = [];
  for (const [name, pivotAt, size, uv, offset, overlayUv, inflate] of skinPartTable(slim ? 3 : 4)) {
    const pivot = skinPivot(name, pivotAt);
    const wrap = h("div", { class: "skin-wrap", style: `transform: translateY(${offset * SKIN_PX}px)` });
    // The old layout has no left limbs of their own: the right ones, mirrored.
    const mirror = old && (name === "armL" || name === "legL");
    const baseUv = mirror ? (name === "armL" ? [40, 16] : [0, 16]) : uv;
    wrap.append(skinBox(src, texH, size, baseUv, mirror));
    const overlay = name === "head" ? hat : !old;
    if (overlay) {
      const layer = skinBox(src, texH, size, overlayUv, false);
      const [w, hgt, d] = size;
      layer.classList.add("overlay");
      layer.dataset.inflate = String(inflate);
      layer.style.transform = `scale3d(${(w + 2 * inflate) / w}, ${(hgt + 2 * inflate) / hgt}, ${(d + 2 * inflate) / d})`;
      wrap.append(layer);
    }
    pivot.append(wrap);
    parts[name] = pivot;
    nodes.push(pivot);
  }
  parts.cape = null;
  if (capeSrc) {
    const pivot = skinPivot("cape", [0, -8, -2.6]);
    pivot.dataset.src = capeSrc;
    const wrap = h("div", { class: "skin-wrap", style: `transform: translate3d(0px, ${8 * SKIN_PX}px, ${-0.5 * SKIN_PX}px)` });
    wrap.append(capeBox(capeSrc));
    pivot.append(wrap);
    parts.cape = pivot;
    nodes.push(pivot);
  }
  model.replaceChildren(...nodes);
  skin.parts = parts;
}

export function poseSkin() {
  if (!skin.parts) return;
  const on = skinAnimOn();
  const t = skin.t;
  const swing = on ? Math.sin(t * Math.PI * 1.8) * 30 : 0;
  const bob = on ? Math.abs(Math.cos(t * Math.PI * 1.8)) * (-0.6 * SKIN_PX) : 0;
  const p = skin.parts;
  const set = (el, rest) => {
    if (el) el.style.transform = el.dataset.base + " " + rest;
  };
  const headYaw = on ? Math.sin(0.7 * t) * 14 : 0;
  const headTilt = on ? Math.sin(0.9 * t) * 6 - 3 : 0;
  set(p.head, `translateY(${bob}px) rotateY(${headYaw}deg) rotateX(${headTilt}deg)`);
  set(p.body, `translateY(${bob}px)`);
  set(p.armR, `translateY(${bob}px) rotateX(${swing}deg) rotateZ(4deg)`);
  set(p.armL, `translateY(${bob}px) rotateX(${-swing}deg) rotateZ(-4deg)`);
  set(p.legR, `rotateX(${-swing}deg)`);
  set(p.legL, `rotateX(${swing}deg)`);
  const capeTurn = on ? -(14 + Math.abs(swing) * 0.35 + Math.sin(3.1 * t) * 3) : -6;
  set(p.cape, `translateY(${bob}px) rotateX(${capeTurn}deg)`);
  $("#skinModel").style.transform = `rotateX(-10deg) rotateY(${skin.yaw}deg)`;
}

export function skinFrame(now) {
  skin.raf = 0;
  if (!skinVisible()) {
    skin.last = 0;
    return;
  }
  const dt = skin.last ? Math.min(64, now - skin.last) : 16;
  skin.last = now;
  const on = skinAnimOn();
  if (on) {
    skin.t += dt / 1000;
    if (!skin.drag) skin.yaw += dt * 0.02;
  }
  poseSkin();
  if (on) skin.raf = requestAnimationFrame(skinFrame);
  else skin.last = 0;
}

export function kickSkin() {
  if (skin.raf || !skinVisible()) return;
  skin.raf = requestAnimationFrame(skinFrame);
}

{
  const view = $("#skinView");
  view.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    skin.drag = { x: e.clientX, yaw: skin.yaw };
    try {
      view.setPointerCapture(e.pointerId);
    } catch (err) {
      // the pointer may already be gone
    }
    view.classList.add("dragging");
  });
  view.addEventListener("pointermove", (e) => {
    if (!skin.drag) return;
    skin.yaw = skin.drag.yaw + (e.clientX - skin.drag.x) * 0.7;
    if (!skinAnimOn()) poseSkin();
  });
  const end = () => {
    skin.drag = null;
    view.classList.remove("dragging");
  };
  view.addEventListener("pointerup", end);
  view.addEventListener("pointercancel", end);
  $("#skinAnim").addEventListener("change", (e) => {
    state.settings.skinAnimation = e.target.checked;
    poseSkin();
    kickSkin();
    saveSettings();
  });
  document.addEventListener("visibilitychange", () => kickSkin());
}
