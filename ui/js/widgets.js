import { $, h, hasOwn } from "./dom.js";
import { heads } from "./state.js";

// Small pictures and figures that several screens show: profile icons, account heads, mod
// icons, relative times, memory sizes and compact counts.

export const COLORS = {
  violet: ["#8b5cf6", "#6d28d9"],
  blue: ["#3b82f6", "#1d4ed8"],
  cyan: ["#06b6d4", "#0e7490"],
  green: ["#10b981", "#047857"],
  amber: ["#f59e0b", "#b45309"],
  rose: ["#f43f5e", "#be123c"],
  slate: ["#64748b", "#334155"],
};

export function firstLetter(text) {
  const trimmed = String(text == null ? "" : text).trim();
  return trimmed ? Array.from(trimmed)[0].toUpperCase() : "?";
}

export function iconFor(profile, size = 42) {
  const pair = profile && hasOwn(COLORS, profile.icon) ? COLORS[profile.icon] : COLORS.violet;
  return h("span", {
    class: "pic",
    style: `width: ${size}px; height: ${size}px; font-size: ${Math.round(size * 0.44)}px; ` +
      `background: linear-gradient(135deg, ${pair[0]}, ${pair[1]})`,
  }, firstLetter(profile && profile.name));
}

export function avatarFor(account, cls = "avatar") {
  const span = h("span", { class: cls }, account ? firstLetter(account.name) : "?");
  const address = account && account.uuid ? heads.avatar(account.uuid) : null;
  if (address) {
    const img = h("img", { alt: "", draggable: "false" });
    img.addEventListener("load", () => {
      span.replaceChildren(img);
      span.classList.add("has-head");
    }, { once: true });
    img.src = address;
  }
  return span;
}

export const RELATIVE = new Intl.RelativeTimeFormat("en", { numeric: "auto" });
export const AGO_UNITS = [
  [60, "second", 1],
  [3600, "minute", 60],
  [86400, "hour", 3600],
  [604800, "day", 86400],
  [2629800, "week", 604800],
  [31557600, "month", 2629800],
  [Infinity, "year", 31557600],
];

export function ago(time) {
  if (!time) return "Never played";
  const when = Date.parse(time);
  if (Number.isNaN(when)) return "Never played";
  const diff = (when - Date.now()) / 1000;
  const abs = Math.abs(diff);
  for (const [limit, unit, length] of AGO_UNITS) {
    if (abs < limit) return RELATIVE.format(Math.round(diff / length), unit);
  }
  return "";
}

export function memLabel(mb) {
  const gb = Number(mb) / 1024;
  return (Number.isInteger(gb) ? String(gb) : gb.toFixed(1)) + " GB";
}

export const COMPACT = new Intl.NumberFormat("en", { notation: "compact", maximumFractionDigits: 1 });

export function compact(n) {
  return COMPACT.format(n);
}

export function modIcon(url, title) {
  const letter = () => h("span", { class: "mod-icon" }, firstLetter(title));
  if (typeof url !== "string" || !url.startsWith("https://")) return letter();
  const img = h("img", { class: "mod-icon", loading: "lazy", alt: "", src: url });
  img.addEventListener("error", () => img.replaceWith(letter()), { once: true });
  return img;
}

export function moveTabPill(selector = "#modsTabs") {
  const bar = $(selector);
  if (!bar) return;
  const tab = bar.querySelector(".tab.active");
  const pill = bar.querySelector(".tab-pill");
  if (!tab || !pill || !tab.offsetWidth) return;
  pill.style.width = tab.offsetWidth + "px";
  pill.style.transform = `translateX(${tab.offsetLeft}px)`;
}
