// Building the page: elements from data (`h`, always as text), the constant icons (`svg`),
// and the small helpers that every screen uses.

export const ICON_TRASH =
  '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4 7h16"/><path d="M9 7V4.5h6V7"/>' +
  '<path d="M6 7l1 13h10l1-13"/><path d="M10 11v5M14 11v5"/></svg>';
export const ICON_DL =
  '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 4v11"/><path d="M7 10.5l5 5 5-5"/>' +
  '<path d="M5 19.5h14"/></svg>';

export const hasOwn = (obj, key) => typeof key === "string" && Object.prototype.hasOwnProperty.call(obj, key);

export const $ = (selector) => document.querySelector(selector);

export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key === "class") el.className = value;
    else if (key === "style") el.style.cssText = value;
    else if (key.startsWith("on")) el.addEventListener(key.slice(2), value);
    else if (value === true) el.setAttribute(key, "");
    else el.setAttribute(key, value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

export function svg(markup) {
  const tpl = document.createElement("template");
  tpl.innerHTML = markup.trim();
  return tpl.content.firstElementChild;
}

export function animationsOn() {
  return !document.documentElement.classList.contains("no-anim");
}

export function stagger(nodes) {
  nodes.forEach((node, i) => {
    node.classList.add("rise");
    node.style.setProperty("--i", String(i));
  });
  return nodes;
}

export function errText(e) {
  if (typeof e === "string") return e;
  if (e && e.message) return e.message;
  return String(e);
}

export function spinnerLabel(text) {
  return [h("span", { class: "spinner" }), text];
}
