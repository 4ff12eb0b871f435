import { errText, h } from "./dom.js";
import { toast } from "./toast.js";
import { invoke } from "./bridge.js";
import { modIcon } from "./widgets.js";
import { cardFoot, cardHead, catalogueScreen } from "./catalogue.js";

// The Mods screen: the profile's mods (the installation's own included ones among them, which
// cannot be changed here) and the Modrinth browser of Fabric mods for its Minecraft version.

export const mods = catalogueScreen({
  screen: "mods",
  item: "mod",
  link: "#modrinthLink",
  site: "https://modrinth.com/mods",
  commands: {
    list: "mods_list",
    updates: "mods_updates",
    search: "mods_search",
    install: "mods_install",
    remove: "mods_remove",
    folder: "mods_open_folder",
  },
  state: { query: "" },
  skeleton: "skeleton",
  texts: {
    emptyList: "No mods yet. Open “Browse Modrinth” to add some.",
    upToDate: "All mods are up to date.",
    working: "Installing",
    install: "Install",
    done: "✓ Installed",
  },
  countOf: (installed) => installed.filter((m) => !m.included).length,
  isOn: (mod) => mod.enabled,
  rowParts(mod, row, screen) {
    const toggle = h("input", {
      class: "switch",
      type: "checkbox",
      checked: mod.enabled,
      disabled: mod.included,
      title: mod.included ? "Part of Quorvane" : mod.enabled ? "Disable" : "Enable",
      "aria-label": mod.title,
    });
    toggle.addEventListener("change", () => setModEnabled(screen, mod, toggle.checked, row));
    const chips = [
      mod.included ? h("span", { class: "chip ok" }, "Included") : null,
      mod.dependency ? h("span", { class: "chip dep" }, "Dependency") : null,
    ];
    return { toggle, chips, locked: mod.included };
  },
  installed(titles, title) {
    if (!titles.length) {
      toast(title + " is up to date.", "success");
      return;
    }
    const others = titles.filter((t) => t !== title);
    toast(others.length ? "Installed " + title + " + " + others.join(", ") + "." : "Installed " + title + ".", "success");
  },
  searchArgs: (model, profile) => ({ id: profile.id, query: model.query }),
  setQuery: (model, text) => {
    model.query = text;
  },
  noResults: (model) => (model.query ? "No Fabric mods found for “" + model.query + "”." : "No mods found."),
  card(hit, button) {
    const icon = modIcon(hit.iconUrl, hit.title);
    icon.classList.add("big");
    return h("article", { class: "mod-card spot" },
      cardHead(hit, icon),
      h("p", { class: "mod-desc" }, hit.description),
      cardFoot(hit, button));
  },
});

async function setModEnabled(screen, mod, enabled, row) {
  try {
    await invoke("mods_set_enabled", { id: screen.model.profile, file: mod.file, enabled });
    mod.enabled = enabled;
    row.classList.toggle("off", !enabled);
  } catch (e) {
    toast(errText(e), "error");
    await screen.loadInstalled(false);
  }
}
