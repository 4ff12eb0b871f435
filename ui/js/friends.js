import { $, errText, h, ICON_TRASH, spinnerLabel, stagger, svg } from "./dom.js";
import { toast } from "./toast.js";
import { heads, state } from "./state.js";
import { ago, firstLetter } from "./widgets.js";
import { closeModal, openModal } from "./dialog.js";
import { openAccounts } from "./accounts.js";
import { invoke } from "./bridge.js";
import { arr, dateOf, isObj, MONTH_YEAR, num, str } from "./readers.js";

// ---------------------------------------------------------------------------------------------
// Friends
// ---------------------------------------------------------------------------------------------

export const ICON_CHECK = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg>';

export const friends = {
  data: null,
  error: null,
  loading: false,
  known: null,
  knownRequests: null,
  working: new Set(),
  gen: 0,
};

export const friendsOpen = () => $("#page-friends").classList.contains("active");
export const WELL_FORMED_UUID = /^[0-9a-fA-F-]{32,36}$/;

export function normalizeFriends(answer) {
  const a = isObj(answer) ? answer : {};
  const list = (v) => arr(v).filter((e) => isObj(e) && e.uuid !== undefined && e.uuid !== null && str(e.uuid) !== "");
  return {
    friends: list(a.friends),
    incoming: list(a.incoming),
    outgoing: list(a.outgoing),
    limits: isObj(a.limits) ? a.limits : {},
  };
}

export function resetFriends() {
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

export async function loadFriends(visible) {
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

export function noticeFriendChanges(list) {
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

export function renderFriendsBadge() {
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

export function agoPast(sentAt) {
  if (sentAt === undefined || sentAt === null || sentAt === "") return "recently";
  const d = dateOf(sentAt);
  const when = d ? Math.min(d.getTime(), Date.now()) : Date.now();
  return ago(new Date(when).toISOString());
}






export function friendAvatar(entry, isFriend) {
  const uuid = str(entry.uuid);
  const box = h("span", { class: "friend-avatar" });
  const letter = h("span", { class: "friend-letter" }, firstLetter(entry.username));
  box.append(letter);
  const address = WELL_FORMED_UUID.test(uuid) ? heads.avatar(uuid) : null;
  if (address) {
    // In the row from the start, so that it loads lazily; the letter stays until it has.
    const img = h("img", { alt: "", loading: "lazy", draggable: "false", src: address });
    img.addEventListener("load", () => letter.remove(), { once: true });
    img.addEventListener("error", () => img.remove(), { once: true });
    box.append(img);
  }
  if (isFriend) box.append(h("span", { class: "friend-dot" }));
  return box;
}

export function friendRow(entry, kind) {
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

export function friendsSection(title, rows) {
  return h("section", { class: "friends-section" },
    h("h3", {}, title + " ", h("span", { class: "count" }, String(rows.length))),
    h("div", { class: "friends-rows" }, rows));
}

export const byName = (a, b) => str(a.username).localeCompare(str(b.username), "en", { sensitivity: "base" });

export function renderFriends(animate) {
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

export async function friendAction(kind, entry) {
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

export function confirmRemoveFriend(entry) {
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
