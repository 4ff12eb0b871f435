"use strict";

// The account-bound screens of the maker's online services: the cosmetics shop with the daily
// reward, the skin preview on the home screen, and friends. Loaded after app.js, whose helpers
// (invoke, h, $, svg, toast, errText, stagger, ago, openModal, closeModal, state ...) it uses.
//
// Every load that belongs to an account remembers the account generation it was started for;
// an answer that arrives after the player switched accounts is dropped, so it is never shown,
// never compared for the friend toasts and never blocks the new account's first load.
// Everything from the backend reaches the page as text; pictures only from https addresses or
// the page's own files.

// ---------------------------------------------------------------------------------------------
// Small readers for backend answers of any shape
// ---------------------------------------------------------------------------------------------

const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const arr = (v) => (Array.isArray(v) ? v : []);
const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v) => (v === null || v === undefined ? "" : typeof v === "object" ? "" : String(v));
const httpsUrl = (v) => (typeof v === "string" && v.startsWith("https://") ? v : null);
const group = (n) => num(n).toLocaleString();

function dateOf(text) {
  if (typeof text !== "string" && typeof text !== "number") return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

const SHORT_DAY = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });
const LONG_DAY = new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric" });
const MONTH_YEAR = new Intl.DateTimeFormat("en-US", { month: "short", year: "numeric" });

// ---------------------------------------------------------------------------------------------
// Cosmetics: tables
// ---------------------------------------------------------------------------------------------

const COSMETIC_TYPES = [
  ["cape", "Capes"],
  ["hat", "Hats"],
  ["wings", "Wings"],
  ["aura", "Auras"],
  ["halo", "Halos"],
  ["glasses", "Glasses"],
  ["companion", "Companions"],
  ["badge", "Badges"],
];

const RARITY_LABELS = {
  common: ["Common", "#94a3b8", "#94a3b8"],
  rare: ["Rare", "#3b82f6", "#60a5fa"],
  epic: ["Epic", "#a855f7", "#c084fc"],
  legendary: ["Legendary", "#f59e0b", "#fbbf24"],
  exclusive: ["Exclusive", "#f43f5e", "#fb7185"],
};

const BUNDLED_CAPES = [
  "cape_austria", "cape_quorvane", "cape_galaxy", "cape_germany",
  "cape_inferno", "cape_ocean", "cape_royal", "cape_sakura",
];

const TYPE_ICONS = {
  cape: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M7 3.5h10l2 17-7-3-7 3z"/><path d="M9 3.5c.6 1.8 1.6 2.6 3 2.6s2.4-.8 3-2.6"/></svg>',
  hat: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M3 17.5h18"/><path d="M5.5 17.5l2-9 4.5 4 4.5-4 2 9"/><circle cx="12" cy="5" r="1.5"/></svg>',
  wings: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 5v14"/><path d="M12 8C9 4.5 4.5 4 2.5 5c.5 4.5 3.5 8.5 9.5 9"/><path d="M12 8c3-3.5 7.5-4 9.5-3-.5 4.5-3.5 8.5-9.5 9"/></svg>',
  aura: '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="3.5"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/></svg>',
  halo: '<svg viewBox="0 0 24 24" aria-hidden="true"><ellipse cx="12" cy="5.5" rx="7" ry="2.5"/><circle cx="12" cy="15" r="5"/></svg>',
  glasses: '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="7" cy="14" r="3.5"/><circle cx="17" cy="14" r="3.5"/><path d="M10.5 14c1-1 2-1 3 0"/><path d="M3.5 14L2 9M20.5 14L22 9"/></svg>',
  companion: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="5" y="8" width="14" height="11" rx="3.5"/><circle cx="9.5" cy="13" r=".9"/><circle cx="14.5" cy="13" r=".9"/><path d="M9 8L7.5 4M15 8l1.5-4"/></svg>',
  badge: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3l7.5 3v5.5c0 4.6-3.2 8.2-7.5 9.5-4.3-1.3-7.5-4.9-7.5-9.5V6z"/><path d="M8.5 12l2.5 2.5 4.5-5"/></svg>',
};

const typeOrder = (type) => {
  const i = COSMETIC_TYPES.findIndex(([t]) => t === type);
  return i < 0 ? COSMETIC_TYPES.length : i;
};
const rarityOf = (rarity) =>
  hasOwn(RARITY_LABELS, rarity) ? RARITY_LABELS[rarity] : [str(rarity), RARITY_LABELS.common[1], RARITY_LABELS.common[2]];

// ---------------------------------------------------------------------------------------------
// Cosmetics: state
// ---------------------------------------------------------------------------------------------

const cos = {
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

const cosmeticsOpen = () => $("#page-cosmetics").classList.contains("active");
const meOf = () => (isObj(cos.me) ? cos.me : null);
const ownedList = () => arr(meOf() && isObj(meOf().cosmetics) ? meOf().cosmetics.owned : null).filter(isObj);
const equippedMap = () => {
  const me = meOf();
  const eq = me && isObj(me.cosmetics) ? me.cosmetics.equipped : null;
  return isObj(eq) ? eq : {};
};
const equippedId = (slot) => {
  const eq = equippedMap();
  return hasOwn(eq, slot) && isObj(eq[slot]) ? eq[slot].id : undefined;
};

function openCosmeticsPage() {
  loadCosmetics(cos.catalog === null);
}

function resetCosmetics() {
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

async function loadCosmetics(animate) {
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

async function loadDaily(render) {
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

function renderDailyBadge() {
  const d = isObj(cos.daily) ? cos.daily : null;
  $("#dailyBadge").hidden = !(state.active && d && d.claimedToday === false && state.settings.dailyReminder !== false);
}

function renderCoins() {
  const me = meOf();
  $("#coinPill").hidden = !(state.active && me);
  if (me) $("#coinBalance").textContent = group(me.coins);
}

function renderCosmetics(animate) {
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

function cosmeticPreview(item) {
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

function cosmeticCard(item, index, animate) {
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

function untilText(when) {
  const d = dateOf(when);
  const ms = d ? d.getTime() - Date.now() : 0;
  if (ms <= 0) return "now";
  const hours = Math.floor(ms / 3600000);
  const minutes = Math.floor((ms % 3600000) / 60000);
  return hours > 0 ? `${hours} h ${minutes} min` : `${Math.max(1, minutes)} min`;
}

function dailyCard() {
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

async function claimDaily() {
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

async function equipCosmetic(item, on) {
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

async function reloadMe() {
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

function buyCosmetic(item, extend) {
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

// ---------------------------------------------------------------------------------------------
// Skin preview
// ---------------------------------------------------------------------------------------------

const SKIN_PX = 5.5;

const skin = {
  key: "",
  token: 0,
  parts: null,
  yaw: -28,
  t: 0,
  last: 0,
  raf: 0,
  drag: null,
  meTried: null,
};

// [name, pivot, box size, base uv, y offset, overlay uv, inflate]
function skinPartTable(aw) {
  return [
    ["head", [0, -8, 0], [8, 8, 8], [0, 0], -4, [32, 0], 0.5],
    ["body", [0, -2, 0], [8, 12, 4], [16, 16], 0, [16, 32], 0.25],
    ["armR", [-(4 + aw / 2), -6, 0], [aw, 12, 4], [40, 16], 4, [40, 32], 0.25],
    ["armL", [4 + aw / 2, -6, 0], [aw, 12, 4], [32, 48], 4, [48, 48], 0.25],
    ["legR", [-2, 4, 0], [4, 12, 4], [0, 16], 6, [0, 32], 0.25],
    ["legL", [2, 4, 0], [4, 12, 4], [16, 48], 6, [0, 48], 0.25],
  ];
}

// The address of a player's skin picture at the player-head service.
function skinAddress(uuid) {
  return HEAD_SERVICE + "/skin/" + encodeURIComponent(String(uuid).replace(/-/g, ""));
}

const skinAnimOn = () => state.settings.skinAnimation !== false;

function skinVisible() {
  const stage = $("#skinStage");
  return !!skin.parts && !document.hidden && $("#page-home").classList.contains("active") && !stage.hidden;
}

function equippedCapeSrc() {
  const id = equippedId("cape");
  if (typeof id !== "string" || !id) return null;
  const item = arr(cos.catalog).find((i) => i.id === id);
  const url = item ? httpsUrl(item.previewUrl) : null;
  if (url) return url;
  return BUNDLED_CAPES.includes(id) ? "capes/" + id + ".png" : null;
}

function hideSkin() {
  $("#skinStage").hidden = true;
  $("#skinModel").replaceChildren();
  skin.key = "";
  skin.parts = null;
}

async function updateSkinPreview() {
  $("#skinAnim").checked = skinAnimOn();
  const uuid = state.active;
  if (!uuid) {
    skin.token += 1;
    hideSkin();
    return;
  }
  if (!meOf() && skin.meTried !== uuid) {
    skin.meTried = uuid;
    const gen = cos.gen;
    invoke("me").then((me) => {
      if (gen !== cos.gen || state.active !== uuid || cos.me) return;
      cos.me = me;
      renderCoins();
      updateSkinPreview();
    }, () => {});
  }
  const cape = equippedCapeSrc();
  const key = uuid + "|" + (cape || "");
  if (key === skin.key) {
    kickSkin();
    return;
  }
  skin.key = key;
  const token = ++skin.token;
  const img = await loadSkinImage(skinAddress(uuid));
  if (token !== skin.token) return;
  if (!img) {
    hideSkin();
    return;
  }
  const texH = img.naturalHeight === 32 ? 32 : 64;
  buildSkinModel(img.src, texH, skinIsSlim(img), skinHatUsable(img), cape);
  $("#skinStage").hidden = false;
  poseSkin();
  kickSkin();
}

function loadImage(src, crossOrigin) {
  return new Promise((resolve) => {
    const img = new Image();
    if (crossOrigin) img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

async function loadSkinImage(src) {
  return (await loadImage(src, true)) || (await loadImage(src, false));
}

function skinPixels(img, x, y, w, hgt, canvasW, canvasH) {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = canvasW;
    canvas.height = canvasH;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(img, -x, -y);
    return ctx.getImageData(0, 0, w, hgt).data;
  } catch (e) {
    return null; // a plain (not cross-origin) picture cannot be read
  }
}

function skinIsSlim(img) {
  if (img.naturalHeight !== 64) return false;
  const px = skinPixels(img, 54, 20, 1, 1, 64, 64);
  return !!px && px[3] === 0;
}

function skinHatUsable(img) {
  if (img.naturalHeight !== 32) return true;
  const px = skinPixels(img, 32, 0, 32, 16, 32, 16);
  if (!px) return false;
  for (let i = 3; i < px.length; i += 4) if (px[i] < 128) return true;
  return false;
}

function skinFace(w, hgt, transform, paint) {
  const face = h("div", {
    class: "skin-face",
    style: `width: ${w * SKIN_PX}px; height: ${hgt * SKIN_PX}px; margin: ${-hgt * SKIN_PX / 2}px 0 0 ${-w * SKIN_PX / 2}px; transform: ${transform}`,
  });
  const tex = h("div", { class: "skin-tex" });
  paint(tex);
  face.append(tex);
  return face;
}

function skinUv(tex, src, texH, x, y, mirror, shade) {
  tex.style.backgroundImage = `url("${src}")`;
  tex.style.backgroundSize = `${64 * SKIN_PX}px ${texH * SKIN_PX}px`;
  tex.style.backgroundPosition = `${-x * SKIN_PX}px ${-y * SKIN_PX}px`;
  if (mirror) tex.style.transform = "scaleX(-1)";
  if (shade !== 1) tex.style.filter = `brightness(${shade})`;
}

function skinBox(src, texH, [w, hgt, d], [u, v], mirror) {
  const box = h("div", { class: "skin-box", "data-size": `${w}x${hgt}x${d}`, "data-uv": `${u},${v}` });
  const P = SKIN_PX;
  let right = [u, v + d];
  let left = [u + d + w, v + d];
  if (mirror) [right, left] = [left, right];
  const faces = [
    ["front", w, hgt, `translateZ(${d / 2 * P}px)`, [u + d, v + d], 1],
    ["back", w, hgt, `rotateY(180deg) translateZ(${d / 2 * P}px)`, [u + d + w + d, v + d], 1],
    ["right", d, hgt, `rotateY(-90deg) translateZ(${w / 2 * P}px)`, right, 0.82],
    ["left", d, hgt, `rotateY(90deg) translateZ(${w / 2 * P}px)`, left, 0.82],
    ["top", w, d, `rotateX(90deg) translateZ(${hgt / 2 * P}px)`, [u + d, v], 1],
    ["bottom", w, d, `rotateX(-90deg) translateZ(${hgt / 2 * P}px)`, [u + d + w, v], 0.6],
  ];
  for (const [name, fw, fh, transform, [x, y], shade] of faces) {
    const face = skinFace(fw, fh, transform, (tex) => skinUv(tex, src, texH, x, y, mirror, shade));
    face.dataset.face = name;
    box.append(face);
  }
  return box;
}

function capeBox(src) {
  const [w, hgt, d] = [10, 16, 1];
  const P = SKIN_PX;
  const box = h("div", { class: "skin-box cape", "data-size": `${w}x${hgt}x${d}` });
  const picture = (shade) => (tex) => {
    tex.style.backgroundImage = `url("${src}")`;
    tex.style.backgroundSize = "100% 100%";
    if (shade !== 1) tex.style.filter = `brightness(${shade})`;
  };
  const plain = (tex) => {
    tex.style.background = "#15151b";
  };
  const faces = [
    ["front", w, hgt, `translateZ(${d / 2 * P}px)`, picture(0.45)],
    ["back", w, hgt, `rotateY(180deg) translateZ(${d / 2 * P}px)`, picture(1)],
    ["right", d, hgt, `rotateY(-90deg) translateZ(${w / 2 * P}px)`, plain],
    ["left", d, hgt, `rotateY(90deg) translateZ(${w / 2 * P}px)`, plain],
    ["top", w, d, `rotateX(90deg) translateZ(${hgt / 2 * P}px)`, plain],
    ["bottom", w, d, `rotateX(-90deg) translateZ(${hgt / 2 * P}px)`, plain],
  ];
  for (const [name, fw, fh, transform, paint] of faces) {
    const face = skinFace(fw, fh, transform, paint);
    face.dataset.face = name;
    box.append(face);
  }
  return box;
}

function skinPivot(name, [x, y, z]) {
  const pivot = h("div", { class: "skin-pivot", "data-part": name, "data-pivot": `${x},${y},${z}` });
  pivot.dataset.base = `translate3d(${x * SKIN_PX}px, ${y * SKIN_PX}px, ${z * SKIN_PX}px)`;
  pivot.style.transform = pivot.dataset.base;
  return pivot;
}

function buildSkinModel(src, texH, slim, hat, capeSrc) {
  const model = $("#skinModel");
  const old = texH === 32;
  const parts = {};
  const nodes = [];
  for (const [name, pivotAt, size, uv, offset, overlayUv, inflate] of skinPartTable(slim ? 3 : 4)) {
    const pivot = skinPivot(name, pivotAt);
    const wrap = h("div", { class: "skin-wrap", style: `transform: translateY(${offset * SKIN_PX}px)` });
    // The old layout has no left limbs of their own: the right ones, mirrored.
    const mirror = old && (name === "armL" || name === "legL");
    const baseUv = mirror ? (name === "armL" ? [40, 16] : [0, 16]) : uv;
    wrap.append(skinBox(src, texH, size, baseUv, mirror));
    const overlay = name === "head" ? hat : !old;
    if (overlay) {
      const layer = skinBox(src, texH, size, overlayUv, false);
      const [w, hgt, d] = size;
      layer.classList.add("overlay");
      layer.dataset.inflate = String(inflate);
      layer.style.transform = `scale3d(${(w + 2 * inflate) / w}, ${(hgt + 2 * inflate) / hgt}, ${(d + 2 * inflate) / d})`;
      wrap.append(layer);
    }
    pivot.append(wrap);
    parts[name] = pivot;
    nodes.push(pivot);
  }
  parts.cape = null;
  if (capeSrc) {
    const pivot = skinPivot("cape", [0, -8, -2.6]);
    pivot.dataset.src = capeSrc;
    const wrap = h("div", { class: "skin-wrap", style: `transform: translate3d(0px, ${8 * SKIN_PX}px, ${-0.5 * SKIN_PX}px)` });
    wrap.append(capeBox(capeSrc));
    pivot.append(wrap);
    parts.cape = pivot;
    nodes.push(pivot);
  }
  model.replaceChildren(...nodes);
  skin.parts = parts;
}

function poseSkin() {
  if (!skin.parts) return;
  const on = skinAnimOn();
  const t = skin.t;
  const swing = on ? Math.sin(t * Math.PI * 1.8) * 30 : 0;
  const bob = on ? Math.abs(Math.cos(t * Math.PI * 1.8)) * (-0.6 * SKIN_PX) : 0;
  const p = skin.parts;
  const set = (el, rest) => {
    if (el) el.style.transform = el.dataset.base + " " + rest;
  };
  const headYaw = on ? Math.sin(0.7 * t) * 14 : 0;
  const headTilt = on ? Math.sin(0.9 * t) * 6 - 3 : 0;
  set(p.head, `translateY(${bob}px) rotateY(${headYaw}deg) rotateX(${headTilt}deg)`);
  set(p.body, `translateY(${bob}px)`);
  set(p.armR, `translateY(${bob}px) rotateX(${swing}deg) rotateZ(4deg)`);
  set(p.armL, `translateY(${bob}px) rotateX(${-swing}deg) rotateZ(-4deg)`);
  set(p.legR, `rotateX(${-swing}deg)`);
  set(p.legL, `rotateX(${swing}deg)`);
  const capeTurn = on ? -(14 + Math.abs(swing) * 0.35 + Math.sin(3.1 * t) * 3) : -6;
  set(p.cape, `translateY(${bob}px) rotateX(${capeTurn}deg)`);
  $("#skinModel").style.transform = `rotateX(-10deg) rotateY(${skin.yaw}deg)`;
}

function skinFrame(now) {
  skin.raf = 0;
  if (!skinVisible()) {
    skin.last = 0;
    return;
  }
  const dt = skin.last ? Math.min(64, now - skin.last) : 16;
  skin.last = now;
  const on = skinAnimOn();
  if (on) {
    skin.t += dt / 1000;
    if (!skin.drag) skin.yaw += dt * 0.02;
  }
  poseSkin();
  if (on) skin.raf = requestAnimationFrame(skinFrame);
  else skin.last = 0;
}

function kickSkin() {
  if (skin.raf || !skinVisible()) return;
  skin.raf = requestAnimationFrame(skinFrame);
}

{
  const view = $("#skinView");
  view.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    skin.drag = { x: e.clientX, yaw: skin.yaw };
    try {
      view.setPointerCapture(e.pointerId);
    } catch (err) {
      // the pointer may already be gone
    }
    view.classList.add("dragging");
  });
  view.addEventListener("pointermove", (e) => {
    if (!skin.drag) return;
    skin.yaw = skin.drag.yaw + (e.clientX - skin.drag.x) * 0.7;
    if (!skinAnimOn()) poseSkin();
  });
  const end = () => {
    skin.drag = null;
    view.classList.remove("dragging");
  };
  view.addEventListener("pointerup", end);
  view.addEventListener("pointercancel", end);
  $("#skinAnim").addEventListener("change", (e) => {
    state.settings.skinAnimation = e.target.checked;
    poseSkin();
    kickSkin();
    saveSettings();
  });
  document.addEventListener("visibilitychange", () => kickSkin());
}

// ---------------------------------------------------------------------------------------------
// Friends
// ---------------------------------------------------------------------------------------------

const ICON_CHECK = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg>';

const friends = {
  data: null,
  error: null,
  loading: false,
  known: null,
  knownRequests: null,
  working: new Set(),
  gen: 0,
};

const friendsOpen = () => $("#page-friends").classList.contains("active");
const WELL_FORMED_UUID = /^[0-9a-fA-F-]{32,36}$/;

function normalizeFriends(answer) {
  const a = isObj(answer) ? answer : {};
  const list = (v) => arr(v).filter((e) => isObj(e) && e.uuid !== undefined && e.uuid !== null && str(e.uuid) !== "");
  return {
    friends: list(a.friends),
    incoming: list(a.incoming),
    outgoing: list(a.outgoing),
    limits: isObj(a.limits) ? a.limits : {},
  };
}

function resetFriends() {
  friends.gen += 1;
  friends.data = null;
  friends.error = null;
  friends.known = null;
  friends.knownRequests = null;
  // A load of the previous account may still run: it must not hold up this account's load.
  friends.loading = false;
  friends.working.clear();
  $("#friendsReload").classList.remove("spinning");
  renderFriends(false);
  if (state.active) loadFriends(friendsOpen());
}

async function loadFriends(visible) {
  if (!state.active) {
    friends.data = null;
    renderFriends(false);
    return;
  }
  if (friends.loading) return;
  const gen = friends.gen;
  friends.loading = true;
  if (visible) $("#friendsReload").classList.add("spinning");
  try {
    const list = normalizeFriends(await invoke("friends_list"));
    if (gen !== friends.gen) return;
    noticeFriendChanges(list);
    friends.data = list;
    friends.error = null;
  } catch (e) {
    if (gen !== friends.gen) return;
    friends.error = errText(e);
    if (visible && friends.data) toast("Could not load friends: " + friends.error, "error");
  } finally {
    if (gen === friends.gen) {
      friends.loading = false;
      $("#friendsReload").classList.remove("spinning");
    }
  }
  renderFriends(visible);
}

function noticeFriendChanges(list) {
  if (friends.known !== null) {
    for (const f of list.friends) {
      const uuid = str(f.uuid);
      if (f.online === true && friends.known.has(uuid) && friends.known.get(uuid) === false) {
        toast(`${str(f.username)} is now online`, "success");
      }
    }
    for (const r of list.incoming) {
      if (!friends.knownRequests.has(str(r.uuid))) toast(`${str(r.username)} sent you a friend request`);
    }
  }
  friends.known = new Map(list.friends.map((f) => [str(f.uuid), f.online === true]));
  friends.knownRequests = new Set(list.incoming.map((r) => str(r.uuid)));
}

function renderFriendsBadge() {
  const badge = $("#friendsBadge");
  const d = state.active ? friends.data : null;
  const r = d ? d.incoming.length : 0;
  const o = d ? d.friends.filter((f) => f.online === true).length : 0;
  if (!r && !o) {
    badge.hidden = true;
    return;
  }
  badge.hidden = false;
  if (r > 0) {
    badge.className = "nav-badge req";
    badge.textContent = String(r);
    badge.title = r === 1 ? "1 friend request" : `${r} friend requests`;
  } else {
    badge.className = "nav-badge";
    badge.textContent = String(o);
    badge.title = o === 1 ? "1 friend online" : `${o} friends online`;
  }
}

function agoPast(sentAt) {
  if (sentAt === undefined || sentAt === null || sentAt === "") return "recently";
  const d = dateOf(sentAt);
  const when = d ? Math.min(d.getTime(), Date.now()) : Date.now();
  return ago(new Date(when).toISOString());
}

// A friend's head at the player-head service.
function friendHeadAddress(uuid) {
  return HEAD_SERVICE + "/avatar/" + uuid.replace(/-/g, "") + "/64";
}

function friendAvatar(entry, isFriend) {
  const uuid = str(entry.uuid);
  const box = h("span", { class: "friend-avatar" });
  const letter = h("span", { class: "friend-letter" }, firstLetter(entry.username));
  box.append(letter);
  if (WELL_FORMED_UUID.test(uuid)) {
    // In the row from the start, so that it loads lazily; the letter stays until it has.
    const img = h("img", { alt: "", loading: "lazy", draggable: "false", src: friendHeadAddress(uuid) });
    img.addEventListener("load", () => letter.remove(), { once: true });
    img.addEventListener("error", () => img.remove(), { once: true });
    box.append(img);
  }
  if (isFriend) box.append(h("span", { class: "friend-dot" }));
  return box;
}

function friendRow(entry, kind) {
  const uuid = str(entry.uuid);
  const name = str(entry.username);
  const working = friends.working.has(uuid);
  const isFriend = kind === "friend";
  const online = isFriend && entry.online === true;
  let line;
  if (kind === "incoming") line = "Wants to be your friend · " + agoPast(entry.sentAt);
  else if (kind === "outgoing") line = "Request sent " + agoPast(entry.sentAt);
  else if (online) line = h("span", { class: "friend-online" }, "Online in Quorvane");
  else {
    const since = dateOf(entry.since);
    line = since ? "Offline · friends since " + MONTH_YEAR.format(since) : "Offline";
  }
  const actions = [];
  if (kind === "incoming") {
    actions.push(h("button", { class: "btn small primary", type: "button", "data-act": "accept", disabled: working, onclick: () => friendAction("accept", entry) },
      svg(ICON_CHECK), "Accept"));
    actions.push(h("button", { class: "btn small ghost", type: "button", "data-act": "decline", disabled: working, onclick: () => friendAction("decline", entry) }, "Decline"));
  } else if (kind === "outgoing") {
    actions.push(h("button", { class: "btn small ghost", type: "button", "data-act": "cancel", disabled: working, onclick: () => friendAction("cancel", entry) }, "Cancel"));
  } else {
    const remove = h("button", {
      class: "icon-btn friend-remove",
      type: "button",
      "data-act": "remove",
      title: "Remove friend",
      "aria-label": "Remove " + name,
      disabled: working,
      onclick: () => confirmRemoveFriend(entry),
    });
    remove.append(svg(ICON_TRASH));
    actions.push(remove);
  }
  return h("div", { class: "mod-row friend-row" + (isFriend ? (online ? " online" : " offline") : ""), "data-uuid": uuid },
    friendAvatar(entry, isFriend),
    h("div", { class: "friend-texts" }, h("strong", { class: "friend-name" }, name), h("span", { class: "friend-line small" }, line)),
    h("div", { class: "friend-actions" }, actions));
}

function friendsSection(title, rows) {
  return h("section", { class: "friends-section" },
    h("h3", {}, title + " ", h("span", { class: "count" }, String(rows.length))),
    h("div", { class: "friends-rows" }, rows));
}

const byName = (a, b) => str(a.username).localeCompare(str(b.username), "en", { sensitivity: "base" });

function renderFriends(animate) {
  renderFriendsBadge();
  $("#addFriend").hidden = !state.active;
  const d = friends.data;
  const max = d ? num(d.limits.maxFriends) : 0;
  $("#friendsLimit").textContent = d && max ? `${d.friends.length} / ${max} friends` : "";
  const body = $("#friendsBody");
  if (!state.active) {
    body.replaceChildren(h("div", { class: "empty" },
      h("p", {}, "Sign in with your Microsoft account to see your friends."),
      h("button", { class: "btn primary", type: "button", style: "margin-top: 12px", onclick: () => openAccounts() }, "Sign in")));
    return;
  }
  if (!d) {
    if (friends.error) {
      body.replaceChildren(h("div", { class: "empty friends-error" }, h("p", {}, friends.error),
        h("button", { class: "btn", type: "button", style: "margin-top: 12px", onclick: () => loadFriends(true) }, "Try again")));
    } else {
      body.replaceChildren(h("div", { class: "friends-rows" }, [0, 1, 2].map(() => h("div", { class: "skeleton", style: "height: 68px" }))));
    }
    return;
  }
  const online = d.friends.filter((f) => f.online === true).sort(byName);
  const offline = d.friends.filter((f) => f.online !== true).sort(byName);
  const sections = [];
  const rows = [];
  const add = (title, list, kind) => {
    if (!list.length) return;
    const made = list.map((e) => friendRow(e, kind));
    rows.push(...made);
    sections.push(friendsSection(title, made));
  };
  add("Friend requests", d.incoming, "incoming");
  add("Online", online, "friend");
  add("Offline", offline, "friend");
  add("Sent requests", d.outgoing, "outgoing");
  if (!sections.length) {
    body.replaceChildren(h("div", { class: "empty" }, "No friends yet. Add someone by their Minecraft name above."));
    return;
  }
  if (animate) stagger(rows);
  body.replaceChildren(...sections);
}

async function friendAction(kind, entry) {
  const uuid = str(entry.uuid);
  const name = str(entry.username);
  const gen = friends.gen;
  friends.working.add(uuid);
  renderFriends(false);
  try {
    await invoke("friends_action", { kind, uuid });
    if (kind === "accept") toast(`You and ${name} are now friends`, "success");
    else if (kind === "decline") toast("Request declined");
    else if (kind === "cancel") toast("Request cancelled");
    else toast(`${name} was removed`);
  } catch (e) {
    toast(errText(e), "error");
  }
  if (gen !== friends.gen) return;
  friends.working.delete(uuid);
  loadFriends(false);
}

function confirmRemoveFriend(entry) {
  const name = str(entry.username);
  openModal(
    h("h2", {}, `Remove ${name}?`),
    h("p", { class: "muted" }, "You will no longer see each other online. You can send a new request at any time."),
    h("div", { class: "form-actions" },
      h("button", { class: "btn ghost", type: "button", onclick: () => closeModal() }, "Cancel"),
      h("button", {
        class: "btn danger",
        type: "button",
        onclick: () => {
          closeModal();
          friendAction("remove", entry);
        },
      }, "Remove")),
  );
}

$("#addFriend").addEventListener("submit", async (e) => {
  e.preventDefault();
  const field = $("#friendName");
  const button = $("#friendSend");
  const name = field.value.trim();
  if (!/^[A-Za-z0-9_]{3,16}$/.test(name)) {
    toast("Enter a valid Minecraft name (3–16 letters, numbers or _).", "error");
    return;
  }
  button.disabled = true;
  button.replaceChildren(...spinnerLabel("Sending…"));
  try {
    const answer = await invoke("friends_request", { username: name });
    const a = isObj(answer) ? answer : {};
    const shown = isObj(a.player) && a.player.username ? str(a.player.username) : name;
    toast(a.status === "accepted" ? `You and ${shown} are now friends` : `Friend request sent to ${shown}`, "success");
    field.value = "";
    await loadFriends(false);
  } catch (err) {
    toast(errText(err), "error");
  }
  button.disabled = false;
  button.replaceChildren("Send request");
});

$("#friendsReload").addEventListener("click", () => loadFriends(true));
