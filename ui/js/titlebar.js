import { $ } from "./dom.js";

// ---------------------------------------------------------------------------------------------
// Title bar
// ---------------------------------------------------------------------------------------------

export const appWindow = window.shell ? window.shell.currentWindow : null;

export function windowCall(action) {
  try {
    const result = action();
    if (result && typeof result.catch === "function") result.catch(() => {});
  } catch (e) {
    // Title bar actions report nothing when they fail.
  }
}

export async function syncMaximized() {
  let maximized = false;
  try {
    maximized = !!(await appWindow.isMaximized());
  } catch (e) {
    maximized = false;
  }
  document.body.classList.toggle("maximized", maximized);
  const label = maximized ? "Restore" : "Maximize";
  const button = $("#winMax");
  button.title = label;
  button.setAttribute("aria-label", label);
}

export function onDragRegion(e) {
  if (e.button !== 0) return;
  if (e.target !== e.currentTarget) return;
  if (e.detail === 2) windowCall(() => appWindow.toggleMaximize());
  else windowCall(() => appWindow.startDragging());
}

$("#winMin").addEventListener("click", () => windowCall(() => appWindow.minimize()));
$("#winMax").addEventListener("click", () => windowCall(() => appWindow.toggleMaximize()));
$("#winClose").addEventListener("click", () => windowCall(() => appWindow.close()));
$(".titlebar").addEventListener("mousedown", onDragRegion);
$(".tb-title").addEventListener("mousedown", onDragRegion);
syncMaximized();
windowCall(() => appWindow.onResized(() => syncMaximized()));
windowCall(() => appWindow.onFocusChanged((e) => {
  const focused = typeof e === "boolean" ? e : !!(e && e.payload);
  document.body.classList.toggle("unfocused", !focused);
}));
