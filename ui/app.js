"use strict";

// The launcher's page. It reaches the native side only through the bridge object that the
// desktop shell injects (window.shell): invoke(cmd, args) for commands, listen(event, fn) for
// events, and currentWindow for the title bar. Text from the native side or from the web is
// always inserted as text nodes; only the constant icon strings below go through `svg`.

// ---------------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------------

const COLORS = {
  violet: ["#8b5cf6", "#6d28d9"],
  blue: ["#3b82f6", "#1d4ed8"],
  cyan: ["#06b6d4", "#0e7490"],
  green: ["#10b981", "#047857"],
  amber: ["#f59e0b", "#b45309"],
  rose: ["#f43f5e", "#be123c"],
  slate: ["#64748b", "#334155"],
};

const ACCENTS = {
  violet: ["#8b5cf6", "#a78bfa", "#c4b5fd", "#6d28d9"],
  blue: ["#3b82f6", "#60a5fa", "#93c5fd", "#1d4ed8"],
  cyan: ["#06b6d4", "#22d3ee", "#67e8f9", "#0e7490"],
  green: ["#10b981", "#34d399", "#6ee7b7", "#047857"],
  amber: ["#f59e0b", "#fbbf24", "#fcd34d", "#b45309"],
  rose: ["#f43f5e", "#fb7185", "#fda4af", "#be123c"],
};

const XMAS_ACCENT = ["#dc2626", "#ef4444", "#fca5a5", "#991b1b"];

const MAX_LOG = 5000;

// Player heads come straight from the image service; a head that fails keeps the letter.
const HEAD_SERVICE = "https://mc-heads.net";

const ICON_TRASH =
  '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4 7h16"/><path d="M9 7V4.5h6V7"/>' +
  '<path d="M6 7l1 13h10l1-13"/><path d="M10 11v5M14 11v5"/></svg>';
const ICON_DL =
  '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 4v11"/><path d="M7 10.5l5 5 5-5"/>' +
  '<path d="M5 19.5h14"/></svg>';

const hasOwn = (obj, key) => typeof key === "string" && Object.prototype.hasOwnProperty.call(obj, key);

// ---------------------------------------------------------------------------------------------
// Page state
// ---------------------------------------------------------------------------------------------

const state = {
  boot: null,
  profiles: [],
  selected: null,
  accounts: [],
  active: null,
  settings: {},
  running: new Set(),
  busy: new Map(),
  logs: new Map(),
  logProfile: null,
  animateProfiles: true,
};

const launcherUpdate = { info: null, installing: false };

// ---------------------------------------------------------------------------------------------
// Bridge
// ---------------------------------------------------------------------------------------------

function invoke(cmd, args) {
  return window.shell.invoke(cmd, args || {});
}

function listen(event, handler) {
  return window.shell.listen(event, handler);
}

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

const $ = (selector) => document.querySelector(selector);

function h(tag, attrs = {}, ...children) {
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

function svg(markup) {
  const tpl = document.createElement("template");
  tpl.innerHTML = markup.trim();
  return tpl.content.firstElementChild;
}

function animationsOn() {
  return !document.documentElement.classList.contains("no-anim");
}

function toast(text, kind = "") {
  const life = kind === "error" ? 8000 : 4000;
  const el = h("div", { class: kind ? "toast " + kind : "toast", style: "--life: " + life + "ms" }, text);
  $("#toasts").append(el);
  setTimeout(() => {
    if (!animationsOn()) {
      el.remove();
      return;
    }
    el.classList.add("leaving");
    el.addEventListener("animationend", (e) => {
      if (e.animationName === "toast-out") el.remove();
    });
    // Should the leaving animation never report its end, the toast still goes.
    setTimeout(() => el.remove(), 600);
  }, life);
  return el;
}

function stagger(nodes) {
  nodes.forEach((node, i) => {
    node.classList.add("rise");
    node.style.setProperty("--i", String(i));
  });
  return nodes;
}

function errText(e) {
  if (typeof e === "string") return e;
  if (e && e.message) return e.message;
  return String(e);
}

function profileById(id) {
  return state.profiles.find((p) => p.id === id);
}

function firstLetter(text) {
  const trimmed = String(text == null ? "" : text).trim();
  return trimmed ? Array.from(trimmed)[0].toUpperCase() : "?";
}

function iconFor(profile, size = 42) {
  const pair = profile && hasOwn(COLORS, profile.icon) ? COLORS[profile.icon] : COLORS.violet;
  return h("span", {
    class: "pic",
    style: `width: ${size}px; height: ${size}px; font-size: ${Math.round(size * 0.44)}px; ` +
      `background: linear-gradient(135deg, ${pair[0]}, ${pair[1]})`,
  }, firstLetter(profile && profile.name));
}

function avatarFor(account, cls = "avatar") {
  const span = h("span", { class: cls }, account ? firstLetter(account.name) : "?");
  if (account && account.uuid) {
    const img = h("img", { alt: "", draggable: "false" });
    img.addEventListener("load", () => {
      span.replaceChildren(img);
      span.classList.add("has-head");
    }, { once: true });
    img.src = HEAD_SERVICE + "/avatar/" + encodeURIComponent(account.uuid) + "/64";
  }
  return span;
}

const RELATIVE = new Intl.RelativeTimeFormat("en", { numeric: "auto" });
const AGO_UNITS = [
  [60, "second", 1],
  [3600, "minute", 60],
  [86400, "hour", 3600],
  [604800, "day", 86400],
  [2629800, "week", 604800],
  [31557600, "month", 2629800],
  [Infinity, "year", 31557600],
];

function ago(time) {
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

function memLabel(mb) {
  const gb = Number(mb) / 1024;
  return (Number.isInteger(gb) ? String(gb) : gb.toFixed(1)) + " GB";
}

const COMPACT = new Intl.NumberFormat("en", { notation: "compact", maximumFractionDigits: 1 });

function compact(n) {
  return COMPACT.format(n);
}

function modIcon(url, title) {
  const letter = () => h("span", { class: "mod-icon" }, firstLetter(title));
  if (typeof url !== "string" || !url.startsWith("https://")) return letter();
  const img = h("img", { class: "mod-icon", loading: "lazy", alt: "", src: url });
  img.addEventListener("error", () => img.replaceWith(letter()), { once: true });
  return img;
}

function moveTabPill(selector = "#modsTabs") {
  const bar = $(selector);
  if (!bar) return;
  const tab = bar.querySelector(".tab.active");
  const pill = bar.querySelector(".tab-pill");
  if (!tab || !pill || !tab.offsetWidth) return;
  pill.style.width = tab.offsetWidth + "px";
  pill.style.transform = `translateX(${tab.offsetLeft}px)`;
}

function replaceProfile(profile) {
  const i = state.profiles.findIndex((p) => p.id === profile.id);
  if (i >= 0) state.profiles[i] = profile;
  else state.profiles.push(profile);
}

// ---------------------------------------------------------------------------------------------
// Dialog
// ---------------------------------------------------------------------------------------------

let modalOnClose = null;
let modalTimer = null;

function openModal(...children) {
  let options = {};
  if (children.length && !(children[children.length - 1] instanceof Node)) {
    options = children.pop() || {};
  }
  const back = $("#modalBack");
  const box = $("#modal");
  if (modalOnClose) {
    const hook = modalOnClose;
    modalOnClose = null;
    hook();
  }
  modalOnClose = options.onClose || null;
  clearTimeout(modalTimer);
  modalTimer = null;
  back.classList.remove("closing");
  box.className = options.class ? "modal " + options.class : "modal";
  box.replaceChildren(...children.flat().filter((c) => c !== null && c !== undefined && c !== false));
  back.hidden = false;
}

function closeModal(silent = false) {
  const hook = modalOnClose;
  modalOnClose = null;
  if (!silent && hook) hook();
  const back = $("#modalBack");
  const box = $("#modal");
  if (back.hidden || back.classList.contains("closing")) return;
  if (!animationsOn()) {
    back.hidden = true;
    box.replaceChildren();
    return;
  }
  back.classList.add("closing");
  modalTimer = setTimeout(() => {
    modalTimer = null;
    back.hidden = true;
    back.classList.remove("closing");
    box.replaceChildren();
  }, 200);
}

// ---------------------------------------------------------------------------------------------
// Navigation
// ---------------------------------------------------------------------------------------------

function moveNavIndicator() {
  const item = $(".nav-item.active");
  const indicator = $("#navIndicator");
  if (!item || !indicator) return;
  indicator.style.transform = `translateY(${item.offsetTop}px)`;
}

function showPage(name) {
  const section = document.getElementById("page-" + name);
  if (!section || section.classList.contains("active")) return;
  for (const item of document.querySelectorAll(".nav-item")) {
    item.classList.toggle("active", item.dataset.page === name);
  }
  for (const page of document.querySelectorAll(".page")) {
    page.classList.toggle("active", page === section);
  }
  moveNavIndicator();
  $(".main").scrollTo({ top: 0, behavior: "instant" });
  if (name === "profiles") {
    state.animateProfiles = true;
    renderProfiles();
  } else if (name === "mods") openModsPage();
  else if (name === "packs") openPacksPage();
  else if (name === "friends") loadFriends(true);
  else if (name === "cosmetics") openCosmeticsPage();
  else if (name === "home") kickSkin();
}

function renderAll() {
  renderHero();
  renderProfiles();
  renderAccount();
  renderModsProfiles();
  renderPacksProfiles();
}

// ---------------------------------------------------------------------------------------------
// Accounts, cosmetics and friends live in accounts.js and social.js; navigation closes the
// account menu from here.
// ---------------------------------------------------------------------------------------------

function closeAccountMenu() {
  const menu = $("#accountMenu");
  if (menu) menu.remove();
  $("#accountChip").classList.remove("open");
}

// ---------------------------------------------------------------------------------------------
// Home: news and the servers' state
// ---------------------------------------------------------------------------------------------

const NEWS_DATE = new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric", year: "numeric" });

function newsCard(item) {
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

async function loadNews() {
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

async function loadStatus() {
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

const partners = { list: null, loading: null };

function loadPartners() {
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

function chosenPartner() {
  const address = (state.settings && state.settings.joinServer) || "";
  if (!address || !partners.list) return null;
  return partners.list.find((server) => server.address === address) || null;
}

function partnerLetter(server, size) {
  const name = String(server.name ?? "").trim();
  const letter = name ? [...name][0].toUpperCase() : "?";
  return h("span", {
    class: "partner-icon letter",
    style: `width: ${size}px; height: ${size}px; font-size: ${size > 24 ? 16 : 12}px`,
  }, letter);
}

function partnerIcon(server, size) {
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

function renderServerPick() {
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

function setJoinServer(address) {
  state.settings = { ...(state.settings || {}), joinServer: address };
  renderServerPick();
  saveSettings();
}

function openServerPicker() {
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

const GROUPED = new Intl.NumberFormat();

function renderHero() {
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

// ---------------------------------------------------------------------------------------------
// Profiles: grid, cards and their menus
// ---------------------------------------------------------------------------------------------

function hideMenus() {
  for (const menu of document.querySelectorAll(".menu")) menu.hidden = true;
}

function profileCard(profile) {
  const id = profile.id;
  const current = () => profileById(id) || profile;
  const busy = state.busy.get(id);
  const running = state.running.has(id);

  const stateChip = running
    ? h("span", { class: "chip run" }, "Running")
    : profile.installed
      ? h("span", { class: "chip ok" }, "Installed")
      : h("span", { class: "chip" }, "Not installed");

  const menu = h("div", { class: "menu", hidden: true },
    h("button", { type: "button", onclick: () => openProfileModal(current()) }, "Edit"),
    h("button", { type: "button", onclick: () => duplicateProfile(current()) }, "Duplicate"),
    h("button", { type: "button", onclick: () => openProfileFolder(id) }, "Open folder"),
    h("button", { type: "button", onclick: () => installProfile(current(), true) }, "Repair files"),
    h("button", { type: "button", class: "danger", onclick: () => confirmDelete(current()) }, "Delete"));

  const menuButton = h("button", {
    class: "btn menu-btn",
    type: "button",
    title: "More",
    "aria-label": "More actions",
    onclick: (e) => {
      e.stopPropagation();
      const wasHidden = menu.hidden;
      hideMenus();
      closeAccountMenu();
      menu.hidden = !wasHidden;
    },
  }, "⋯");

  const primary = h("button", {
    class: "btn primary",
    type: "button",
    disabled: !!busy,
    onclick: () => {
      selectProfile(id);
      showPage("home");
      play(id);
    },
  }, busy ? busy.text || "Working…" : running ? "Show log" : "Play");

  return h("div", { class: state.selected === id ? "pcard spot selected" : "pcard spot", "data-id": id },
    h("div", { class: "pcard-top" },
      iconFor(profile),
      h("div", { class: "pcard-info" },
        h("div", { class: "pcard-name" }, profile.name),
        h("div", { class: "pcard-sub" }, ago(profile.lastPlayed)))),
    h("div", { class: "pcard-tags" },
      h("span", { class: "chip" }, profile.mcVersion),
      h("span", { class: "chip" }, "Fabric " + profile.loaderVersion),
      h("span", { class: "chip" }, memLabel(profile.memoryMb)),
      stateChip),
    h("div", { class: "pcard-actions" }, primary, menuButton, menu));
}

function renderProfiles() {
  const cards = state.profiles.map(profileCard);
  cards.push(h("button", { class: "pcard new", type: "button", onclick: () => openProfileModal(null) },
    h("span", { class: "plus" }, "+"),
    h("span", {}, "New profile")));
  if (state.animateProfiles) {
    stagger(cards);
    state.animateProfiles = false;
  }
  $("#profileGrid").replaceChildren(...cards);
}

async function selectProfile(id) {
  state.selected = id;
  renderHero();
  renderProfiles();
  try {
    await invoke("profile_select", { id });
  } catch (e) {
    toast(errText(e), "error");
  }
}

async function duplicateProfile(profile) {
  try {
    const copy = await invoke("profile_duplicate", { id: profile.id });
    replaceProfile(copy);
    renderAll();
    toast(`Created "${copy.name}"`, "success");
  } catch (e) {
    toast(errText(e), "error");
  }
}

async function openProfileFolder(id) {
  try {
    await invoke("profile_open_folder", { id });
  } catch (e) {
    toast(errText(e), "error");
  }
}

async function installProfile(profile, repair) {
  const id = profile.id;
  if (state.busy.has(id)) return;
  state.busy.set(id, { text: "Checking files", done: 0, total: 0 });
  renderAll();
  try {
    const updated = await invoke("profile_install", { id, repair: !!repair });
    replaceProfile(updated);
    toast(`"${updated.name}" was repaired.`, "success");
  } catch (e) {
    toast(errText(e), "error");
  }
  state.busy.delete(id);
  renderAll();
}

async function play(id) {
  const profile = profileById(id);
  if (!profile) return;
  if (state.running.has(id)) {
    openLog(id);
    return;
  }
  if (state.busy.has(id)) return;
  if (!state.active) {
    if (state.accounts.length) openAccounts();
    else startLogin();
    return;
  }
  state.busy.set(id, { text: "Preparing", done: 0, total: 0 });
  state.logs.set(id, []);
  if (state.logProfile === id) {
    logPending = [];
    $("#logBody").replaceChildren();
  }
  renderAll();
  const settings = state.settings || {};
  if (settings.openLogOnLaunch === true && settings.launchBehavior !== "close") openLog(id);
  const partner = chosenPartner();
  try {
    const updated = await invoke("profile_launch", { id, server: partner ? partner.address : null });
    replaceProfile(updated);
    if (partner) toast(`Joining ${partner.name} once Minecraft has loaded.`, "success");
    if (settings.launchBehavior === "close") toast("The game is starting. The launcher closes now.", "success");
  } catch (e) {
    toast(errText(e), "error");
  }
  state.busy.delete(id);
  renderAll();
}

function confirmDelete(profile) {
  const deleteFiles = h("input", { class: "switch", type: "checkbox" });
  const confirm = h("button", { class: "btn danger", type: "button" }, "Delete");
  confirm.addEventListener("click", async () => {
    confirm.disabled = true;
    try {
      const snapshot = await invoke("profile_delete", { id: profile.id, deleteFiles: deleteFiles.checked });
      state.profiles = snapshot.profiles;
      state.selected = snapshot.selected;
      closeModal();
      renderAll();
      toast(`"${profile.name}" was deleted.`);
    } catch (e) {
      toast(errText(e), "error");
      confirm.disabled = false;
    }
  });
  openModal(
    h("h2", {}, `Delete "${profile.name}"?`),
    h("p", { class: "muted" }, "The profile is removed from the launcher."),
    h("div", { class: "form" },
      h("label", { class: "switch-row" },
        h("span", {}, "Also delete its game folder (worlds, options, extra mods)"),
        deleteFiles),
      h("div", { class: "form-actions" },
        h("button", { class: "btn ghost", type: "button", onclick: () => closeModal() }, "Cancel"),
        confirm)));
}

// ---------------------------------------------------------------------------------------------
// Profile editor
// ---------------------------------------------------------------------------------------------

function wholeOrNull(input) {
  const text = input.value.trim();
  if (text === "") return null;
  const n = Math.round(Number(text));
  return Number.isFinite(n) ? n : null;
}

function openProfileModal(profile) {
  const editing = !!profile;
  const start = editing
    ? profile
    : Object.assign({}, (state.boot && state.boot.defaults) || {}, { name: "" });
  let colour = (profile && profile.icon) || "violet";

  const field = (label, control, extra) => h("label", {}, h("span", { class: "label-row" }, label, extra), control);
  const text = (value, attrs) => h("input", Object.assign({ class: "input", type: "text", spellcheck: "false", value: value == null ? "" : String(value) }, attrs || {}));

  const name = text(start.name, { maxlength: "32", placeholder: "My profile", spellcheck: null });

  const swatches = h("div", { class: "swatches" });
  const drawSwatches = () => swatches.replaceChildren(...Object.keys(COLORS).map((c) => h("button", {
    type: "button",
    class: c === colour ? "swatch active" : "swatch",
    title: c,
    "aria-label": c,
    style: `background: linear-gradient(135deg, ${COLORS[c][0]}, ${COLORS[c][1]})`,
    onclick: () => {
      colour = c;
      drawSwatches();
    },
  })));
  drawSwatches();

  const memValue = h("span", { class: "label-value" });
  const memory = h("input", { class: "range", type: "range", min: "1024", max: "16384", step: "512", value: String(start.memoryMb || 4096) });
  const showMemory = () => { memValue.textContent = memLabel(Number(memory.value)); };
  memory.addEventListener("input", showMemory);
  showMemory();

  const mc = text(start.mcVersion);
  const loader = text(start.loaderVersion);
  const api = text(start.fabricApiVersion);
  const jvm = text(start.jvmArgs, { placeholder: "-XX:+UseZGC" });
  const size = (value) => h("input", { class: "input", type: "number", min: "1", step: "1", placeholder: "Auto", value: value == null ? "" : String(value) });
  const width = size(start.width);
  const height = size(start.height);
  const fullscreen = h("input", { class: "switch", type: "checkbox", checked: !!start.fullscreen });

  const submit = h("button", { class: "btn primary", type: "submit" }, editing ? "Save" : "Create profile");

  const form = h("form", { class: "form", novalidate: true, autocomplete: "off" },
    field("Name", name),
    h("div", { class: "field" }, h("span", { class: "label-row" }, "Colour"), swatches),
    field("Memory", memory, memValue),
    h("details", {},
      h("summary", {}, "Advanced"),
      h("div", { class: "form" },
        h("div", { class: "row3" },
          field("Minecraft", mc),
          field("Fabric Loader", loader),
          field("Fabric API", api)),
        h("p", { class: "small muted" }, "Quorvane is built for Minecraft 26.3. Change the versions only if you know what you are doing."),
        field("JVM arguments", jvm),
        h("div", { class: "row" },
          field("Window width", width),
          field("Window height", height)),
        h("label", { class: "switch-row" }, h("span", {}, "Start in fullscreen"), fullscreen))),
    h("div", { class: "form-actions" },
      h("button", { class: "btn ghost", type: "button", onclick: () => closeModal() }, "Cancel"),
      submit));

  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    if (submit.disabled) return;
    const input = {
      name: name.value,
      icon: colour,
      mcVersion: mc.value,
      loaderVersion: loader.value,
      fabricApiVersion: api.value,
      memoryMb: Number(memory.value),
      jvmArgs: jvm.value,
      width: wholeOrNull(width),
      height: wholeOrNull(height),
      fullscreen: fullscreen.checked,
    };
    submit.disabled = true;
    try {
      const saved = editing
        ? await invoke("profile_update", { id: profile.id, input })
        : await invoke("profile_create", { input });
      replaceProfile(saved);
      if (!editing) state.selected = saved.id;
      closeModal();
      renderAll();
      toast(editing ? "Profile saved." : `Created "${saved.name}"`, "success");
    } catch (err) {
      toast(errText(err), "error");
      submit.disabled = false;
    }
  });

  openModal(
    h("h2", {}, editing ? "Edit profile" : "New profile"),
    h("p", { class: "muted" }, "Fabric, Fabric API, Simple Voice Chat and Quorvane are installed automatically."),
    form);
  name.focus();
}

// ---------------------------------------------------------------------------------------------
// Game log
// ---------------------------------------------------------------------------------------------

function lineClass(line) {
  if (line.startsWith("> ")) return "cmd";
  if (/\b(?:ERROR|FATAL|Exception)\b/.test(line)) return "err";
  if (/\bWARN\b/.test(line)) return "warn";
  return "";
}

function logLine(line) {
  const cls = lineClass(line);
  return h("div", cls ? { class: cls } : {}, line);
}

function openLog(id) {
  state.logProfile = id || state.logProfile || state.selected;
  const profile = profileById(state.logProfile);
  $("#logProfile").textContent = profile ? profile.name : "";
  $("#logKill").hidden = !state.running.has(state.logProfile);
  logPending = []; // the rebuild below already holds every stored line
  const body = $("#logBody");
  const lines = state.logs.get(state.logProfile) || [];
  const fragment = document.createDocumentFragment();
  for (const line of lines) fragment.append(logLine(line));
  body.replaceChildren(fragment);
  $("#log").hidden = false;
  body.scrollTop = body.scrollHeight;
}

function appendLog(id, line) {
  line = String(line);
  let lines = state.logs.get(id);
  if (!lines) {
    lines = [];
    state.logs.set(id, lines);
  }
  lines.push(line);
  if (lines.length > MAX_LOG) lines.splice(0, lines.length - MAX_LOG);
  if ($("#log").hidden || state.logProfile !== id) return;
  // Lines that arrive together are drawn together once per frame: measuring the panel after
  // every single line would lay out all 5000 lines each time, which a chatty game makes slow.
  logPending.push(line);
  if (logPending.length > MAX_LOG) logPending.splice(0, logPending.length - MAX_LOG);
  if (!logFrame) logFrame = requestAnimationFrame(flushLog);
}

let logPending = [];
let logFrame = 0;

function flushLog() {
  logFrame = 0;
  const pending = logPending;
  logPending = [];
  if (!pending.length || $("#log").hidden) return;
  const body = $("#logBody");
  const nearBottom = body.scrollHeight - body.scrollTop - body.clientHeight <= 40;
  const fragment = document.createDocumentFragment();
  for (const line of pending) fragment.append(logLine(line));
  body.append(fragment);
  let excess = body.childElementCount - MAX_LOG;
  while (excess-- > 0) body.firstElementChild.remove();
  if (nearBottom) body.scrollTop = body.scrollHeight;
}

async function copyText(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch (e) {
      // Fall through to the selection copy below, which web views allow more often.
    }
  }
  const area = h("textarea", { class: "offscreen", readonly: true });
  area.value = text;
  document.body.append(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand("copy");
  } finally {
    area.remove();
  }
  if (!ok) throw new Error("The clipboard is not available.");
}

function onGameState(payload) {
  const id = payload.profileId;
  if (payload.running) {
    state.running.add(id);
  } else {
    state.running.delete(id);
    if (payload.exitCode !== null && payload.exitCode !== undefined && payload.exitCode !== 0) {
      const profile = profileById(id);
      toast(`${profile ? profile.name : "The game"} exited with code ${payload.exitCode}. See the log for details.`, "error");
      openLog(id);
    }
  }
  if (state.logProfile === id) $("#logKill").hidden = !state.running.has(id);
  renderAll();
}

function onProgress(payload) {
  if (!payload || !state.busy.has(payload.profileId)) return;
  if (adopted.has(payload.profileId) && /^[a-z]+$/.test(payload.stage)) benchMark("adopted-" + payload.stage);
  state.busy.set(payload.profileId, {
    stage: payload.stage,
    text: payload.text,
    done: payload.done,
    total: payload.total,
  });
  renderHero();
}

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

function settingsControl(name) {
  return $("#settingsForm").elements.namedItem(name);
}

function capitalised(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function renderSettings() {
  const s = state.settings || {};
  const c = settingsControl;
  const behaviour = s.launchBehavior || "hide";
  c("launchBehavior").value = behaviour;
  c("openLogOnLaunch").checked = s.openLogOnLaunch === true;
  c("openLogOnLaunch").disabled = behaviour === "close";
  for (const key of ["animations", "discordRpc", "discordShowProfile", "dailyReminder", "autoUpdateCheck"]) {
    c(key).checked = s[key] !== false;
  }
  c("discordWhilePlaying").checked = s.discordWhilePlaying === true;
  c("discordWhilePlaying").disabled = s.discordRpc === false;
  c("discordShowProfile").disabled = s.discordRpc === false || s.discordWhilePlaying !== true;
  c("javaPath").value = s.javaPath || "";
  c("holidayTheme").value = s.holidayTheme || "auto";

  $("#accentHint").textContent = xmasActive()
    ? "Used again when the Christmas theme is off. The theme brings its own colours."
    : "Colour of buttons, highlights and the background glow.";

  const chosen = hasOwn(ACCENTS, s.accent) ? s.accent : "violet";
  $("#accentSwatches").replaceChildren(...Object.keys(ACCENTS).map((name) => {
    const swatch = h("button", {
      type: "button",
      class: name === chosen ? "swatch on" : "swatch",
      role: "radio",
      "aria-checked": name === chosen ? "true" : "false",
      "aria-label": name,
      title: capitalised(name),
      onclick: () => {
        state.settings.accent = name;
        applyAccent(name);
        saveSettings();
      },
    });
    swatch.style.setProperty("--c1", ACCENTS[name][0]);
    swatch.style.setProperty("--c2", ACCENTS[name][3]);
    return swatch;
  }));

  const boot = state.boot || {};
  $("#aboutLine").textContent = `Quorvane Launcher ${boot.version || ""} · Data: ${boot.dataDir || ""}`;
}

async function saveSettings(message) {
  const c = settingsControl;
  const s = state.settings || {};
  const settings = {
    launchBehavior: c("launchBehavior").value,
    openLogOnLaunch: c("openLogOnLaunch").checked,
    animations: c("animations").checked,
    accent: s.accent || "violet",
    holidayTheme: c("holidayTheme").value,
    discordRpc: c("discordRpc").checked,
    discordWhilePlaying: c("discordWhilePlaying").checked,
    discordShowProfile: c("discordShowProfile").checked,
    dailyReminder: c("dailyReminder").checked,
    autoUpdateCheck: c("autoUpdateCheck").checked,
    skinAnimation: s.skinAnimation !== false,
    joinServer: s.joinServer || "",
    javaPath: c("javaPath").value,
  };
  try {
    const saved = await invoke("save_settings", { settings });
    state.settings = saved;
    applyAnimations(saved.animations !== false);
    applyTheme();
    renderDailyBadge();
    renderSettings();
    if (message) toast(message, "success");
  } catch (e) {
    toast(errText(e), "error");
  }
}

function onSettingsChange(e) {
  const target = e.target;
  switch (target.name) {
    case "animations":
      applyAnimations(target.checked);
      saveSettings(target.checked ? "Animations on." : "Animations off.");
      break;
    case "discordRpc":
      saveSettings(target.checked ? "Discord status on." : "Discord status off.");
      break;
    case "launchBehavior":
    case "holidayTheme":
    case "openLogOnLaunch":
    case "discordWhilePlaying":
    case "discordShowProfile":
    case "dailyReminder":
    case "autoUpdateCheck":
      saveSettings();
      break;
    default:
      break; // the Java path goes with the next save of any kind
  }
}

async function openDataFolder() {
  try {
    await invoke("open_data_folder");
  } catch (e) {
    toast(errText(e), "error");
  }
}

// ---------------------------------------------------------------------------------------------
// Launcher update notice
// ---------------------------------------------------------------------------------------------

function spinnerLabel(text) {
  return [h("span", { class: "spinner" }), text];
}

function showUpdateCard() {
  const info = launcherUpdate.info;
  $("#updateCard").hidden = !info;
  if (!info) return;
  $("#updateTitle").textContent = `Launcher ${info.version} available`;
  $("#updateSub").textContent = `You have ${info.currentVersion}`;
  $("#updateNotes").hidden = !info.notes;
}

async function checkLauncherUpdate(manual) {
  const button = $("#checkUpdate");
  if (manual) {
    button.disabled = true;
    button.replaceChildren(...spinnerLabel("Checking…"));
  }
  try {
    const info = await invoke("launcher_update_check");
    launcherUpdate.info = info || null;
    showUpdateCard();
    if (manual) {
      if (info) toast(`Launcher ${info.version} is available.`);
      else toast("The launcher is up to date.", "success");
    }
  } catch (e) {
    if (manual) toast("Could not check for updates: " + errText(e), "error");
  }
  if (manual) {
    button.disabled = false;
    button.textContent = "Check for updates";
  }
}

async function installLauncherUpdate() {
  if (launcherUpdate.installing || !launcherUpdate.info) return;
  launcherUpdate.installing = true;
  const button = $("#updateInstall");
  button.disabled = true;
  button.replaceChildren(...spinnerLabel("Downloading"));
  $("#updateBar").hidden = false;
  const fill = $("#updateFill");
  fill.classList.add("indet");
  fill.style.width = "";
  try {
    await invoke("launcher_update_install");
  } catch (e) {
    toast(errText(e), "error");
    launcherUpdate.installing = false;
    button.disabled = false;
    button.textContent = "Update now";
    $("#updateBar").hidden = true;
    showUpdateCard();
    // A failed install has used up the update that the native side held ready.
    checkLauncherUpdate(false);
  }
}

function onUpdateProgress(p) {
  if (!p || !launcherUpdate.installing) return;
  const fill = $("#updateFill");
  const button = $("#updateInstall");
  if (p.stage === "install") {
    fill.classList.remove("indet");
    fill.style.width = "100%";
    button.replaceChildren(...spinnerLabel("Installing…"));
    $("#updateSub").textContent = "The launcher restarts in a moment";
  } else if (p.total) {
    const ratio = Math.min(1, Number(p.done) / Number(p.total));
    fill.classList.remove("indet");
    fill.style.width = ratio * 100 + "%";
    button.replaceChildren(...spinnerLabel(`Downloading ${Math.round(ratio * 100)}%`));
  }
}

const RELEASE_DATE = new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric", year: "numeric" });

function releaseDate(text) {
  if (!text) return "";
  const plain = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text).trim());
  if (plain) return RELEASE_DATE.format(new Date(Number(plain[1]), Number(plain[2]) - 1, Number(plain[3])));
  const when = Date.parse(text);
  if (!Number.isNaN(when)) return RELEASE_DATE.format(new Date(when));
  const lead = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(text).trim());
  if (lead) return RELEASE_DATE.format(new Date(Number(lead[1]), Number(lead[2]) - 1, Number(lead[3])));
  return String(text);
}

function showUpdateNotes() {
  const info = launcherUpdate.info;
  if (!info) return;
  const date = releaseDate(info.date);
  openModal(
    h("h2", {}, `What's new in ${info.version}`),
    date ? h("p", { class: "muted" }, date) : null,
    h("div", { class: "notes" }, info.notes || ""),
    h("div", { class: "form-actions" },
      h("button", { class: "btn ghost", type: "button", onclick: () => closeModal() }, "Later"),
      h("button", {
        class: "btn primary",
        type: "button",
        onclick: () => {
          closeModal();
          installLauncherUpdate();
        },
      }, "Update now")));
}

// ---------------------------------------------------------------------------------------------
// Look: accent and animations
// ---------------------------------------------------------------------------------------------

function applyAccent(name) {
  const root = document.documentElement;
  const colours = root.classList.contains("xmas") ? XMAS_ACCENT : hasOwn(ACCENTS, name) ? ACCENTS[name] : ACCENTS.violet;
  ["--accent", "--accent-2", "--accent-3", "--accent-deep"].forEach((v, i) => root.style.setProperty(v, colours[i]));
}

function applyAnimations(on) {
  document.documentElement.classList.toggle("no-anim", !on);
}

// ---------------------------------------------------------------------------------------------
// Holiday theme
// ---------------------------------------------------------------------------------------------

function xmasActive(mode, now) {
  if (mode === undefined) mode = (state.settings && state.settings.holidayTheme) || "auto";
  if (now === undefined) now = new Date();
  if (mode === "on") return true;
  if (mode === "off") return false;
  const month = now.getMonth();
  return month === 11 || (month === 0 && now.getDate() <= 6);
}

function xmasGreeting(now = new Date()) {
  const month = now.getMonth();
  return (month === 11 && now.getDate() >= 27) || month === 0 ? "✨ Happy New Year" : "❄ Merry Christmas";
}

function snowflakeCount(width, height) {
  return Math.round(Math.min(110, (width * height) / 14000));
}

function applyTheme() {
  const on = xmasActive();
  document.documentElement.classList.toggle("xmas", on);
  applyAccent(state.settings && state.settings.accent);
  if (on) {
    $("#xmasGreet").textContent = xmasGreeting();
    if (!$("#xmasLights").childElementCount) buildXmasLights();
  }
  if (on && animationsOn()) snow.start();
  else snow.stop();
}

const SVG_NS = "http://www.w3.org/2000/svg";

function buildXmasLights() {
  const n = 18;
  let d = "M0 2";
  for (let i = 0; i < n; i++) d += ` Q${10 * i + 5} 18 ${10 * i + 10} 2`;
  const wire = document.createElementNS(SVG_NS, "svg");
  wire.setAttribute("class", "xmas-wire");
  wire.setAttribute("viewBox", "0 0 180 20");
  wire.setAttribute("preserveAspectRatio", "none");
  const path = document.createElementNS(SVG_NS, "path");
  path.setAttribute("d", d);
  path.setAttribute("stroke", "#3f5a3f");
  path.setAttribute("stroke-width", "1.5");
  path.setAttribute("fill", "none");
  path.setAttribute("vector-effect", "non-scaling-stroke");
  wire.append(path);
  const bulbs = [];
  for (let i = 0; i < n; i++) {
    const bulb = h("span", { class: "bulb c" + (i % 4) });
    bulb.style.left = ((i + 0.5) / n) * 100 + "%";
    bulb.style.setProperty("--d", ((7 * i) % 13) / 5 + "s");
    bulbs.push(bulb);
  }
  $("#xmasLights").replaceChildren(wire, ...bulbs);
}

// Decorative motion: the background glows, the hero's blobs, grid and particles, the logo's
// glow, the fairy lights, the play button and the snow. Where the shell paints the page on the
// CPU (no GPU, as in a virtual machine), every moving frame repaints the damaged part of the
// window in software, and each animation left to itself asks for frames of its own at the
// display's rate: there one clock moves all of them together at STEP_MS, so that the window is
// repainted once per step, and the same motion costs a fraction. Elsewhere the animations run
// as the style sheet says and the snow follows the display's frames.
const ambient = (() => {
  const stepped = window.softwarePaint === true;
  const STEP_MS = 1000 / 10;
  // Progress feedback keeps its own pace: it shows work, not decoration.
  const OWN_PACE = new Set(["spin", "indet", "bar-shine"]);
  const driven = new Map(); // animation -> { time: its current time when taken, at: clock then }
  const painters = new Set();
  let timer = 0;
  let frame = 0;

  function take(animation) {
    if (!stepped || driven.has(animation) || !(animation instanceof CSSAnimation)) return;
    if (OWN_PACE.has(animation.animationName)) return;
    if (animation.effect.getComputedTiming().iterations !== Infinity) return;
    animation.pause();
    driven.set(animation, { time: animation.currentTime || 0, at: performance.now() });
    schedule();
  }

  function step(now) {
    frame = 0;
    for (const [animation, from] of driven) {
      const target = animation.effect && animation.effect.target;
      if (animation.playState === "idle" || !target || !target.isConnected) driven.delete(animation);
      else animation.currentTime = from.time + (now - from.at);
    }
    for (const paint of painters) paint(now);
    schedule();
  }

  function schedule() {
    if (timer || frame || (!driven.size && !painters.size)) return;
    if (!stepped) {
      frame = requestAnimationFrame(step);
      return;
    }
    timer = setTimeout(() => {
      timer = 0;
      frame = requestAnimationFrame(step);
    }, STEP_MS);
  }

  if (stepped) {
    // A CSS animation starts whenever its element gets the style (a screen shown, a light built).
    document.addEventListener("animationstart", (e) => {
      for (const a of e.target.getAnimations({ subtree: true })) {
        if (a.animationName === e.animationName && (a.effect.pseudoElement || "") === (e.pseudoElement || "")) take(a);
      }
    }, true);
    document.addEventListener("DOMContentLoaded", () => document.getAnimations().forEach(take), { once: true });
  }

  return {
    // The longest time step a painter is given: longer gaps (a page in the background) are
    // not made up at once.
    maxStep: stepped ? (2 * STEP_MS) / 1000 : 0.05,
    paint(painter) {
      painters.add(painter);
      schedule();
    },
    unpaint(painter) {
      painters.delete(painter);
    },
    get stepped() {
      return stepped;
    },
  };
})();

const snow = (() => {
  const canvas = document.getElementById("snow");
  let ctx = null;
  let flakes = [];
  let running = false;
  let last = 0;
  let width = 0;
  let height = 0;

  function resize() {
    const ratio = window.devicePixelRatio || 1;
    width = window.innerWidth;
    height = window.innerHeight;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    ctx = canvas.getContext("2d");
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  }

  function flake(reenter) {
    const r = 0.6 + 1.8 * Math.random();
    return {
      x: Math.random() * width,
      y: reenter ? -4 : Math.random() * height,
      r,
      vy: 16 + 14 * r + 10 * Math.random(),
      phase: 2 * Math.PI * Math.random(),
      sway: 0.4 + 0.8 * Math.random(),
      a: 0.3 + 0.45 * Math.random(),
    };
  }

  function frame(time) {
    const dt = Math.min(ambient.maxStep, Math.max(0, (time - last) / 1000));
    last = time;
    ctx.clearRect(0, 0, width, height);
    ctx.fillStyle = "#ffffff";
    for (let i = 0; i < flakes.length; i++) {
      let f = flakes[i];
      f.y += f.vy * dt;
      f.phase += f.sway * dt;
      f.x += 14 * Math.sin(f.phase) * dt;
      if (f.y > height + 4) f = flakes[i] = flake(true);
      ctx.globalAlpha = f.a;
      ctx.beginPath();
      ctx.arc(f.x, f.y, f.r, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.globalAlpha = 1;
  }

  return {
    start() {
      if (running) return;
      running = true;
      resize();
      flakes = Array.from({ length: snowflakeCount(width, height) }, () => flake(false));
      last = performance.now();
      ambient.paint(frame);
    },
    stop() {
      if (!running) return;
      running = false;
      ambient.unpaint(frame);
      if (ctx) ctx.clearRect(0, 0, width, height);
    },
    resize() {
      if (running) resize();
    },
    get running() {
      return running;
    },
    get count() {
      return flakes.length;
    },
  };
})();

// ---------------------------------------------------------------------------------------------
// Title bar
// ---------------------------------------------------------------------------------------------

const appWindow = window.shell ? window.shell.currentWindow : null;

function windowCall(action) {
  try {
    const result = action();
    if (result && typeof result.catch === "function") result.catch(() => {});
  } catch (e) {
    // Title bar actions report nothing when they fail.
  }
}

async function syncMaximized() {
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

function onDragRegion(e) {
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

// ---------------------------------------------------------------------------------------------
// Static listeners
// ---------------------------------------------------------------------------------------------

for (const item of document.querySelectorAll(".nav-item")) {
  item.addEventListener("click", () => showPage(item.dataset.page));
}

$("#modalBack").addEventListener("mousedown", (e) => {
  if (e.target === e.currentTarget) closeModal();
});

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

// Game log.
$("#logToggle").addEventListener("click", () => {
  if ($("#log").hidden) openLog();
  else $("#log").hidden = true;
});
$("#logClose").addEventListener("click", () => {
  $("#log").hidden = true;
});
$("#logCopy").addEventListener("click", async () => {
  try {
    await copyText((state.logs.get(state.logProfile) || []).join("\n"));
    toast("Log copied.");
  } catch (e) {
    toast(errText(e), "error");
  }
});
$("#logKill").addEventListener("click", async () => {
  try {
    await invoke("game_kill", { id: state.logProfile });
  } catch (e) {
    toast(errText(e), "error");
  }
});

// Settings and the update notice.
$("#settingsForm").addEventListener("submit", (e) => {
  e.preventDefault();
  saveSettings("Settings saved.");
});
$("#settingsForm").addEventListener("change", onSettingsChange);
$("#openData").addEventListener("click", openDataFolder);
$("#checkUpdate").addEventListener("click", () => checkLauncherUpdate(true));
$("#updateInstall").addEventListener("click", installLauncherUpdate);
$("#updateNotes").addEventListener("click", showUpdateNotes);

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
// Mods: the profile's installed mods and the Modrinth browser
// ---------------------------------------------------------------------------------------------

const MODRINTH_MODS_URL = "https://modrinth.com/mods";
// Download counts in tooltips: English digit grouping, as the compact figure beside them.
const DOWNLOADS = new Intl.NumberFormat("en", { useGrouping: true });

const mods = {
  profile: null,
  tab: "installed",
  installed: [],
  updates: new Map(),
  results: [],
  total: 0,
  query: "",
  loading: false,
  working: new Set(),
  searchTimer: null,
  searchSeq: 0,
};

function modsProfile() {
  if (!profileById(mods.profile)) mods.profile = state.selected;
  return profileById(mods.profile);
}

function renderModsProfiles() {
  const select = $("#modsProfile");
  const shown = modsProfile();
  select.replaceChildren(...state.profiles.map((p) =>
    h("option", { value: p.id, selected: shown && p.id === shown.id }, p.name + " · " + p.mcVersion)));
  if (shown) select.value = shown.id;
}

async function openModsPage() {
  renderModsProfiles();
  moveTabPill("#modsTabs");
  await loadInstalledMods(true);
  checkModUpdates();
  if (mods.tab === "browse") searchMods(true);
}

async function loadInstalledMods(animate) {
  const profile = modsProfile();
  if (!profile) return;
  try {
    mods.installed = await invoke("mods_list", { id: profile.id });
  } catch (e) {
    toast(errText(e), "error");
    mods.installed = [];
  }
  renderInstalledMods(animate);
  renderModResults();
}

function spinnerLabel(text) {
  return [h("span", { class: "spinner" }), text];
}

function renderInstalledMods(animate) {
  const list = $("#modList");
  $("#modsCount").textContent = String(mods.installed.filter((m) => !m.included).length);
  if (!mods.installed.length) {
    list.replaceChildren(h("div", { class: "empty" }, "No mods yet. Open “Browse Modrinth” to add some."));
    return;
  }
  const rows = mods.installed.map((mod) => {
    const update = mods.updates.get(mod.file);
    const row = h("div", { class: mod.enabled ? "mod-row" : "mod-row off" });
    const toggle = h("input", {
      class: "switch",
      type: "checkbox",
      checked: mod.enabled,
      disabled: mod.included,
      title: mod.included ? "Part of Quorvane" : mod.enabled ? "Disable" : "Enable",
      "aria-label": mod.title,
    });
    toggle.addEventListener("change", () => setModEnabled(mod, toggle.checked, row));
    const remove = h("button", {
      class: "icon-btn",
      type: "button",
      disabled: mod.included,
      title: mod.included ? "Part of Quorvane" : "Remove",
      "aria-label": "Remove " + mod.title,
      onclick: () => removeMod(mod, row),
    }, svg(ICON_TRASH));
    const sub = [mod.versionNumber, mod.file].filter((t) => t).join(" · ");
    let updateBtn = null;
    if (update) {
      updateBtn = h("button", { class: "btn small primary", type: "button" }, "Update");
      updateBtn.addEventListener("click", () => installMod(update.projectId, mod.title, updateBtn));
      if (mods.working.has(update.projectId)) {
        updateBtn.disabled = true;
        updateBtn.replaceChildren(...spinnerLabel("Installing"));
      }
    }
    row.append(...[
      modIcon(mod.iconUrl, mod.title),
      h("div", { class: "mod-main" },
        h("div", { class: "mod-title" },
          h("b", {}, mod.title),
          mod.included ? h("span", { class: "chip ok" }, "Included") : null,
          mod.dependency ? h("span", { class: "chip dep" }, "Dependency") : null,
          update ? h("span", { class: "chip upd" }, "Update " + update.versionNumber) : null),
        h("div", { class: "mod-sub" }, sub)),
      updateBtn,
      toggle,
      remove].filter((n) => n));
    return row;
  });
  if (animate) stagger(rows);
  list.replaceChildren(...rows);
}

async function checkModUpdates() {
  const profile = modsProfile();
  if (!profile) return;
  const text = $("#modsUpdateText");
  const tracked = mods.installed.some((m) => m.projectId);
  text.textContent = tracked ? "Checking for updates…" : "";
  let answer;
  try {
    answer = await invoke("mods_updates", { id: profile.id });
  } catch (e) {
    mods.updates = new Map();
    text.textContent = "Could not check for updates.";
    return;
  }
  mods.updates = new Map(answer.map((u) => [u.file, u]));
  const n = mods.updates.size;
  if (n === 1) text.textContent = "1 update available";
  else if (n > 1) text.textContent = n + " updates available";
  else text.textContent = mods.installed.some((m) => m.projectId) ? "All mods are up to date." : "";
  $("#modsUpdateAll").hidden = n === 0;
  renderInstalledMods(false);
}

async function setModEnabled(mod, enabled, row) {
  try {
    await invoke("mods_set_enabled", { id: mods.profile, file: mod.file, enabled });
    mod.enabled = enabled;
    row.classList.toggle("off", !enabled);
  } catch (e) {
    toast(errText(e), "error");
    await loadInstalledMods(false);
  }
}

async function removeMod(mod, row) {
  try {
    await invoke("mods_remove", { id: mods.profile, file: mod.file });
  } catch (e) {
    toast(errText(e), "error");
    return;
  }
  toast("Removed " + mod.title + ".");
  const drop = () => {
    mods.installed = mods.installed.filter((m) => m !== mod);
    mods.updates.delete(mod.file);
    renderInstalledMods(false);
    renderModResults();
  };
  if (animationsOn()) {
    row.classList.add("removing");
    setTimeout(drop, 250);
  } else {
    drop();
  }
}

async function installMod(projectId, title, button) {
  if (mods.working.has(projectId)) return;
  mods.working.add(projectId);
  if (button) {
    button.disabled = true;
    button.replaceChildren(...spinnerLabel("Installing"));
  }
  try {
    const titles = await invoke("mods_install", { id: mods.profile, projectId });
    if (!titles.length) {
      toast(title + " is up to date.", "success");
    } else {
      const others = titles.filter((t) => t !== title);
      toast(others.length ? "Installed " + title + " + " + others.join(", ") + "." : "Installed " + title + ".", "success");
    }
    for (const [file, update] of mods.updates) {
      if (update.projectId === projectId) mods.updates.delete(file);
    }
  } catch (e) {
    toast(errText(e), "error");
  }
  mods.working.delete(projectId);
  await loadInstalledMods(false);
  if (mods.updates.size === 0) $("#modsUpdateAll").hidden = true;
}

// "Update all" of a browser (mods or packs): each listed update in turn, then a fresh check.
async function updateAll(model, button, install, check) {
  button.disabled = true;
  for (const update of [...model.updates.values()]) {
    const item = model.installed.find((m) => m.file === update.file);
    await install(update.projectId, item ? item.title : update.file, null);
  }
  button.disabled = false;
  check();
}

function updateAllMods() {
  return updateAll(mods, $("#modsUpdateAll"), installMod, checkModUpdates);
}

// One page of a Modrinth search into a browser's model (mods or packs): a new search starts from
// skeleton cards, "Load more" appends; an answer that a newer search has overtaken is dropped.
async function searchCatalogue(model, { command, args, grid, more, skeleton, render }, reset) {
  const seq = ++model.searchSeq;
  if (reset) {
    model.results = [];
    grid.replaceChildren(...Array.from({ length: 4 }, () => h("div", { class: skeleton })));
    more.hidden = true;
  }
  model.loading = true;
  try {
    const answer = await invoke(command, { ...args, offset: reset ? 0 : model.results.length });
    if (seq !== model.searchSeq) return;
    const from = model.results.length;
    model.results.push(...answer.hits);
    model.total = answer.total;
    model.loading = false;
    render(from);
  } catch (e) {
    if (seq !== model.searchSeq) return;
    grid.replaceChildren(h("div", { class: "empty" }, "Modrinth is not reachable right now. " + errText(e)));
  } finally {
    if (seq === model.searchSeq) model.loading = false;
  }
}

async function searchMods(reset) {
  const profile = modsProfile();
  if (!profile) return;
  await searchCatalogue(mods, {
    command: "mods_search",
    args: { id: profile.id, query: mods.query },
    grid: $("#modResults"),
    more: $("#modMore"),
    skeleton: "skeleton",
    render: renderModResults,
  }, reset);
}

function renderModResults(animateFrom) {
  const grid = $("#modResults");
  if (mods.tab === "installed" && animateFrom === undefined && !mods.results.length) return;
  if (!mods.results.length) {
    if (!mods.loading) {
      grid.replaceChildren(h("div", { class: "empty" },
        mods.query ? "No Fabric mods found for “" + mods.query + "”." : "No mods found."));
    }
    $("#modMore").hidden = true;
    return;
  }
  const installed = new Set(mods.installed.map((m) => m.projectId).filter((p) => p));
  const cards = mods.results.map((hit, i) => {
    let button;
    if (installed.has(hit.projectId)) {
      button = h("button", { class: "btn small done", type: "button", disabled: true }, "✓ Installed");
    } else if (mods.working.has(hit.projectId)) {
      button = h("button", { class: "btn small primary", type: "button", disabled: true }, ...spinnerLabel("Installing"));
    } else {
      button = h("button", { class: "btn small primary", type: "button" }, "Install");
      button.addEventListener("click", () => installMod(hit.projectId, hit.title, button));
    }
    const icon = modIcon(hit.iconUrl, hit.title);
    icon.classList.add("big");
    const card = h("article", { class: "mod-card spot" },
      h("div", { class: "mod-card-head" }, icon,
        h("div", { class: "mod-card-title" }, h("b", {}, hit.title), h("span", { class: "small muted" }, "by " + hit.author))),
      h("p", { class: "mod-desc" }, hit.description),
      h("div", { class: "mod-foot" },
        h("span", { class: "mod-dl", title: DOWNLOADS.format(hit.downloads) + " downloads" }, svg(ICON_DL), compact(hit.downloads)),
        button));
    if (animateFrom !== undefined && i >= animateFrom) {
      card.classList.add("rise");
      card.style.setProperty("--i", String(i - animateFrom));
    }
    return card;
  });
  grid.replaceChildren(...cards);
  $("#modMore").hidden = mods.results.length >= mods.total;
}

// The Installed and Browse tabs of a Modrinth screen ("mods" or "packs"); Browse searches once
// when it has nothing yet and takes the typing focus.
function showCatalogueTab(screen, model, search, tab) {
  model.tab = tab;
  for (const t of document.querySelectorAll(`#${screen}Tabs .tab`)) t.classList.toggle("active", t.dataset.tab === tab);
  $(`#${screen}Installed`).hidden = tab !== "installed";
  $(`#${screen}Browse`).hidden = tab !== "browse";
  moveTabPill(`#${screen}Tabs`);
  if (tab === "browse") {
    if (!model.results.length) search(true);
    setTimeout(() => $(`#${screen.slice(0, -1)}Search`).focus(), 50);
  }
}

function showModsTab(tab) {
  showCatalogueTab("mods", mods, searchMods, tab);
}

for (const tab of document.querySelectorAll("#modsTabs .tab")) {
  tab.addEventListener("click", () => showModsTab(tab.dataset.tab));
}
$("#modSearch").addEventListener("input", () => {
  clearTimeout(mods.searchTimer);
  mods.searchTimer = setTimeout(() => {
    mods.query = $("#modSearch").value.trim();
    searchMods(true);
  }, 300);
});
$("#modMore").addEventListener("click", () => searchMods(false));
$("#modsUpdateAll").addEventListener("click", updateAllMods);
$("#modsProfile").addEventListener("change", (e) => {
  mods.profile = e.target.value;
  mods.updates = new Map();
  $("#modsUpdateAll").hidden = true;
  openModsPage();
});
$("#modsFolder").addEventListener("click", async () => {
  try {
    await invoke("mods_open_folder", { id: mods.profile });
  } catch (e) {
    toast(errText(e), "error");
  }
});
$("#modrinthLink").addEventListener("click", (e) => {
  e.preventDefault();
  invoke("open_url", { url: MODRINTH_MODS_URL }).catch(() => {});
});
window.addEventListener("resize", () => moveTabPill("#modsTabs"));

// ---------------------------------------------------------------------------------------------
// Texture packs: the profile's resource packs, their order in the game, and the Modrinth browser
// ---------------------------------------------------------------------------------------------

const MODRINTH_PACKS_URL = "https://modrinth.com/resourcepacks";

// The filter chips by group; every key is one that the native search accepts.
const PACK_FILTERS = {
  resolutions: [["8x-", "8x or less"], ["16x", "16x"], ["32x", "32x"], ["48x", "48x"], ["64x", "64x"],
    ["128x", "128x"], ["256x", "256x"], ["512x+", "512x+"]],
  style: [["vanilla-like", "Vanilla-like"], ["realistic", "Realistic"], ["simplistic", "Simplistic"],
    ["themed", "Themed"], ["combat", "PvP"], ["decoration", "Decoration"], ["tweaks", "Tweaks"],
    ["utility", "Utility"], ["cursed", "Cursed"], ["modded", "For mods"]],
  features: [["blocks", "Blocks"], ["items", "Items"], ["entities", "Entities"], ["equipment", "Armor & tools"],
    ["environment", "Sky & environment"], ["gui", "GUI"], ["fonts", "Fonts"], ["audio", "Sounds"],
    ["models", "Models"], ["core-shaders", "Core shaders"], ["locale", "Language"]],
};
const PACK_LABELS = Object.fromEntries(Object.values(PACK_FILTERS).flat());

const packs = {
  profile: null,
  tab: "installed",
  installed: [],
  updates: new Map(),
  results: [],
  total: 0,
  filters: { query: "", sort: "", thisVersion: true, resolutions: [], categories: [] },
  loading: false,
  working: new Set(),
  searchTimer: null,
  searchSeq: 0,
};

function packsProfile() {
  if (!profileById(packs.profile)) packs.profile = state.selected;
  return profileById(packs.profile);
}

function renderPacksProfiles() {
  const select = $("#packsProfile");
  const shown = packsProfile();
  select.replaceChildren(...state.profiles.map((p) =>
    h("option", { value: p.id, selected: shown && p.id === shown.id }, p.name + " · " + p.mcVersion)));
  if (shown) select.value = shown.id;
  $("#packThisVersionText").textContent = shown ? "Only for " + shown.mcVersion : "Only for this version";
}

async function openPacksPage() {
  renderPacksProfiles();
  moveTabPill("#packsTabs");
  await loadInstalledPacks(true);
  checkPackUpdates();
  if (packs.tab === "browse") searchPacks(true);
}

async function loadInstalledPacks(animate) {
  const profile = packsProfile();
  if (!profile) return;
  try {
    packs.installed = await invoke("packs_list", { id: profile.id });
  } catch (e) {
    toast(errText(e), "error");
    packs.installed = [];
  }
  renderInstalledPacks(animate);
  renderPackResults();
}

async function checkPackUpdates() {
  const profile = packsProfile();
  if (!profile) return;
  const text = $("#packsUpdateText");
  const tracked = () => packs.installed.some((p) => p.projectId);
  text.textContent = tracked() ? "Checking for updates…" : "";
  let answer;
  try {
    answer = await invoke("packs_updates", { id: profile.id });
  } catch (e) {
    packs.updates = new Map();
    text.textContent = "Could not check for updates.";
    return;
  }
  packs.updates = new Map(answer.map((u) => [u.file, u]));
  const n = packs.updates.size;
  if (n === 1) text.textContent = "1 update available";
  else if (n > 1) text.textContent = n + " updates available";
  else text.textContent = tracked() ? "All texture packs are up to date." : "";
  $("#packsUpdateAll").hidden = n === 0;
  renderInstalledPacks(false);
}

function renderInstalledPacks(animate) {
  const list = $("#packList");
  $("#packsCount").textContent = String(packs.installed.length);
  if (!packs.installed.length) {
    list.replaceChildren(h("div", { class: "empty" }, "No texture packs yet. Open “Browse Modrinth” to add some."));
    return;
  }
  const rows = packs.installed.map((pack) => {
    const update = packs.updates.get(pack.file);
    const row = h("div", { class: pack.active ? "mod-row" : "mod-row off" });
    const toggle = h("input", {
      class: "switch",
      type: "checkbox",
      checked: pack.active,
      title: pack.active ? "Turn off in the game" : "Turn on in the game",
      "aria-label": "Use " + pack.title + " in the game",
    });
    toggle.addEventListener("change", () => setPackActive(pack, toggle.checked, toggle));
    const remove = h("button", {
      class: "icon-btn",
      type: "button",
      title: "Remove",
      "aria-label": "Remove " + pack.title,
      onclick: () => removePack(pack, row),
    }, svg(ICON_TRASH));
    let updateBtn = null;
    if (update) {
      updateBtn = h("button", { class: "btn small primary", type: "button" }, "Update");
      updateBtn.addEventListener("click", () => installPack(update.projectId, pack.title, updateBtn));
      if (packs.working.has(update.projectId)) {
        updateBtn.disabled = true;
        updateBtn.replaceChildren(...spinnerLabel("Downloading"));
      }
    }
    row.append(...[
      modIcon(pack.iconUrl, pack.title),
      h("div", { class: "mod-main" },
        h("div", { class: "mod-title" },
          h("b", {}, pack.title),
          pack.active ? h("span", { class: "chip ok" }, "On · #" + pack.priority) : null,
          pack.folder ? h("span", { class: "chip" }, "Folder") : null,
          update ? h("span", { class: "chip upd" }, "Update " + update.versionNumber) : null),
        h("div", { class: "mod-sub" }, [pack.versionNumber, pack.file].filter((t) => t).join(" · "))),
      updateBtn,
      toggle,
      remove].filter((n) => n));
    return row;
  });
  if (animate) stagger(rows);
  list.replaceChildren(...rows);
}

async function setPackActive(pack, active, toggle) {
  toggle.disabled = true;
  try {
    await invoke("packs_set_active", { id: packs.profile, file: pack.file, active });
    if (active) toast(pack.title + " is on. The game uses it the next time it starts.", "success");
  } catch (e) {
    toast(errText(e), "error");
  }
  await loadInstalledPacks(false);
}

async function removePack(pack, row) {
  try {
    await invoke("packs_remove", { id: packs.profile, file: pack.file });
  } catch (e) {
    toast(errText(e), "error");
    return;
  }
  toast("Removed " + pack.title + ".");
  packs.updates.delete(pack.file);
  if (animationsOn()) {
    row.classList.add("removing");
    setTimeout(() => loadInstalledPacks(false), 250);
  } else {
    loadInstalledPacks(false);
  }
}

async function installPack(projectId, title, button) {
  const profile = packsProfile();
  if (packs.working.has(projectId) || !profile) return;
  packs.working.add(projectId);
  if (button) {
    button.disabled = true;
    button.replaceChildren(...spinnerLabel("Downloading"));
  }
  try {
    const result = await invoke("packs_install", { id: profile.id, projectId });
    if (result.upToDate) toast(result.title + " is up to date.");
    else toast("Downloaded " + result.title + ". Turn it on under “Installed”.", "success");
    if (result.otherVersion) {
      toast(result.title + " is not marked for Minecraft " + profile.mcVersion + ", it may look wrong in places.");
    }
    for (const [file, update] of packs.updates) {
      if (update.projectId === projectId) packs.updates.delete(file);
    }
  } catch (e) {
    toast(errText(e), "error");
  }
  packs.working.delete(projectId);
  await loadInstalledPacks(false);
  if (packs.updates.size === 0) $("#packsUpdateAll").hidden = true;
}

function updateAllPacks() {
  return updateAll(packs, $("#packsUpdateAll"), installPack, checkPackUpdates);
}

function packFilterCount() {
  return packs.filters.resolutions.length + packs.filters.categories.length;
}

function renderPackFilters() {
  const f = packs.filters;
  for (const box of document.querySelectorAll("#packFilters .chip-box")) {
    const group = box.dataset.group;
    const chosen = group === "resolutions" ? f.resolutions : f.categories;
    box.replaceChildren(...PACK_FILTERS[group].map(([key, label]) => {
      const on = chosen.includes(key);
      return h("button", {
        class: on ? "filter-chip on" : "filter-chip",
        type: "button",
        "aria-pressed": on ? "true" : "false",
        onclick: () => togglePackFilter(group, key),
      }, label);
    }));
  }
  const n = packFilterCount();
  $("#packFilterCount").textContent = String(n);
  $("#packFilterCount").hidden = n === 0;
  $("#packFilterReset").hidden = n === 0 && f.sort === "" && f.thisVersion;
  $("#packSort").value = f.sort;
  $("#packThisVersion").checked = f.thisVersion;
}

function togglePackFilter(group, key) {
  const list = group === "resolutions" ? packs.filters.resolutions : packs.filters.categories;
  const at = list.indexOf(key);
  if (at >= 0) list.splice(at, 1);
  else list.push(key);
  renderPackFilters();
  searchPacks(true);
}

function resetPackFilters() {
  Object.assign(packs.filters, { sort: "", thisVersion: true, resolutions: [], categories: [] });
  renderPackFilters();
  searchPacks(true);
}

async function searchPacks(reset) {
  const profile = packsProfile();
  if (!profile) return;
  await searchCatalogue(packs, {
    command: "packs_search",
    args: { id: profile.id, filters: packs.filters },
    grid: $("#packResults"),
    more: $("#packMore"),
    skeleton: "skeleton tall",
    render: renderPackResults,
  }, reset);
}

function packPreview(hit) {
  const big = () => {
    const icon = modIcon(hit.iconUrl, hit.title);
    return icon;
  };
  const box = h("div", { class: "pack-preview" });
  const address = hit.featuredGallery || (hit.gallery || [])[0];
  if (typeof address === "string" && address.startsWith("https://")) {
    const img = h("img", { class: "shot", loading: "lazy", alt: "", src: address });
    img.addEventListener("error", () => img.replaceWith(big()), { once: true });
    box.append(img);
  } else {
    box.append(big());
  }
  return box;
}

function packTags(hit, mcVersion) {
  const keys = (hit.displayCategories && hit.displayCategories.length ? hit.displayCategories : hit.categories || [])
    .filter((k) => hasOwn(PACK_LABELS, k)).slice(0, 4);
  const tags = keys.map((k) => h("span", { class: "chip" }, PACK_LABELS[k]));
  const versions = hit.versions || [];
  if (mcVersion && versions.length && !versions.includes(mcVersion)) {
    tags.unshift(h("span", { class: "chip warn", title: "Not marked for Minecraft " + mcVersion }, "Not for " + mcVersion));
  }
  return h("div", { class: "pack-tags" }, tags);
}

function renderPackResults(animateFrom) {
  const grid = $("#packResults");
  if (packs.tab === "installed" && animateFrom === undefined && !packs.results.length) return;
  const f = packs.filters;
  if (!packs.results.length) {
    if (!packs.loading) {
      let text = f.query ? "No texture packs found for “" + f.query + "”." : "No texture packs found.";
      if (packFilterCount() > 0 || f.thisVersion) text += " Try fewer filters or turn off the version filter.";
      grid.replaceChildren(h("div", { class: "empty" }, text));
    }
    $("#packMore").hidden = true;
    return;
  }
  const profile = packsProfile();
  const mcVersion = profile ? profile.mcVersion : null;
  const installed = new Set(packs.installed.map((p) => p.projectId).filter((p) => p));
  const cards = packs.results.map((hit, i) => {
    let button;
    if (installed.has(hit.projectId)) {
      button = h("button", { class: "btn small done", type: "button", disabled: true }, "✓ Downloaded");
    } else if (packs.working.has(hit.projectId)) {
      button = h("button", { class: "btn small primary", type: "button", disabled: true }, ...spinnerLabel("Downloading"));
    } else {
      button = h("button", { class: "btn small primary", type: "button" }, "Download");
      button.addEventListener("click", () => installPack(hit.projectId, hit.title, button));
    }
    const card = h("article", { class: "mod-card pack-card spot" },
      packPreview(hit),
      h("div", { class: "pack-body" },
        h("div", { class: "mod-card-head" }, modIcon(hit.iconUrl, hit.title),
          h("div", { class: "mod-card-title" }, h("b", {}, hit.title), h("span", { class: "small muted" }, "by " + hit.author))),
        h("p", { class: "mod-desc" }, hit.description),
        packTags(hit, mcVersion),
        h("div", { class: "mod-foot" },
          h("span", { class: "mod-dl", title: DOWNLOADS.format(hit.downloads) + " downloads" }, svg(ICON_DL), compact(hit.downloads)),
          button)));
    if (animateFrom !== undefined && i >= animateFrom) {
      card.classList.add("rise");
      card.style.setProperty("--i", String(i - animateFrom));
    }
    return card;
  });
  grid.replaceChildren(...cards);
  $("#packMore").hidden = packs.results.length >= packs.total;
}

function showPacksTab(tab) {
  showCatalogueTab("packs", packs, searchPacks, tab);
}

for (const tab of document.querySelectorAll("#packsTabs .tab")) {
  tab.addEventListener("click", () => showPacksTab(tab.dataset.tab));
}
$("#packSearch").addEventListener("input", () => {
  clearTimeout(packs.searchTimer);
  packs.searchTimer = setTimeout(() => {
    packs.filters.query = $("#packSearch").value.trim();
    searchPacks(true);
  }, 300);
});
$("#packSort").addEventListener("change", (e) => {
  packs.filters.sort = e.target.value;
  renderPackFilters();
  searchPacks(true);
});
$("#packThisVersion").addEventListener("change", (e) => {
  packs.filters.thisVersion = e.target.checked;
  renderPackFilters();
  searchPacks(true);
});
$("#packFilterBtn").addEventListener("click", () => {
  const panel = $("#packFilters");
  panel.hidden = !panel.hidden;
  $("#packFilterBtn").setAttribute("aria-expanded", panel.hidden ? "false" : "true");
  $("#packFilterBtn").classList.toggle("active", !panel.hidden);
});
$("#packFilterReset").addEventListener("click", resetPackFilters);
$("#packMore").addEventListener("click", () => searchPacks(false));
$("#packsUpdateAll").addEventListener("click", updateAllPacks);
$("#packsProfile").addEventListener("change", (e) => {
  packs.profile = e.target.value;
  packs.updates = new Map();
  packs.results = [];
  $("#packsUpdateAll").hidden = true;
  openPacksPage();
});
$("#packsFolder").addEventListener("click", async () => {
  try {
    await invoke("packs_open_folder", { id: packs.profile });
  } catch (e) {
    toast(errText(e), "error");
  }
});
$("#packsModrinthLink").addEventListener("click", (e) => {
  e.preventDefault();
  invoke("open_url", { url: MODRINTH_PACKS_URL }).catch(() => {});
});
window.addEventListener("resize", () => moveTabPill("#packsTabs"));
renderPackFilters();

// ---------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------

// Marks for the page benchmark and the shell's tests: the shell registers this channel only
// when started with --bench and prints each mark with the time.
function benchMark(name) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bench = handlers && handlers.quorvaneBench;
  if (bench) bench.postMessage(name);
}

function markHomeDrawn() {
  requestAnimationFrame(() => setTimeout(() => {
    benchMark("home-drawn");
    if ($("#playLabel").textContent === "PLEASE WAIT") benchMark("home-busy");
  }));
}

// Installs and launches that a page before this one started (its web process was replaced)
// still run natively: they show as busy, and a light check of the snapshot ends them, since
// their answers went to the old page.
const adopted = new Set();
let adoptTimer = 0;

function adoptBusy(ids) {
  for (const id of ids || []) {
    if (state.busy.has(id)) continue;
    state.busy.set(id, { stage: "", text: "", done: 0, total: 0 });
    adopted.add(id);
  }
  if (adopted.size && !adoptTimer) adoptTimer = setInterval(checkAdopted, 1000);
}

async function checkAdopted() {
  let snap;
  try {
    snap = await invoke("bootstrap");
  } catch (e) {
    return;
  }
  const still = new Set(snap.busy || []);
  let ended = false;
  for (const id of [...adopted]) {
    if (still.has(id)) continue;
    adopted.delete(id);
    state.busy.delete(id);
    ended = true;
  }
  if (!adopted.size) {
    clearInterval(adoptTimer);
    adoptTimer = 0;
  }
  if (!ended) return;
  state.profiles = snap.profiles || state.profiles;
  state.running = new Set(snap.running || []);
  renderAll();
  benchMark("adopted-ended");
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

// After every script of the page has run: the later ones define screens that init draws.
document.addEventListener("DOMContentLoaded", init, { once: true });
