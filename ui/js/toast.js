import { $, animationsOn, h } from "./dom.js";

// Toasts: short notes at the top right that go by themselves. The stack sits below the open
// screen's head, whose buttons are at the top right too and must stay within reach while a
// toast shows; once the head has scrolled away, it moves up under the title bar.

const GAP = 14;

export function placeToasts() {
  const stack = $("#toasts");
  const head = document.querySelector(".page.active .page-head");
  const below = head ? head.getBoundingClientRect().bottom : 0;
  stack.style.top = Math.max($(".titlebar").getBoundingClientRect().bottom, below) + GAP + "px";
}

$(".main").addEventListener("scroll", () => {
  if ($("#toasts").childElementCount) placeToasts();
}, { passive: true });

export function toast(text, kind = "") {
  const life = kind === "error" ? 8000 : 4000;
  const el = h("div", { class: kind ? "toast " + kind : "toast", style: "--life: " + life + "ms" }, text);
  placeToasts();
  $("#toasts").append(el);
  setTimeout(() => {
    if (!animationsOn()) {
      el.remove();
      return;
    }
    el.classList.add("leaving");
    el.addEventListener("animationend", (e) => {
      if (e.animationName === "toast-out") el.remove();
    });
    // Should the leaving animation never report its end, the toast still goes.
    setTimeout(() => el.remove(), 600);
  }, life);
  return el;
}
