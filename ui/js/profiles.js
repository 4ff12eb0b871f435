import { $, errText, h, stagger } from "./dom.js";
import { toast } from "./toast.js";
import { profileById, replaceProfile, state } from "./state.js";
import { ago, COLORS, iconFor, memLabel } from "./widgets.js";
import { closeModal, openModal } from "./dialog.js";
import { renderAll, showPage } from "./nav.js";
import { closeAccountMenu, openAccounts, startLogin } from "./accounts.js";
import { chosenPartner, renderHero } from "./home.js";
import { clearLog, openLog } from "./game.js";
import { invoke } from "./bridge.js";

// ---------------------------------------------------------------------------------------------
// Profiles: grid, cards and their menus
// ---------------------------------------------------------------------------------------------

export function hideMenus() {
  for (const menu of document.querySelectorAll(".menu")) menu.hidden = true;
}

export function profileCard(profile) {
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

export function renderProfiles() {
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

export async function selectProfile(id) {
  state.selected = id;
  renderHero();
  renderProfiles();
  try {
    await invoke("profile_select", { id });
  } catch (e) {
    toast(errText(e), "error");
  }
}

export async function duplicateProfile(profile) {
  try {
    const copy = await invoke("profile_duplicate", { id: profile.id });
    replaceProfile(copy);
    renderAll();
    toast(`Created "${copy.name}"`, "success");
  } catch (e) {
    toast(errText(e), "error");
  }
}

export async function openProfileFolder(id) {
  try {
    await invoke("profile_open_folder", { id });
  } catch (e) {
    toast(errText(e), "error");
  }
}

export async function installProfile(profile, repair) {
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

export async function play(id) {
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
  clearLog(id);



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

export function confirmDelete(profile) {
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

export function wholeOrNull(input) {
  const text = input.value.trim();
  if (text === "") return null;
  const n = Math.round(Number(text));
  return Number.isFinite(n) ? n : null;
}

export function openProfileModal(profile) {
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
