import { $, h, stagger } from "./dom.js";
import { profileById, state } from "./state.js";
import { ago, iconFor, memLabel } from "./widgets.js";
import { closeModal, openModal } from "./dialog.js";
import { openProfileModal, play, selectProfile } from "./profiles.js";
import { invoke } from "./bridge.js";
import { saveSettings } from "./settings.js";

// ---------------------------------------------------------------------------------------------
// Home: news and the servers' state
// ---------------------------------------------------------------------------------------------

export const NEWS_DATE = new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric", year: "numeric" });

export function newsCard(item) {
  const when = item.publishedAt ? new Date(item.publishedAt) : null;
  return h("article", { class: "news-card spot" },
    item.pinned ? h("span", { class: "tag" }, "Pinned") : null,
    h("h4", {}, String(item.title ?? "")),
    item.summary ? h("p", {}, String(item.summary)) : null,
    // A date that cannot be read is left out rather than shown as "Invalid Date".
    when && !Number.isNaN(when.getTime())
      ? h("time", { datetime: String(item.publishedAt) }, NEWS_DATE.format(when))
      : null);
}

export async function loadNews() {
  const box = $("#news");
  box.replaceChildren(...[0, 1, 2].map(() => h("div", { class: "skeleton" })));
  let feed;
  try {
    feed = await invoke("news");
  } catch (e) {
    box.replaceChildren(h("div", { class: "empty" }, "News are not available right now."));
    return;
  }
  const items = feed && Array.isArray(feed.items) ? feed.items : [];
  if (!items.length) {
    box.replaceChildren(h("div", { class: "empty" }, "No news yet."));
    return;
  }
  box.replaceChildren(...stagger(items.map((item) => newsCard(item || {}))));
}

export async function loadStatus() {
  const dot = $("#statusDot");
  const text = $("#statusText");
  try {
    const status = (await invoke("status")) || {};
    if (status.maintenance) {
      dot.className = "dot warn";
      text.textContent = "Maintenance";
    } else {
      dot.className = status.state === "operational" ? "dot ok" : "dot warn";
      text.textContent = typeof status.onlinePlayers === "number"
        ? `Servers online · ${status.onlinePlayers} online`
        : "Servers online";
    }
  } catch (e) {
    dot.className = "dot bad";
    text.textContent = "Quorvane servers offline";
  }
}

// ---------------------------------------------------------------------------------------------
// Home: partner servers
// ---------------------------------------------------------------------------------------------

export const partners = { list: null, loading: null };

export function loadPartners() {
  if (partners.loading) return partners.loading;
  partners.loading = Promise.resolve().then(async () => {
    try {
      const list = await invoke("partner_servers");
      partners.list = Array.isArray(list) ? list : [];
    } catch (e) {
      if (!partners.list) partners.list = [];
    } finally {
      partners.loading = null;
      renderServerPick();
    }
  });
  return partners.loading;
}

export function chosenPartner() {
  const address = (state.settings && state.settings.joinServer) || "";
  if (!address || !partners.list) return null;
  return partners.list.find((server) => server.address === address) || null;
}

export function partnerLetter(server, size) {
  const name = String(server.name ?? "").trim();
  const letter = name ? [...name][0].toUpperCase() : "?";
  return h("span", {
    class: "partner-icon letter",
    style: `width: ${size}px; height: ${size}px; font-size: ${size > 24 ? 16 : 12}px`,
  }, letter);
}

export function partnerIcon(server, size) {
  if (!server.icon) return partnerLetter(server, size);
  const img = h("img", {
    class: "partner-icon",
    src: server.icon,
    width: size,
    height: size,
    alt: "",
    loading: "lazy",
    referrerpolicy: "no-referrer",
  });
  img.addEventListener("error", () => img.replaceWith(partnerLetter(server, size)), { once: true });
  return img;
}

export function renderServerPick() {
  const button = $("#serverPick");
  const chosen = chosenPartner();
  button.hidden = !chosen && !(partners.list && partners.list.length);
  button.classList.toggle("chosen", !!chosen);
  button.title = chosen
    ? `Joins ${chosen.address} as soon as the game has loaded`
    : "Join a partner server right after the game has loaded";
  $("#serverPickLabel").textContent = chosen ? chosen.name : "Join server";
  $("#serverPickIcon").replaceChildren(chosen ? partnerIcon(chosen, 18) : h("span", { class: "globe" }));
}

export function setJoinServer(address) {
  state.settings = { ...(state.settings || {}), joinServer: address };
  renderServerPick();
  saveSettings();
}

export function openServerPicker() {
  const chosen = chosenPartner();
  const current = chosen ? chosen.address : "";
  const list = partners.list || [];
  const row = (address, icon, name, lines) => {
    const active = address === current;
    return h("button", {
      class: active ? "partner-row active" : "partner-row",
      type: "button",
      onclick: () => {
        closeModal();
        setJoinServer(address);
      },
    },
    icon,
    h("span", { class: "partner-text" }, h("span", { class: "partner-name" }, name), lines),
    active ? h("span", { class: "partner-check" }, "✓") : null);
  };
  const rows = [
    row("", h("span", { class: "partner-icon home" }, "⌂"), ["No server"],
      [h("span", { class: "partner-desc" }, "Start in the main menu as usual")]),
    ...list.map((server) => row(
      server.address,
      partnerIcon(server, 36),
      [String(server.name ?? ""), server.versions ? h("span", { class: "chip" }, String(server.versions)) : null],
      [
        h("span", { class: "partner-desc" }, String(server.description || server.address)),
        server.description ? h("span", { class: "partner-address" }, String(server.address)) : null,
      ])),
  ];
  if (!list.length) rows.push(h("div", { class: "empty" }, "No partner servers right now."));
  openModal(
    h("h2", {}, "Join a partner server"),
    h("p", { class: "muted" },
      "Quorvane connects to the server as soon as Minecraft has loaded. Your choice is kept for the next starts."),
    h("div", { class: "partner-list" }, rows),
    { class: "modal-partners" });
}

// ---------------------------------------------------------------------------------------------
// Home: the hero
// ---------------------------------------------------------------------------------------------

export const GROUPED = new Intl.NumberFormat();

export function renderHero() {
  const picker = $("#heroProfile");
  picker.replaceChildren(...state.profiles.map((p) =>
    h("option", { value: p.id, selected: p.id === state.selected }, p.name)));
  if (state.selected) picker.value = state.selected;
  const profile = profileById(state.selected);
  if (!profile) return;

  const icon = iconFor(profile);
  icon.id = "heroIcon";
  $("#heroIcon").replaceWith(icon);

  $("#heroMeta").replaceChildren(...[
    "Minecraft " + profile.mcVersion,
    "Fabric " + profile.loaderVersion,
    profile.quorvaneVersion ? "Quorvane " + profile.quorvaneVersion : "Quorvane latest",
    memLabel(profile.memoryMb),
    ago(profile.lastPlayed),
  ].map((text) => h("span", { class: "meta-pill" }, text)));

  const running = state.running.has(profile.id);
  const busy = state.busy.get(profile.id);
  const button = $("#playBtn");
  button.classList.toggle("running", running);
  button.disabled = !!busy;
  const label = running ? "RUNNING" : busy ? "PLEASE WAIT" : profile.installed ? "PLAY" : "INSTALL & PLAY";
  const labelEl = $("#playLabel");
  if (labelEl.textContent !== label) {
    labelEl.textContent = label;
    button.classList.remove("label-swap");
    void button.offsetWidth; // restart the label's entrance
    button.classList.add("label-swap");
  }

  $("#progress").hidden = !busy;
  if (busy) {
    $("#progressText").textContent = busy.text || "Preparing…";
    const total = Number(busy.total) || 0;
    const done = Number(busy.done) || 0;
    $("#progressCount").textContent = total ? GROUPED.format(done) + " / " + GROUPED.format(total) : "";
    const fill = $("#progressFill");
    fill.classList.toggle("indet", !total);
    fill.style.width = total ? Math.min(100, (done / total) * 100) + "%" : "";
  }
}


// Home and profiles.
$("#heroProfile").addEventListener("change", (e) => selectProfile(e.target.value));
$("#playBtn").addEventListener("click", () => play(state.selected));
$("#serverPick").addEventListener("click", () => {
  openServerPicker();
  loadPartners();
});
$("#newsReload").addEventListener("click", () => {
  loadNews();
  loadStatus();
});
$("#heroEdit").addEventListener("click", () => {
  const profile = profileById(state.selected);
  if (profile) openProfileModal(profile);
});
$("#newProfile").addEventListener("click", () => openProfileModal(null));
