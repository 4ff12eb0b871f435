import { $, errText, h, hasOwn, spinnerLabel } from "./dom.js";
import { toast } from "./toast.js";
import { launcherUpdate, state } from "./state.js";
import { closeModal, openModal } from "./dialog.js";
import { invoke } from "./bridge.js";
import { ACCENTS, applyAccent, applyAnimations, applyTheme, xmasActive } from "./look.js";
import { renderDailyBadge } from "./cosmetics.js";

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

export function settingsControl(name) {
  return $("#settingsForm").elements.namedItem(name);
}

export function capitalised(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function renderSettings() {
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

export async function saveSettings(message) {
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

export function onSettingsChange(e) {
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

export async function openDataFolder() {
  try {
    await invoke("open_data_folder");
  } catch (e) {
    toast(errText(e), "error");
  }
}

// ---------------------------------------------------------------------------------------------
// Launcher update notice
// ---------------------------------------------------------------------------------------------


export function showUpdateCard() {
  const info = launcherUpdate.info;
  $("#updateCard").hidden = !info;
  if (!info) return;
  $("#updateTitle").textContent = `Launcher ${info.version} available`;
  $("#updateSub").textContent = `You have ${info.currentVersion}`;
  $("#updateNotes").hidden = !info.notes;
}

export async function checkLauncherUpdate(manual) {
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

export async function installLauncherUpdate() {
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

export function onUpdateProgress(p) {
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

export const RELEASE_DATE = new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric", year: "numeric" });

export function releaseDate(text) {
  if (!text) return "";
  const plain = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text).trim());
  if (plain) return RELEASE_DATE.format(new Date(Number(plain[1]), Number(plain[2]) - 1, Number(plain[3])));
  const when = Date.parse(text);
  if (!Number.isNaN(when)) return RELEASE_DATE.format(new Date(when));
  const lead = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(text).trim());
  if (lead) return RELEASE_DATE.format(new Date(Number(lead[1]), Number(lead[2]) - 1, Number(lead[3])));
  return String(text);
}

export function showUpdateNotes() {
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
