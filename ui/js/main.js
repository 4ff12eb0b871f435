import { $, animationsOn, errText, h } from "./dom.js";
import { toast } from "./toast.js";
import { heads, launcherUpdate, state } from "./state.js";
import { closeModal } from "./dialog.js";
import { moveNavIndicator, renderAll, showPage } from "./nav.js";
import { closeAccountMenu } from "./accounts.js";
import { loadNews, loadPartners, loadStatus } from "./home.js";
import { hideMenus } from "./profiles.js";
import { adoptBusy, appendLog, onGameState, onProgress } from "./game.js";
import { benchMark, invoke, listen } from "./bridge.js";
import { checkLauncherUpdate, onUpdateProgress, renderSettings } from "./settings.js";
import { applyAnimations, applyTheme, snow } from "./look.js";
import { loadDaily } from "./cosmetics.js";
import { loadFriends, renderFriends } from "./friends.js";
import "./titlebar.js";

// The launcher's page, one module per screen. It reaches the native side only through the
// bridge object that the desktop shell injects (bridge.js). Text from the native side or from the
// web is always inserted as text nodes; only the constant icon strings go through `svg`.
// This module holds the page-wide listeners and the start-up.

for (const item of document.querySelectorAll(".nav-item")) {
  item.addEventListener("click", () => showPage(item.dataset.page));
}

document.addEventListener("keydown", (e) => {
  if (e.key !== "Escape") return;
  if ($("#accountMenu")) {
    closeAccountMenu();
    return;
  }
  if (!$("#modalBack").hidden) closeModal();
});

document.addEventListener("click", () => {
  hideMenus();
  closeAccountMenu();
});

// Pointer effects: a spotlight that follows the pointer over cards, a ripple under buttons.
document.addEventListener("pointermove", (e) => {
  if (!animationsOn() || !(e.target instanceof Element)) return;
  const card = e.target.closest(".spot");
  if (!card) return;
  const rect = card.getBoundingClientRect();
  card.style.setProperty("--mx", e.clientX - rect.left + "px");
  card.style.setProperty("--my", e.clientY - rect.top + "px");
}, { passive: true });

document.addEventListener("pointerdown", (e) => {
  if (!(e.target instanceof Element)) return;
  const button = e.target.closest(".btn, .btn-play");
  if (!button || button.disabled || !animationsOn()) return;
  const rect = button.getBoundingClientRect();
  const side = Math.max(rect.width, rect.height);
  const ripple = h("span", { class: "ripple" });
  ripple.style.width = ripple.style.height = side + "px";
  ripple.style.left = e.clientX - rect.left - side / 2 + "px";
  ripple.style.top = e.clientY - rect.top - side / 2 + "px";
  button.append(ripple);
  ripple.addEventListener("animationend", () => ripple.remove(), { once: true });
});

window.addEventListener("resize", () => {
  moveNavIndicator();
  snow.resize();
});

// ---------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------

function markHomeDrawn() {
  requestAnimationFrame(() => setTimeout(() => {
    benchMark("home-drawn");
    if ($("#playLabel").textContent === "PLEASE WAIT") benchMark("home-busy");
  }));
}

async function init() {
  try {
    const boot = await invoke("bootstrap");
    state.boot = boot;
    state.profiles = boot.profiles || [];
    state.selected = boot.selected || null;
    state.accounts = boot.accounts || [];
    state.active = boot.activeAccount || null;
    state.settings = boot.settings || {};
    state.running = new Set(boot.running || []);
    heads.base = typeof boot.heads === "string" && boot.heads ? boot.heads.replace(/\/+$/, "") : null;
    adoptBusy(boot.busy);

    applyAnimations(state.settings.animations !== false);
    applyTheme();
    setInterval(applyTheme, 60 * 60 * 1000);

    renderAll();
    renderSettings();
    shown();
    // Measured once the screens take part in layout.
    moveNavIndicator();
    markHomeDrawn();

    loadNews();
    loadStatus();
    loadPartners();
    setInterval(loadStatus, 60 * 1000);

    renderFriends(false);
    if (state.active) setTimeout(() => loadFriends(false), 1500);
    setInterval(() => {
      if (state.active && !document.hidden) loadFriends(false);
    }, 60 * 1000);

    await listen("progress", (e) => onProgress(e.payload));
    await listen("update-progress", (e) => onUpdateProgress(e.payload));

    if (state.settings.autoUpdateCheck !== false) setTimeout(() => checkLauncherUpdate(false), 2500);
    setInterval(() => {
      if (!launcherUpdate.installing && state.settings.autoUpdateCheck !== false) checkLauncherUpdate(false);
    }, 6 * 60 * 60 * 1000);
    if (state.active) setTimeout(() => loadDaily(false), 2000);
    setInterval(() => {
      if (state.active && !document.hidden) loadDaily(false);
    }, 15 * 60 * 1000);

    await listen("game-log", (e) => appendLog(e.payload.profileId, e.payload.line));
    await listen("game-state", (e) => onGameState(e.payload));
  } catch (e) {
    shown();
    toast("Start failed: " + errText(e), "error");
  }
}

// Until the first answer is drawn the page is not painted (the class is in the document): a
// first painting of the empty screens would cost as much as the real one, on the way to it.
function shown() {
  document.documentElement.classList.remove("booting");
}

// Modules run once the document is parsed, this one after every module it imports.
init();
