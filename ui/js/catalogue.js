import { $, animationsOn, errText, h, ICON_DL, ICON_TRASH, spinnerLabel, stagger, svg } from "./dom.js";
import { toast } from "./toast.js";
import { profileById, state } from "./state.js";
import { compact, modIcon, moveTabPill } from "./widgets.js";
import { invoke } from "./bridge.js";

// The Modrinth screens (Mods, Texture Packs) share one browser: the profile chosen on the
// screen, its installed items with their updates on the Installed tab, and the catalogue's
// search results on the Browse tab. What differs (the commands, the rows' switch and chips, the
// cards, the texts) comes from the screen's description.

// Download counts in tooltips: English digit grouping, as the compact figure beside them.
const DOWNLOADS = new Intl.NumberFormat("en", { useGrouping: true });

// A result card's foot: the download count and the card's button.
export function cardFoot(hit, button) {
  return h("div", { class: "mod-foot" },
    h("span", { class: "mod-dl", title: DOWNLOADS.format(hit.downloads) + " downloads" }, svg(ICON_DL), compact(hit.downloads)),
    button);
}

// A card's title block: the icon, the title and the author.
export function cardHead(hit, icon) {
  return h("div", { class: "mod-card-head" }, icon,
    h("div", { class: "mod-card-title" }, h("b", {}, hit.title), h("span", { class: "small muted" }, "by " + hit.author)));
}

// `screen` names the elements: #{screen}Tabs, #{screen}Installed, #{screen}Browse,
// #{screen}Profile, #{screen}Folder, #{screen}Count, #{screen}UpdateText, #{screen}UpdateAll;
// `item` names the browser's own: #{item}Results, #{item}More, #{item}Search, #{item}List.
export function catalogueScreen(screenInfo) {
  const { screen, item, commands } = screenInfo;
  const el = (suffix) => $(`#${screen}${suffix}`);
  const own = (suffix) => $(`#${item}${suffix}`);
  const model = {
    profile: null,
    tab: "installed",
    installed: [],
    updates: new Map(),
    results: [],
    total: 0,
    // The offset of the next page: where the last page the catalogue sent ends, so that hits the
    // native side leaves out (the included mods) shift nothing.
    next: 0,
    loading: false,
    working: new Set(),
    searchTimer: null,
    searchSeq: 0,
    ...screenInfo.state,
  };

  // The profile shown: the chosen one, or the selected profile when that one is gone.
  function current() {
    if (!profileById(model.profile)) model.profile = state.selected;
    return profileById(model.profile);
  }

  function renderProfiles() {
    const select = el("Profile");
    const shown = current();
    select.replaceChildren(...state.profiles.map((p) =>
      h("option", { value: p.id, selected: shown && p.id === shown.id }, p.name + " · " + p.mcVersion)));
    if (shown) select.value = shown.id;
    if (screenInfo.onProfiles) screenInfo.onProfiles(shown);
  }

  async function open() {
    renderProfiles();
    moveTabPill(`#${screen}Tabs`);
    await loadInstalled(true);
    checkUpdates();
    if (model.tab === "browse") search(true);
  }

  async function loadInstalled(animate) {
    const profile = current();
    if (!profile) return;
    try {
      model.installed = await invoke(commands.list, { id: profile.id });
    } catch (e) {
      toast(errText(e), "error");
      model.installed = [];
    }
    renderInstalled(animate);
    renderResults();
  }

  function renderInstalled(animate) {
    const list = own("List");
    el("Count").textContent = String(screenInfo.countOf(model.installed));
    if (!model.installed.length) {
      list.replaceChildren(h("div", { class: "empty" }, screenInfo.texts.emptyList));
      return;
    }
    const rows = model.installed.map((entry) => {
      const update = model.updates.get(entry.file);
      const row = h("div", { class: screenInfo.isOn(entry) ? "mod-row" : "mod-row off" });
      const { toggle, chips, locked } = screenInfo.rowParts(entry, row, api);
      const remove = h("button", {
        class: "icon-btn",
        type: "button",
        disabled: locked,
        title: locked ? "Part of Quorvane" : "Remove",
        "aria-label": "Remove " + entry.title,
        onclick: () => removeItem(entry, row),
      }, svg(ICON_TRASH));
      let updateBtn = null;
      if (update) {
        updateBtn = h("button", { class: "btn small primary", type: "button" }, "Update");
        updateBtn.addEventListener("click", () => install(update.projectId, entry.title, updateBtn));
        if (model.working.has(update.projectId)) {
          updateBtn.disabled = true;
          updateBtn.replaceChildren(...spinnerLabel(screenInfo.texts.working));
        }
      }
      row.append(...[
        modIcon(entry.iconUrl, entry.title),
        h("div", { class: "mod-main" },
          h("div", { class: "mod-title" },
            h("b", {}, entry.title),
            ...chips,
            update ? h("span", { class: "chip upd" }, "Update " + update.versionNumber) : null),
          h("div", { class: "mod-sub" }, [entry.versionNumber, entry.file].filter((t) => t).join(" · "))),
        updateBtn,
        toggle,
        remove].filter((n) => n));
      return row;
    });
    if (animate) stagger(rows);
    list.replaceChildren(...rows);
  }

  async function checkUpdates() {
    const profile = current();
    if (!profile) return;
    const text = el("UpdateText");
    const tracked = () => model.installed.some((m) => m.projectId);
    text.textContent = tracked() ? "Checking for updates…" : "";
    let answer;
    try {
      answer = await invoke(commands.updates, { id: profile.id });
    } catch (e) {
      model.updates = new Map();
      text.textContent = "Could not check for updates.";
      return;
    }
    model.updates = new Map(answer.map((u) => [u.file, u]));
    const n = model.updates.size;
    if (n === 1) text.textContent = "1 update available";
    else if (n > 1) text.textContent = n + " updates available";
    else text.textContent = tracked() ? screenInfo.texts.upToDate : "";
    el("UpdateAll").hidden = n === 0;
    renderInstalled(false);
  }

  async function removeItem(entry, row) {
    try {
      await invoke(commands.remove, { id: model.profile, file: entry.file });
    } catch (e) {
      toast(errText(e), "error");
      return;
    }
    toast("Removed " + entry.title + ".");
    model.updates.delete(entry.file);
    // Read back: what is left may have changed too (the order of the packs in the game).
    if (animationsOn()) {
      row.classList.add("removing");
      setTimeout(() => loadInstalled(false), 250);
    } else {
      loadInstalled(false);
    }
  }

  async function install(projectId, title, button) {
    const profile = current();
    if (model.working.has(projectId) || !profile) return;
    model.working.add(projectId);
    if (button) {
      button.disabled = true;
      button.replaceChildren(...spinnerLabel(screenInfo.texts.working));
    }
    try {
      const answer = await invoke(commands.install, { id: profile.id, projectId });
      screenInfo.installed(answer, title, profile);
      for (const [file, update] of model.updates) {
        if (update.projectId === projectId) model.updates.delete(file);
      }
    } catch (e) {
      toast(errText(e), "error");
    }
    model.working.delete(projectId);
    await loadInstalled(false);
    if (model.updates.size === 0) el("UpdateAll").hidden = true;
  }

  // "Update all": each listed update in turn, then a fresh check.
  async function updateAll() {
    const button = el("UpdateAll");
    button.disabled = true;
    for (const update of [...model.updates.values()]) {
      const entry = model.installed.find((m) => m.file === update.file);
      await install(update.projectId, entry ? entry.title : update.file, null);
    }
    button.disabled = false;
    checkUpdates();
  }

  // One page of the search: a new search starts from skeleton cards, "Load more" appends; an
  // answer that a newer search (or a change of profile) has overtaken is dropped.
  async function search(reset) {
    const profile = current();
    if (!profile) return;
    const seq = ++model.searchSeq;
    const grid = own("Results");
    if (reset) {
      model.results = [];
      model.next = 0;
      grid.replaceChildren(...Array.from({ length: 4 }, () => h("div", { class: screenInfo.skeleton })));
      own("More").hidden = true;
    }
    model.loading = true;
    try {
      const offset = model.next;
      const answer = await invoke(commands.search, { ...screenInfo.searchArgs(model, profile), offset });
      if (seq !== model.searchSeq) return;
      const from = model.results.length;
      // A catalogue whose order moved between two pages could send a hit again.
      const seen = new Set(model.results.map((hit) => hit.projectId));
      model.results.push(...answer.hits.filter((hit) => !seen.has(hit.projectId)));
      model.total = answer.total;
      // Where the hits the catalogue sent end, counted before the included mods were left out.
      model.next = answer.nextOffset;
      model.loading = false;
      renderResults(from);
    } catch (e) {
      if (seq !== model.searchSeq) return;
      grid.replaceChildren(h("div", { class: "empty" }, "Modrinth is not reachable right now. " + errText(e)));
    } finally {
      if (seq === model.searchSeq) model.loading = false;
    }
  }

  function renderResults(animateFrom) {
    const grid = own("Results");
    if (model.tab === "installed" && animateFrom === undefined && !model.results.length) return;
    if (!model.results.length) {
      if (!model.loading) grid.replaceChildren(h("div", { class: "empty" }, screenInfo.noResults(model)));
      own("More").hidden = true;
      return;
    }
    const profile = current();
    const installed = new Set(model.installed.map((m) => m.projectId).filter((p) => p));
    const cards = model.results.map((hit, i) => {
      let button;
      if (installed.has(hit.projectId)) {
        button = h("button", { class: "btn small done", type: "button", disabled: true }, screenInfo.texts.done);
      } else if (model.working.has(hit.projectId)) {
        button = h("button", { class: "btn small primary", type: "button", disabled: true }, ...spinnerLabel(screenInfo.texts.working));
      } else {
        button = h("button", { class: "btn small primary", type: "button" }, screenInfo.texts.install);
        button.addEventListener("click", () => install(hit.projectId, hit.title, button));
      }
      const card = screenInfo.card(hit, button, profile);
      if (animateFrom !== undefined && i >= animateFrom) {
        card.classList.add("rise");
        card.style.setProperty("--i", String(i - animateFrom));
      }
      return card;
    });
    grid.replaceChildren(...cards);
    own("More").hidden = model.next >= model.total;
  }

  // The Installed and Browse tabs; Browse searches once when it has nothing yet and takes the
  // typing focus.
  function showTab(tab) {
    model.tab = tab;
    for (const t of document.querySelectorAll(`#${screen}Tabs .tab`)) t.classList.toggle("active", t.dataset.tab === tab);
    el("Installed").hidden = tab !== "installed";
    el("Browse").hidden = tab !== "browse";
    moveTabPill(`#${screen}Tabs`);
    if (tab === "browse") {
      if (!model.results.length) search(true);
      setTimeout(() => own("Search").focus(), 50);
    }
  }

  const api = { model, current, open, renderProfiles, loadInstalled, renderResults, search, install };

  for (const tab of document.querySelectorAll(`#${screen}Tabs .tab`)) {
    tab.addEventListener("click", () => showTab(tab.dataset.tab));
  }
  own("Search").addEventListener("input", () => {
    clearTimeout(model.searchTimer);
    model.searchTimer = setTimeout(() => {
      screenInfo.setQuery(model, own("Search").value.trim());
      search(true);
    }, 300);
  });
  own("More").addEventListener("click", () => search(false));
  el("UpdateAll").addEventListener("click", updateAll);
  // Another profile: its own installed list and updates, and a search for its Minecraft version
  // (results for the last profile's version could not be installed here). A search still under
  // way for the last profile is dropped when it answers.
  el("Profile").addEventListener("change", (e) => {
    model.profile = e.target.value;
    model.updates = new Map();
    model.results = [];
    model.next = 0;
    model.searchSeq += 1;
    own("Results").replaceChildren();
    own("More").hidden = true;
    el("UpdateAll").hidden = true;
    open();
  });
  el("Folder").addEventListener("click", async () => {
    try {
      await invoke(commands.folder, { id: model.profile });
    } catch (e) {
      toast(errText(e), "error");
    }
  });
  $(screenInfo.link).addEventListener("click", (e) => {
    e.preventDefault();
    invoke("open_url", { url: screenInfo.site }).catch(() => {});
  });
  window.addEventListener("resize", () => moveTabPill(`#${screen}Tabs`));

  return api;
}
