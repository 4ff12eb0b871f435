import { $, animationsOn, errText, h } from "./dom.js";
import { toast } from "./toast.js";
import { state } from "./state.js";
import { avatarFor } from "./widgets.js";
import { closeModal, openModal } from "./dialog.js";
import { hideMenus } from "./profiles.js";
import { invoke, listen } from "./bridge.js";
import { resetCosmetics } from "./cosmetics.js";
import { updateSkinPreview } from "./skin.js";
import { resetFriends } from "./friends.js";

// Accounts: the chip at the foot of the sidebar with its quick menu, the accounts dialog and
// the sign-in dialog. The sign-in itself runs in a native view that shows Microsoft's own
// pages; the page only reserves its box, keeps the native view on that box while the window
// changes size, shows how far the sign-in has come and cancels it when the dialog closes.

export const LOGIN_CANCELLED = "Login cancelled.";
export const LOGIN_ENTRANCE_MS = 470;

export let loginOpen = false;

export function activeAccount() {
  return state.accounts.find((a) => a.uuid === state.active) || null;
}

export function accountName(uuid) {
  const account = state.accounts.find((a) => a.uuid === uuid);
  return account ? account.name : "player";
}

export function renderAccount() {
  const account = activeAccount();
  const avatar = avatarFor(account);
  avatar.id = "accountAvatar";
  $("#accountAvatar").replaceWith(avatar);
  $("#accountName").textContent = account ? account.name : "Not signed in";
  const others = state.accounts.length - (account ? 1 : 0);
  $("#accountSub").textContent = !account
    ? "Click to sign in"
    : others > 0 ? `Switch account (${others} more)` : "Microsoft account";
  updateSkinPreview();
}

export function setAccounts(view) {
  const active = (view && view.activeAccount) || null;
  const changed = active !== state.active;
  state.accounts = (view && view.accounts) || [];
  state.active = active;
  // The shop and friends drop what they hold for the previous account, answers still on the
  // way included.
  if (changed) {
    resetFriends();
    resetCosmetics();
  }
  renderAccount();
}

export async function switchAccount(uuid) {
  closeAccountMenu();
  if (uuid === state.active) return;
  try {
    setAccounts(await invoke("account_select", { uuid }));
    toast(`Playing as ${accountName(uuid)}`, "success");
  } catch (e) {
    toast(errText(e), "error");
  }
}

// ---------------------------------------------------------------------------------------------
// Quick menu
// ---------------------------------------------------------------------------------------------

export function accountMenuAction(box, text, onChoose) {
  return h("button", { class: "acc-menu-item acc-menu-action", type: "button", role: "menuitem", onclick: onChoose },
    h("span", { class: "acc-menu-box", "aria-hidden": "true" }, box),
    h("span", { class: "acc-menu-texts" }, h("span", { class: "acc-menu-name" }, text)));
}

export function toggleAccountMenu(event) {
  if (event) event.stopPropagation();
  if ($("#accountMenu")) {
    closeAccountMenu();
    return;
  }
  hideMenus();
  if (!state.accounts.length) {
    startLogin();
    return;
  }
  const items = state.accounts.map((account) => {
    const active = account.uuid === state.active;
    return h("button", {
      class: active ? "acc-menu-item active" : "acc-menu-item",
      type: "button",
      role: "menuitem",
      onclick: () => switchAccount(account.uuid),
    },
    avatarFor(account, "avatar sm"),
    h("span", { class: "acc-menu-texts" },
      h("span", { class: "acc-menu-name" }, account.name),
      h("span", { class: "acc-menu-sub" }, active ? "Active" : "Microsoft account")),
    active ? h("span", { class: "acc-menu-check", "aria-label": "Active" }, "✓") : null);
  });
  const menu = h("div", { class: "acc-menu", id: "accountMenu", role: "menu", onclick: (e) => e.stopPropagation() },
    h("div", { class: "acc-menu-head" }, "Choose account"),
    items,
    h("div", { class: "acc-menu-sep", role: "separator" }),
    accountMenuAction("+", "Add Microsoft account", () => {
      closeAccountMenu();
      startLogin();
    }),
    accountMenuAction("⚙", "Manage accounts", () => {
      closeAccountMenu();
      openAccounts();
    }));
  const foot = $(".sidebar-foot");
  const chip = $("#accountChip");
  foot.append(menu);
  // Across the foot's full width, its bottom edge 8 px above the chip. The chip's lift under the
  // pointer (a transform, possibly halfway through its transition) is not part of its place.
  const lift = new DOMMatrix(getComputedStyle(chip).transform).m42;
  menu.style.bottom = foot.getBoundingClientRect().bottom - (chip.getBoundingClientRect().top - lift) + 8 + "px";
  chip.classList.add("open");
}

// ---------------------------------------------------------------------------------------------
// Accounts dialog
// ---------------------------------------------------------------------------------------------

export function openAccounts() {
  closeAccountMenu();
  const list = h("div", { class: "acc-list" });
  const apply = async (cmd, uuid) => {
    try {
      setAccounts(await invoke(cmd, { uuid }));
      draw();
    } catch (e) {
      toast(errText(e), "error");
    }
  };
  const row = (account) => {
    const active = account.uuid === state.active;
    return h("div", { class: active ? "acc active" : "acc" },
      avatarFor(account),
      h("div", { class: "acc-texts" },
        h("span", { class: "acc-name" }, account.name),
        h("span", { class: "acc-sub" }, active ? "Active" : "Microsoft account")),
      h("div", { class: "acc-actions" },
        active ? null : h("button", {
          class: "btn small", type: "button", onclick: () => apply("account_select", account.uuid),
        }, "Use"),
        h("button", {
          class: "btn small ghost", type: "button", onclick: () => apply("account_remove", account.uuid),
        }, "Sign out")));
  };
  const draw = () => {
    list.replaceChildren(...(state.accounts.length
      ? state.accounts.map(row)
      : [h("div", { class: "empty" }, "No account yet.")]));
  };
  draw();
  openModal(
    h("h2", {}, "Accounts"),
    h("p", { class: "muted" }, "Sign in with the Microsoft account that owns Minecraft: Java Edition."),
    list,
    h("div", { class: "form-actions" },
      h("button", { class: "btn ghost", type: "button", onclick: () => closeModal() }, "Close"),
      h("button", { class: "btn primary", type: "button", onclick: () => startLogin() }, "+ Add Microsoft account")));
}

// ---------------------------------------------------------------------------------------------
// Sign-in dialog
// ---------------------------------------------------------------------------------------------

export function microsoftLogo() {
  return h("span", { class: "ms-logo", "aria-hidden": "true" },
    h("i", { style: "background: #f25022" }),
    h("i", { style: "background: #7fba00" }),
    h("i", { style: "background: #00a4ef" }),
    h("i", { style: "background: #ffb900" }));
}

export function boxBounds(box) {
  const r = box.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
}

export async function startLogin() {
  closeAccountMenu();
  if (loginOpen) return;
  loginOpen = true;

  const statusText = h("span", {}, "Loading Microsoft sign-in…");
  const box = h("div", { class: "ms-frame" }, h("div", { class: "ms-status" }, h("span", { class: "spinner" }), statusText));
  let existing = false;
  let unlisten = null;
  let observer = null;
  let closed = false; // the dialog was closed by the player (or replaced)
  let pending = false; // login_popup has been sent and has not answered yet
  // The native view follows the box; failures only leave it at its last place.
  const follow = () => {
    if (!closed && box.isConnected) invoke("login_popup_bounds", { bounds: boxBounds(box) }).catch(() => {});
  };
  // A cancel that reaches the native side before its sign-in has begun finds nothing to end:
  // it is sent again until the sign-in has answered.
  const cancel = () => {
    invoke("login_cancel").catch(() => {});
    if (pending) setTimeout(cancel, 250);
  };
  // Closes the dialog without its hook, but only while it is still this sign-in's dialog.
  const closeOwn = () => {
    if (box.isConnected) closeModal(true);
  };

  try {
    unlisten = await listen("login-stage", (e) => {
      if (e.payload === "minecraft") statusText.textContent = "Signing in to Minecraft…";
      else if (e.payload === "existing") existing = true;
    });
    openModal(
      h("div", { class: "ms-head" },
        microsoftLogo(),
        h("div", { class: "ms-head-texts" },
          h("h2", {}, "Sign in with Microsoft"),
          h("p", { class: "small muted" },
            "Use the account that owns Minecraft: Java Edition. Your password only goes to Microsoft.")),
        h("button", { class: "btn small ghost", type: "button", onclick: () => closeModal() }, "Cancel")),
      box,
      {
        class: "modal-login",
        onClose: () => {
          closed = true;
          cancel();
        },
      });
    // The dialog's entrance moves the box; the native view goes where the box ends up.
    if (animationsOn()) await new Promise((resolve) => setTimeout(resolve, LOGIN_ENTRANCE_MS));
    // Closed meanwhile (its closing animation may still hold the box): cancelled, nothing to show.
    if (closed || !box.isConnected) return;

    observer = new ResizeObserver(follow);
    observer.observe(box);
    window.addEventListener("resize", follow);

    pending = true;
    const view = await invoke("login_popup", { bounds: boxBounds(box) }).finally(() => {
      pending = false;
    });
    setAccounts(view);
    closeOwn();
    const name = accountName(state.active);
    toast(existing ? `${name} was already added. Switched to it.` : `Signed in as ${name}`, "success");
  } catch (e) {
    const text = errText(e);
    if (text !== LOGIN_CANCELLED) toast(text, "error");
    closeOwn();
  } finally {
    if (observer) observer.disconnect();
    window.removeEventListener("resize", follow);
    if (unlisten) unlisten();
    loginOpen = false;
  }
}

$("#accountChip").addEventListener("click", toggleAccountMenu);

export function closeAccountMenu() {
  const menu = $("#accountMenu");
  if (menu) menu.remove();
  $("#accountChip").classList.remove("open");
}
