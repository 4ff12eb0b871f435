import { $, animationsOn } from "./dom.js";

// ---------------------------------------------------------------------------------------------
// Dialog
// ---------------------------------------------------------------------------------------------

export let modalOnClose = null;
export let modalTimer = null;

export function openModal(...children) {
  let options = {};
  if (children.length && !(children[children.length - 1] instanceof Node)) {
    options = children.pop() || {};
  }
  const back = $("#modalBack");
  const box = $("#modal");
  if (modalOnClose) {
    const hook = modalOnClose;
    modalOnClose = null;
    hook();
  }
  modalOnClose = options.onClose || null;
  clearTimeout(modalTimer);
  modalTimer = null;
  back.classList.remove("closing");
  box.className = options.class ? "modal " + options.class : "modal";
  box.replaceChildren(...children.flat().filter((c) => c !== null && c !== undefined && c !== false));
  back.hidden = false;
}

export function closeModal(silent = false) {
  const hook = modalOnClose;
  modalOnClose = null;
  if (!silent && hook) hook();
  const back = $("#modalBack");
  const box = $("#modal");
  if (back.hidden || back.classList.contains("closing")) return;
  if (!animationsOn()) {
    back.hidden = true;
    box.replaceChildren();
    return;
  }
  back.classList.add("closing");
  modalTimer = setTimeout(() => {
    modalTimer = null;
    back.hidden = true;
    back.classList.remove("closing");
    box.replaceChildren();
  }, 200);
}

$("#modalBack").addEventListener("mousedown", (e) => {
  if (e.target === e.currentTarget) closeModal();
});
