import { $, errText, h, hasOwn } from "./dom.js";
import { toast } from "./toast.js";
import { invoke } from "./bridge.js";
import { modIcon } from "./widgets.js";
import { cardFoot, cardHead, catalogueScreen } from "./catalogue.js";

// The Texture Packs screen: the profile's resource packs, their order in the game, and the
// Modrinth browser with its filters.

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

export const packs = catalogueScreen({
  screen: "packs",
  item: "pack",
  link: "#packsModrinthLink",
  site: "https://modrinth.com/resourcepacks",
  commands: {
    list: "packs_list",
    updates: "packs_updates",
    search: "packs_search",
    install: "packs_install",
    remove: "packs_remove",
    folder: "packs_open_folder",
  },
  state: { filters: { query: "", sort: "", thisVersion: true, resolutions: [], categories: [] } },
  skeleton: "skeleton tall",
  texts: {
    emptyList: "No texture packs yet. Open “Browse Modrinth” to add some.",
    upToDate: "All texture packs are up to date.",
    working: "Downloading",
    install: "Download",
    done: "✓ Downloaded",
  },
  countOf: (installed) => installed.length,
  isOn: (pack) => pack.active,
  onProfiles(shown) {
    $("#packThisVersionText").textContent = shown ? "Only for " + shown.mcVersion : "Only for this version";
  },
  rowParts(pack, row, screen) {
    const toggle = h("input", {
      class: "switch",
      type: "checkbox",
      checked: pack.active,
      title: pack.active ? "Turn off in the game" : "Turn on in the game",
      "aria-label": "Use " + pack.title + " in the game",
    });
    toggle.addEventListener("change", () => setPackActive(screen, pack, toggle.checked, toggle));
    const chips = [
      pack.active ? h("span", { class: "chip ok" }, "On · #" + pack.priority) : null,
      pack.folder ? h("span", { class: "chip" }, "Folder") : null,
    ];
    return { toggle, chips, locked: false };
  },
  installed(result, title, profile) {
    if (result.upToDate) toast(result.title + " is up to date.");
    else toast("Downloaded " + result.title + ". Turn it on under “Installed”.", "success");
    if (result.otherVersion) {
      toast(result.title + " is not marked for Minecraft " + profile.mcVersion + ", it may look wrong in places.");
    }
  },
  searchArgs: (model, profile) => ({ id: profile.id, filters: model.filters }),
  setQuery: (model, text) => {
    model.filters.query = text;
  },
  noResults(model) {
    const f = model.filters;
    let text = f.query ? "No texture packs found for “" + f.query + "”." : "No texture packs found.";
    if (packFilterCount() > 0 || f.thisVersion) text += " Try fewer filters or turn off the version filter.";
    return text;
  },
  card(hit, button, profile) {
    return h("article", { class: "mod-card pack-card spot" },
      packPreview(hit),
      h("div", { class: "pack-body" },
        cardHead(hit, modIcon(hit.iconUrl, hit.title)),
        h("p", { class: "mod-desc" }, hit.description),
        packTags(hit, profile ? profile.mcVersion : null),
        cardFoot(hit, button)));
  },
});

async function setPackActive(screen, pack, active, toggle) {
  toggle.disabled = true;
  try {
    await invoke("packs_set_active", { id: screen.model.profile, file: pack.file, active });
    if (active) toast(pack.title + " is on. The game uses it the next time it starts.", "success");
  } catch (e) {
    toast(errText(e), "error");
  }
  await screen.loadInstalled(false);
}

function packFilterCount() {
  return packs.model.filters.resolutions.length + packs.model.filters.categories.length;
}

function renderPackFilters() {
  const f = packs.model.filters;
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
  const list = group === "resolutions" ? packs.model.filters.resolutions : packs.model.filters.categories;
  const at = list.indexOf(key);
  if (at >= 0) list.splice(at, 1);
  else list.push(key);
  renderPackFilters();
  packs.search(true);
}

function resetPackFilters() {
  Object.assign(packs.model.filters, { sort: "", thisVersion: true, resolutions: [], categories: [] });
  renderPackFilters();
  packs.search(true);
}

function packPreview(hit) {
  const big = () => modIcon(hit.iconUrl, hit.title);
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

$("#packSort").addEventListener("change", (e) => {
  packs.model.filters.sort = e.target.value;
  renderPackFilters();
  packs.search(true);
});
$("#packThisVersion").addEventListener("change", (e) => {
  packs.model.filters.thisVersion = e.target.checked;
  renderPackFilters();
  packs.search(true);
});
$("#packFilterBtn").addEventListener("click", () => {
  const panel = $("#packFilters");
  panel.hidden = !panel.hidden;
  $("#packFilterBtn").setAttribute("aria-expanded", panel.hidden ? "false" : "true");
  $("#packFilterBtn").classList.toggle("active", !panel.hidden);
});
$("#packFilterReset").addEventListener("click", resetPackFilters);
renderPackFilters();
