import { $ } from "./dom.js";
import { state } from "./state.js";
import { placeToasts } from "./toast.js";
import { renderAccount } from "./accounts.js";
import { renderHero } from "./home.js";
import { renderProfiles } from "./profiles.js";
import { mods } from "./mods.js";
import { packs } from "./packs.js";
import { openCosmeticsPage } from "./cosmetics.js";
import { kickSkin } from "./skin.js";
import { loadFriends } from "./friends.js";

// Navigation between the screens: the sidebar's items, the indicator beside the open one.

export function moveNavIndicator() {
  const item = $(".nav-item.active");
  const indicator = $("#navIndicator");
  if (!item || !indicator) return;
  indicator.style.transform = `translateY(${item.offsetTop}px)`;
}

// What each screen does when it is opened (the settings screen draws on start-up only).
const SCREENS = {
  home: () => kickSkin(),
  profiles: () => {
    state.animateProfiles = true;
    renderProfiles();
  },
  mods: () => mods.open(),
  packs: () => packs.open(),
  cosmetics: () => openCosmeticsPage(),
  friends: () => loadFriends(true),
};

export function showPage(name) {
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
  if ($("#toasts").childElementCount) placeToasts();
  const open = SCREENS[name];
  if (open) open();
}

export function renderAll() {
  renderHero();
  renderProfiles();
  renderAccount();
  mods.renderProfiles();
  packs.renderProfiles();
}
