import { $, animationsOn, errText, h, hasOwn, spinnerLabel, svg } from "./dom.js";
import { toast } from "./toast.js";
import { state } from "./state.js";
import { closeModal, openModal } from "./dialog.js";
import { openAccounts } from "./accounts.js";
import { invoke } from "./bridge.js";
import { arr, dateOf, group, httpsUrl, isObj, LONG_DAY, num, SHORT_DAY, str } from "./readers.js";
import { updateSkinPreview } from "./skin.js";

// The cosmetics shop with the daily reward, the first of the account-bound screens of the maker's
// online services (the skin preview on the home screen and friends are the others).
//
// Every load that belongs to an account remembers the account generation it was started for;
// an answer that arrives after the player switched accounts is dropped, so it is never shown,
// never compared for the friend toasts and never blocks the new account's first load.
// Everything from the backend reaches the page as text; pictures only from https addresses or
// the page's own files.


// ---------------------------------------------------------------------------------------------
// Cosmetics: tables
// ---------------------------------------------------------------------------------------------

export const COSMETIC_TYPES = [
  ["cape", "Capes"],
  ["hat", "Hats"],
  ["wings", "Wings"],
  ["aura", "Auras"],
  ["halo", "Halos"],
  ["glasses", "Glasses"],
  ["companion", "Companions"],
  ["badge", "Badges"],
];

export const RARITY_LABELS = {
  common: ["Common", "#94a3b8", "#94a3b8"],
  rare: ["Rare", "#3b82f6", "#60a5fa"],
  epic: ["Epic", "#a855f7", "#c084fc"],
  legendary: ["Legendary", "#f59e0b", "#fbbf24"],
  exclusive: ["Exclusive", "#f43f5e", "#fb7185"],
};

export const BUNDLED_CAPES = [
  "cape_austria", "cape_quorvane", "cape_galaxy", "cape_germany",
  "cape_inferno", "cape_ocean", "cape_royal", "cape_sakura",
];

export const TYPE_ICONS = {
  cape: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M7 3.5h10l2 17-7-3-7 3z"/><path d="M9 3.5c.6 1.8 1.6 2.6 3 2.6s2.4-.8 3-2.6"/></svg>',
  hat: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M3 17.5h18"/><path d="M5.5 17.5l2-9 4.5 4 4.5-4 2 9"/><circle cx="12" cy="5" r="1.5"/></svg>',
  wings: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 5v14"/><path d="M12 8C9 4.5 4.5 4 2.5 5c.5 4.5 3.5 8.5 9.5 9"/><path d="M12 8c3-3.5 7.5-4 9.5-3-.5 4.5-3.5 8.5-9.5 9"/></svg>',
  aura: '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="3.5"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/></svg>',
  halo: '<svg viewBox="0 0 24 24" aria-hidden="true"><ellipse cx="12" cy="5.5" rx="7" ry="2.5"/><circle cx="12" cy="15" r="5"/></svg>',
  glasses: '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="7" cy="14" r="3.5"/><circle cx="17" cy="14" r="3.5"/><path d="M10.5 14c1-1 2-1 3 0"/><path d="M3.5 14L2 9M20.5 14L22 9"/></svg>',
  companion: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="5" y="8" width="14" height="11" rx="3.5"/><circle cx="9.5" cy="13" r=".9"/><circle cx="14.5" cy="13" r=".9"/><path d="M9 8L7.5 4M15 8l1.5-4"/></svg>',
  badge: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3l7.5 3v5.5c0 4.6-3.2 8.2-7.5 9.5-4.3-1.3-7.5-4.9-7.5-9.5V6z"/><path d="M8.5 12l2.5 2.5 4.5-5"/></svg>',
};

export const typeOrder = (type) => {
  const i = COSMETIC_TYPES.findIndex(([t]) => t === type);
  return i < 0 ? COSMETIC_TYPES.length : i;
};
export const rarityOf = (rarity) =>
  hasOwn(RARITY_LABELS, rarity) ? RARITY_LABELS[rarity] : [str(rarity), RARITY_LABELS.common[1], RARITY_LABELS.common[2]];

// ---------------------------------------------------------------------------------------------
// Cosmetics: state
// ---------------------------------------------------------------------------------------------

export const cos = {
  catalog: null,
  me: null,
  daily: null,
  error: null,
  catalogError: null,
  filter: "all",
  working: new Set(),
  loading: false,
  gen: 0, // the account generation; bumped on every change of the active account
};

export const cosmeticsOpen = () => $("#page-cosmetics").classList.contains("active");
export const meOf = () => (isObj(cos.me) ? cos.me : null);
export const ownedList = () => arr(meOf() && isObj(meOf().cosmetics) ? meOf().cosmetics.owned : null).filter(isObj);
export const equippedMap = () => {
  const me = meOf();
  const eq = me && isObj(me.cosmetics) ? me.cosmetics.equipped : null;
  return isObj(eq) ? eq : {};
};
export const equippedId = (slot) => {
  const eq = equippedMap();
  return hasOwn(eq, slot) && isObj(eq[slot]) ? eq[slot].id : undefined;
};

export function openCosmeticsPage() {
  loadCosmetics(cos.catalog === null);
}

export function resetCosmetics() {
  cos.gen += 1;
  cos.me = null;
  cos.daily = null;
  cos.error = null;
  // A load of the previous account may still run: it no longer counts.
  cos.loading = false;
  cos.working.delete("daily");
  renderDailyBadge();
  if (cosmeticsOpen()) loadCosmetics(false);
  else {
    renderCoins();
    if (state.active) loadDaily(false);
  }
}

export async function loadCosmetics(animate) {
  if (cos.loading) return;
  const gen = cos.gen;
  cos.loading = true;
  if (cos.catalog === null) renderCosmetics(false);
  const catalogLoad = invoke("cosmetics_catalog").then(
    (answer) => {
      cos.catalog = arr(isObj(answer) ? answer.items : null).filter((item) => isObj(item) && str(item.id) !== "");
      cos.catalogError = null;
    },
    (e) => {
      cos.catalogError = errText(e);
    },
  );
  const accountLoad = state.active
    ? Promise.all([invoke("me"), invoke("daily_status")]).then(
      ([me, daily]) => {
        if (gen !== cos.gen) return;
        cos.me = me;
        cos.daily = daily;
        cos.error = null;
      },
      (e) => {
        if (gen === cos.gen) cos.error = errText(e);
      },
    )
    : Promise.resolve();
  await Promise.all([catalogLoad, accountLoad]);
  // A load for an account that is no longer active leaves the new account's state alone.
  if (gen !== cos.gen) return;
  cos.loading = false;
  renderDailyBadge();
  renderCosmetics(animate);
}

export async function loadDaily(render) {
  if (!state.active) return;
  const gen = cos.gen;
  try {
    const daily = await invoke("daily_status");
    if (gen !== cos.gen) return;
    cos.daily = daily;
  } catch (e) {
    // A failed background load keeps what was known.
    return;
  } finally {
    if (gen === cos.gen) renderDailyBadge();
  }
  if (render) renderCosmetics(false);
}

export function renderDailyBadge() {
  const d = isObj(cos.daily) ? cos.daily : null;
  $("#dailyBadge").hidden = !(state.active && d && d.claimedToday === false && state.settings.dailyReminder !== false);
}

export function renderCoins() {
  const me = meOf();
  $("#coinPill").hidden = !(state.active && me);
  if (me) $("#coinBalance").textContent = group(me.coins);
}

export function renderCosmetics(animate) {
  renderCoins();
  updateSkinPreview();
  const body = $("#cosmeticsBody");
  const out = [dailyCard()];
  if (state.active && cos.error && isObj(cos.daily)) out.push(h("div", { class: "empty friends-error" }, cos.error));

  if (cos.catalog === null) {
    if (cos.catalogError) {
      out.push(h("div", { class: "empty" },
        h("p", {}, "Cosmetics are not available right now. " + cos.catalogError),
        h("button", { class: "btn", type: "button", style: "margin-top: 12px", onclick: () => loadCosmetics(true) }, "Try again")));
    } else {
      out.push(h("div", { class: "cos-grid" }, [0, 1, 2, 3, 4, 5].map(() => h("div", { class: "skeleton tall" }))));
    }
    body.replaceChildren(...out);
    return;
  }

  const items = cos.catalog;
  const me = meOf();
  const equipped = equippedMap();
  const equippedIds = new Set(Object.values(equipped).filter(isObj).map((e) => e.id));
  const types = COSMETIC_TYPES.filter(([t]) => items.some((i) => i.type === t));
  const filters = [["all", "All", items.length]];
  for (const [t, label] of types) filters.push([t, label, items.filter((i) => i.type === t).length]);
  if (me) filters.push(["equipped", "Equipped", Object.keys(equipped).length]);
  if (!filters.some(([key]) => key === cos.filter)) cos.filter = "all";
  out.push(h("div", { class: "filter-chips cos-filters" }, filters.map(([key, label, count]) => h("button", {
    class: key === cos.filter ? "fchip on" : "fchip",
    type: "button",
    "data-filter": key,
    "aria-pressed": key === cos.filter ? "true" : "false",
    onclick: () => {
      cos.filter = key;
      renderCosmetics(true);
    },
  }, label + " ", h("span", { class: "fcount" }, String(count))))));

  let list = items;
  if (cos.filter === "equipped") list = items.filter((i) => equippedIds.has(i.id));
  else if (cos.filter !== "all") list = items.filter((i) => i.type === cos.filter);
  list = list.slice().sort((a, b) => typeOrder(a.type) - typeOrder(b.type) || str(a.name).localeCompare(str(b.name)));
  if (list.length) {
    out.push(h("div", { class: "cos-grid" }, list.map((item, i) => cosmeticCard(item, i, animate))));
  } else {
    out.push(h("div", { class: "empty" }, cos.filter === "equipped" ? "Nothing equipped yet." : "No cosmetics here."));
  }
  if (!state.active) {
    out.push(h("p", { class: "small muted cos-note" }, "Sign in to equip cosmetics. Changes show up in game within a few seconds."));
  }
  body.replaceChildren(...out);
}

export function cosmeticPreview(item) {
  const [, glow] = rarityOf(item.rarity);
  const box = h("div", { class: "cos-preview r-" + str(item.rarity), style: `--glow: ${glow}` });
  const icon = () => {
    const el = svg(hasOwn(TYPE_ICONS, item.type) ? TYPE_ICONS[item.type] : TYPE_ICONS.badge);
    el.classList.add("cos-icon");
    return el;
  };
  const id = str(item.id);
  const src = httpsUrl(item.previewUrl) || (BUNDLED_CAPES.includes(id) ? "capes/" + id + ".png" : null);
  if (src) {
    const img = h("img", { class: item.type === "cape" ? "cos-pic cape" : "cos-pic", loading: "lazy", alt: "", src });
    img.addEventListener("error", () => img.replaceWith(icon()), { once: true });
    box.append(img);
  } else box.append(icon());
  return box;
}

export function cosmeticCard(item, index, animate) {
  const id = str(item.id);
  const owned = ownedList().find((o) => o.id === item.id) || null;
  const equipped = equippedId(item.type) === item.id && item.id !== undefined;
  const forSale = item.defaultOwned !== true && item.price !== null && item.price !== undefined;
  const working = cos.working.has(id);
  const [label, , color] = rarityOf(item.rarity);
  const expires = owned ? dateOf(owned.expiresAt) : null;

  let note = null;
  if (item.defaultOwned === true) note = "Free for everyone";
  else if (owned && owned.expiresAt !== null && owned.expiresAt !== undefined) {
    note = "Yours until " + (expires ? SHORT_DAY.format(expires) : str(owned.expiresAt));
  } else if (owned) note = "Yours for ever";
  else if (forSale) note = `${num(item.durationDays)} days`;

  const actions = [];
  if (state.active && meOf()) {
    if (owned) {
      actions.push(h("button", {
        class: "btn small " + (equipped ? "ghost" : "primary"),
        type: "button",
        "data-act": "equip",
        disabled: working,
        onclick: () => equipCosmetic(item, !equipped),
      }, working ? spinnerLabel("…") : equipped ? "Take off" : "Equip"));
    }
    const timed = owned && owned.expiresAt !== null && owned.expiresAt !== undefined;
    if (forSale && (!owned || timed)) {
      actions.push(h("button", {
        class: "btn small price",
        type: "button",
        "data-act": "buy",
        disabled: working,
        onclick: () => buyCosmetic(item, !!owned),
      }, h("span", { class: "coin-sign" }, "◆"), h("span", { class: "price-num" }, group(item.price)), owned ? " · Extend" : ""));
    }
    if (!owned && !forSale) actions.push(h("span", { class: "small muted" }, "Not available"));
  }

  const card = h("article", { class: "cos-card spot" + (equipped ? " equipped" : ""), "data-id": id },
    cosmeticPreview(item),
    h("div", { class: "cos-body" },
      h("div", { class: "cos-name" }, h("strong", {}, str(item.name)), equipped ? h("span", { class: "chip ok" }, "Equipped") : null),
      h("div", { class: "cos-meta" },
        h("span", { class: "cos-rarity", style: `color: ${color}` }, label),
        note ? h("span", { class: "cos-when" }, note) : null),
      item.description ? h("p", { class: "cos-desc" }, str(item.description)) : null,
      actions.length ? h("div", { class: "cos-actions" }, actions) : null));
  if (animate) {
    card.classList.add("rise");
    card.style.setProperty("--i", String(Math.min(index, 12)));
  }
  return card;
}

export function untilText(when) {
  const d = dateOf(when);
  const ms = d ? d.getTime() - Date.now() : 0;
  if (ms <= 0) return "now";
  const hours = Math.floor(ms / 3600000);
  const minutes = Math.floor((ms % 3600000) / 60000);
  return hours > 0 ? `${hours} h ${minutes} min` : `${Math.max(1, minutes)} min`;
}

export function dailyCard() {
  if (!state.active) {
    return h("section", { class: "daily-card" },
      h("div", { class: "daily-top" },
        h("div", { class: "daily-texts" },
          h("h3", {}, "Daily reward"),
          h("p", { class: "small muted" }, "Sign in to collect free QuorCoins every day.")),
        h("button", { class: "btn primary", type: "button", onclick: () => openAccounts() }, "Sign in")));
  }
  const d = isObj(cos.daily) ? cos.daily : null;
  if (!d) {
    if (cos.error) {
      return h("section", { class: "daily-card" },
        h("div", { class: "empty friends-error" }, h("p", {}, cos.error),
          h("button", { class: "btn", type: "button", style: "margin-top: 12px", onclick: () => loadCosmetics(false) }, "Try again")));
    }
    return h("div", { class: "skeleton daily-skeleton", style: "height: 150px" });
  }
  const streak = num(d.streak);
  const claimed = d.claimedToday === true;
  let hint;
  if (claimed) hint = `Next reward in ${untilText(d.nextClaimAt)}. Best streak: ${num(d.bestStreak)}.`;
  else if (streak > 0) hint = "Claim today to keep your streak.";
  else hint = "Come back every day: the reward grows with your streak.";
  const claiming = cos.working.has("daily");
  const next = isObj(d.next) ? num(d.next.coins) : 0;
  const button = claimed
    ? h("button", { class: "btn done", type: "button", disabled: true }, "✓ Claimed today")
    : h("button", { class: "btn primary daily-claim", type: "button", disabled: claiming, onclick: claimDaily },
      claiming ? spinnerLabel("Claiming") : `Claim ${group(next)} QuorCoins`);
  const days = arr(d.upcoming).filter(isObj).slice(0, 7).map((u, i) => {
    const bonus = num(u.bonus) !== 0;
    const label = i === 0 ? (claimed ? "Tomorrow" : "Today") : `Day ${str(u.day)}`;
    return h("div", { class: "daily-day" + (bonus ? " bonus" : "") + (i === 0 && !claimed ? " today" : "") },
      bonus ? h("span", { class: "daily-bonus" }, "Bonus") : null,
      h("span", { class: "daily-label" }, label),
      h("strong", { class: "daily-coins" }, "+" + group(u.coins)));
  });
  return h("section", { class: "daily-card" },
    h("div", { class: "daily-top" },
      h("span", { class: "daily-flame", "aria-hidden": "true" }, "🔥"),
      h("div", { class: "daily-texts" },
        h("h3", {}, "Daily reward"),
        h("p", { class: "daily-streak" }, h("b", {}, String(streak)), streak === 1 ? " day in a row" : " days in a row"),
        h("p", { class: "small muted" }, hint)),
      button),
    h("div", { class: "daily-days" }, days));
}

export async function claimDaily() {
  if (cos.working.has("daily")) return;
  const gen = cos.gen;
  cos.working.add("daily");
  renderCosmetics(false);
  try {
    const result = await invoke("daily_claim");
    const r = isObj(result) ? result : {};
    if (gen === cos.gen) {
      cos.daily = r.status;
      const me = meOf();
      if (me) me.coins = r.coins;
    }
    const reward = isObj(r.reward) ? r.reward : {};
    const bonus = num(reward.bonus);
    toast(`+${group(reward.coins)} QuorCoins${bonus ? ` (incl. ${group(bonus)} bonus)` : ""}! Day ${str(reward.day)} of your streak.`, "success");
  } catch (e) {
    toast(errText(e), "error");
    // The real state, so that the redraw below shows it.
    if (gen === cos.gen) await loadDaily(false);
  }
  if (gen === cos.gen) cos.working.delete("daily");
  renderDailyBadge();
  renderCosmetics(false);
  const pill = $("#coinPill");
  if (animationsOn()) {
    pill.classList.remove("bump");
    void pill.offsetWidth;
    pill.classList.add("bump");
  }
}

export async function equipCosmetic(item, on) {
  const id = str(item.id);
  const gen = cos.gen;
  cos.working.add(id);
  renderCosmetics(false);
  try {
    const answer = await invoke("cosmetic_equip", { slot: str(item.type), cosmeticId: on ? id : null });
    const me = meOf();
    if (gen === cos.gen && me) {
      if (!isObj(me.cosmetics)) me.cosmetics = {};
      me.cosmetics.equipped = isObj(answer) && isObj(answer.equipped) ? answer.equipped : {};
    }
    toast(on ? `${str(item.name)} equipped. Players around you see it within a few seconds.` : `${str(item.name)} taken off.`, "success");
  } catch (e) {
    toast(errText(e), "error");
  }
  cos.working.delete(id);
  renderCosmetics(false);
}

export async function reloadMe() {
  const gen = cos.gen;
  try {
    const me = await invoke("me");
    if (gen !== cos.gen) return;
    cos.me = me;
  } catch (e) {
    // the last known record stays
  }
  renderCosmetics(false);
}

export function buyCosmetic(item, extend) {
  const id = str(item.id);
  const name = str(item.name);
  const price = num(item.price);
  const coins = meOf() ? num(meOf().coins) : 0;
  const short = coins < price;
  const buy = h("button", { class: "btn primary", type: "button", disabled: short }, `Buy for ${group(price)} QuorCoins`);
  buy.addEventListener("click", async () => {
    buy.disabled = true;
    cos.working.add(id);
    renderCosmetics(false);
    try {
      const answer = await invoke("cosmetic_buy", { cosmeticId: id });
      closeModal();
      const until = dateOf(isObj(answer) ? answer.expiresAt : null);
      toast(`${name} is yours until ${until ? LONG_DAY.format(until) : "further notice"}.`, "success");
      reloadMe();
    } catch (e) {
      toast(errText(e), "error");
    }
    cos.working.delete(id);
    renderCosmetics(false);
  });
  openModal(
    h("h2", {}, (extend ? "Extend " : "Buy ") + name + "?"),
    h("p", { class: "muted" }, `${group(price)} QuorCoins for ${num(item.durationDays)} days${extend ? ", added to the time you have left" : ""}. You have ${group(coins)} QuorCoins.`),
    short ? h("p", { class: "muted buy-short" }, `You need ${group(price - coins)} more. Claim your daily reward to earn QuorCoins.`) : null,
    h("div", { class: "form-actions" },
      h("button", { class: "btn ghost", type: "button", onclick: () => closeModal() }, "Cancel"),
      buy),
  );
}

$("#cosmeticsReload").addEventListener("click", () => loadCosmetics(false));
