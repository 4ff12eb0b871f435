import { $, animationsOn, h, hasOwn } from "./dom.js";
import { state } from "./state.js";

// The look: the accent colour, animations on or off, the holiday theme and the decorative motion.

export const ACCENTS = {
  violet: ["#8b5cf6", "#a78bfa", "#c4b5fd", "#6d28d9"],
  blue: ["#3b82f6", "#60a5fa", "#93c5fd", "#1d4ed8"],
  cyan: ["#06b6d4", "#22d3ee", "#67e8f9", "#0e7490"],
  green: ["#10b981", "#34d399", "#6ee7b7", "#047857"],
  amber: ["#f59e0b", "#fbbf24", "#fcd34d", "#b45309"],
  rose: ["#f43f5e", "#fb7185", "#fda4af", "#be123c"],
};

export const XMAS_ACCENT = ["#dc2626", "#ef4444", "#fca5a5", "#991b1b"];

// ---------------------------------------------------------------------------------------------
// Look: accent and animations
// ---------------------------------------------------------------------------------------------

export function applyAccent(name) {
  const root = document.documentElement;
  const colours = root.classList.contains("xmas") ? XMAS_ACCENT : hasOwn(ACCENTS, name) ? ACCENTS[name] : ACCENTS.violet;
  ["--accent", "--accent-2", "--accent-3", "--accent-deep"].forEach((v, i) => root.style.setProperty(v, colours[i]));
}

export function applyAnimations(on) {
  document.documentElement.classList.toggle("no-anim", !on);
}

// ---------------------------------------------------------------------------------------------
// Holiday theme
// ---------------------------------------------------------------------------------------------

export function xmasActive(mode, now) {
  if (mode === undefined) mode = (state.settings && state.settings.holidayTheme) || "auto";
  if (now === undefined) now = new Date();
  if (mode === "on") return true;
  if (mode === "off") return false;
  const month = now.getMonth();
  return month === 11 || (month === 0 && now.getDate() <= 6);
}

export function xmasGreeting(now = new Date()) {
  const month = now.getMonth();
  return (month === 11 && now.getDate() >= 27) || month === 0 ? "✨ Happy New Year" : "❄ Merry Christmas";
}

export function snowflakeCount(width, height) {
  return Math.round(Math.min(110, (width * height) / 14000));
}

export function applyTheme() {
  const on = xmasActive();
  document.documentElement.classList.toggle("xmas", on);
  applyAccent(state.settings && state.settings.accent);
  if (on) {
    $("#xmasGreet").textContent = xmasGreeting();
    if (!$("#xmasLights").childElementCount) buildXmasLights();
  }
  if (on && animationsOn()) snow.start();
  else snow.stop();
}

export const SVG_NS = "http://www.w3.org/2000/svg";

export function buildXmasLights() {
  const n = 18;
  let d = "M0 2";
  for (let i = 0; i < n; i++) d += ` Q${10 * i + 5} 18 ${10 * i + 10} 2`;
  const wire = document.createElementNS(SVG_NS, "svg");
  wire.setAttribute("class", "xmas-wire");
  wire.setAttribute("viewBox", "0 0 180 20");
  wire.setAttribute("preserveAspectRatio", "none");
  const path = document.createElementNS(SVG_NS, "path");
  path.setAttribute("d", d);
  path.setAttribute("stroke", "#3f5a3f");
  path.setAttribute("stroke-width", "1.5");
  path.setAttribute("fill", "none");
  path.setAttribute("vector-effect", "non-scaling-stroke");
  wire.append(path);
  const bulbs = [];
  for (let i = 0; i < n; i++) {
    const bulb = h("span", { class: "bulb c" + (i % 4) });
    bulb.style.left = ((i + 0.5) / n) * 100 + "%";
    bulb.style.setProperty("--d", ((7 * i) % 13) / 5 + "s");
    bulbs.push(bulb);
  }
  $("#xmasLights").replaceChildren(wire, ...bulbs);
}

// Decorative motion: the background glows, the hero's blobs, grid and particles, the logo's
// glow, the fairy lights, the play button and the snow. Where the shell paints the page on the
// CPU (no GPU, as in a virtual machine), every moving frame repaints the damaged part of the
// window in software, and each animation left to itself asks for frames of its own at the
// display's rate: there one clock moves all of them together at STEP_MS, so that the window is
// repainted once per step, and the same motion costs a fraction. Elsewhere the animations run
// as the style sheet says and the snow follows the display's frames.
export const ambient = (() => {
  const stepped = window.softwarePaint === true;
  const STEP_MS = 1000 / 10;
  // Progress feedback keeps its own pace: it shows work, not decoration.
  const OWN_PACE = new Set(["spin", "indet", "bar-shine"]);
  const driven = new Map(); // animation -> { time: its current time when taken, at: clock then }
  const painters = new Set();
  let timer = 0;
  let frame = 0;

  function take(animation) {
    if (!stepped || driven.has(animation) || !(animation instanceof CSSAnimation)) return;
    if (OWN_PACE.has(animation.animationName)) return;
    if (animation.effect.getComputedTiming().iterations !== Infinity) return;
    animation.pause();
    driven.set(animation, { time: animation.currentTime || 0, at: performance.now() });
    schedule();
  }

  function step(now) {
    frame = 0;
    for (const [animation, from] of driven) {
      const target = animation.effect && animation.effect.target;
      if (animation.playState === "idle" || !target || !target.isConnected) driven.delete(animation);
      else animation.currentTime = from.time + (now - from.at);
    }
    for (const paint of painters) paint(now);
    schedule();
  }

  function schedule() {
    if (timer || frame || (!driven.size && !painters.size)) return;
    if (!stepped) {
      frame = requestAnimationFrame(step);
      return;
    }
    timer = setTimeout(() => {
      timer = 0;
      frame = requestAnimationFrame(step);
    }, STEP_MS);
  }

  if (stepped) {
    // The style sheet's hook for what is drawn differently there (the logo's frames).
    document.documentElement.classList.add("cpu-paint");
    // A CSS animation starts whenever its element gets the style (a screen shown, a light built).
    document.addEventListener("animationstart", (e) => {
      for (const a of e.target.getAnimations({ subtree: true })) {
        if (a.animationName === e.animationName && (a.effect.pseudoElement || "") === (e.pseudoElement || "")) take(a);
      }
    }, true);
    document.addEventListener("DOMContentLoaded", () => document.getAnimations().forEach(take), { once: true });
  }

  return {
    // The longest time step a painter is given: longer gaps (a page in the background) are
    // not made up at once.
    maxStep: stepped ? (2 * STEP_MS) / 1000 : 0.05,
    paint(painter) {
      painters.add(painter);
      schedule();
    },
    unpaint(painter) {
      painters.delete(painter);
    },
    get stepped() {
      return stepped;
    },
  };
})();

export const snow = (() => {
  const canvas = document.getElementById("snow");
  let ctx = null;
  let flakes = [];
  let running = false;
  let last = 0;
  let width = 0;
  let height = 0;

  function resize() {
    const ratio = window.devicePixelRatio || 1;
    width = window.innerWidth;
    height = window.innerHeight;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    ctx = canvas.getContext("2d");
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  }

  function flake(reenter) {
    const r = 0.6 + 1.8 * Math.random();
    return {
      x: Math.random() * width,
      y: reenter ? -4 : Math.random() * height,
      r,
      vy: 16 + 14 * r + 10 * Math.random(),
      phase: 2 * Math.PI * Math.random(),
      sway: 0.4 + 0.8 * Math.random(),
      a: 0.3 + 0.45 * Math.random(),
    };
  }

  function frame(time) {
    const dt = Math.min(ambient.maxStep, Math.max(0, (time - last) / 1000));
    last = time;
    ctx.clearRect(0, 0, width, height);
    ctx.fillStyle = "#ffffff";
    for (let i = 0; i < flakes.length; i++) {
      let f = flakes[i];
      f.y += f.vy * dt;
      f.phase += f.sway * dt;
      f.x += 14 * Math.sin(f.phase) * dt;
      if (f.y > height + 4) f = flakes[i] = flake(true);
      ctx.globalAlpha = f.a;
      ctx.beginPath();
      ctx.arc(f.x, f.y, f.r, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.globalAlpha = 1;
  }

  return {
    start() {
      if (running) return;
      running = true;
      resize();
      flakes = Array.from({ length: snowflakeCount(width, height) }, () => flake(false));
      last = performance.now();
      ambient.paint(frame);
    },
    stop() {
      if (!running) return;
      running = false;
      ambient.unpaint(frame);
      if (ctx) ctx.clearRect(0, 0, width, height);
    },
    resize() {
      if (running) resize();
    },
    get running() {
      return running;
    },
    get count() {
      return flakes.length;
    },
  };
})();
