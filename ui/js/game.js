import { $, errText, h } from "./dom.js";
import { toast } from "./toast.js";
import { profileById, state } from "./state.js";
import { renderAll } from "./nav.js";
import { renderHero } from "./home.js";
import { benchMark, invoke } from "./bridge.js";

// The game's side of the page: the log panel, the install and launch progress and the running
// state that the native side reports, and the busy profiles that an earlier page left behind.

export const MAX_LOG = 5000;

// ---------------------------------------------------------------------------------------------
// Game log
// ---------------------------------------------------------------------------------------------

export function lineClass(line) {
  if (line.startsWith("> ")) return "cmd";
  if (/\b(?:ERROR|FATAL|Exception)\b/.test(line)) return "err";
  if (/\bWARN\b/.test(line)) return "warn";
  return "";
}

export function logLine(line) {
  const cls = lineClass(line);
  return h("div", cls ? { class: cls } : {}, line);
}

export function openLog(id) {
  state.logProfile = id || state.logProfile || state.selected;
  const profile = profileById(state.logProfile);
  $("#logProfile").textContent = profile ? profile.name : "";
  $("#logKill").hidden = !state.running.has(state.logProfile);
  logPending = []; // the rebuild below already holds every stored line
  const body = $("#logBody");
  const lines = state.logs.get(state.logProfile) || [];
  const fragment = document.createDocumentFragment();
  for (const line of lines) fragment.append(logLine(line));
  body.replaceChildren(fragment);
  $("#log").hidden = false;
  body.scrollTop = body.scrollHeight;
}

export function appendLog(id, line) {
  line = String(line);
  let lines = state.logs.get(id);
  if (!lines) {
    lines = [];
    state.logs.set(id, lines);
  }
  lines.push(line);
  if (lines.length > MAX_LOG) lines.splice(0, lines.length - MAX_LOG);
  if ($("#log").hidden || state.logProfile !== id) return;
  // Lines that arrive together are drawn together once per frame: measuring the panel after
  // every single line would lay out all 5000 lines each time, which a chatty game makes slow.
  logPending.push(line);
  if (logPending.length > MAX_LOG) logPending.splice(0, logPending.length - MAX_LOG);
  if (!logFrame) logFrame = requestAnimationFrame(flushLog);
}

export let logPending = [];
export let logFrame = 0;

export function flushLog() {
  logFrame = 0;
  const pending = logPending;
  logPending = [];
  if (!pending.length || $("#log").hidden) return;
  const body = $("#logBody");
  const nearBottom = body.scrollHeight - body.scrollTop - body.clientHeight <= 40;
  const fragment = document.createDocumentFragment();
  for (const line of pending) fragment.append(logLine(line));
  body.append(fragment);
  let excess = body.childElementCount - MAX_LOG;
  while (excess-- > 0) body.firstElementChild.remove();
  if (nearBottom) body.scrollTop = body.scrollHeight;
}


// A new run of the game starts its log afresh.
export function clearLog(id) {
  if (state.logProfile !== id) return;
  logPending = [];
  $("#logBody").replaceChildren();
}
export async function copyText(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch (e) {
      // Fall through to the selection copy below, which web views allow more often.
    }
  }
  const area = h("textarea", { class: "offscreen", readonly: true });
  area.value = text;
  document.body.append(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand("copy");
  } finally {
    area.remove();
  }
  if (!ok) throw new Error("The clipboard is not available.");
}

export function onGameState(payload) {
  const id = payload.profileId;
  if (payload.running) {
    state.running.add(id);
  } else {
    state.running.delete(id);
    if (payload.exitCode !== null && payload.exitCode !== undefined && payload.exitCode !== 0) {
      const profile = profileById(id);
      toast(`${profile ? profile.name : "The game"} exited with code ${payload.exitCode}. See the log for details.`, "error");
      openLog(id);
    }
  }
  if (state.logProfile === id) $("#logKill").hidden = !state.running.has(id);
  renderAll();
}

export function onProgress(payload) {
  if (!payload || !state.busy.has(payload.profileId)) return;
  if (adopted.has(payload.profileId) && /^[a-z]+$/.test(payload.stage)) benchMark("adopted-" + payload.stage);
  state.busy.set(payload.profileId, {
    stage: payload.stage,
    text: payload.text,
    done: payload.done,
    total: payload.total,
  });
  renderHero();
}


// Game log.
$("#logToggle").addEventListener("click", () => {
  if ($("#log").hidden) openLog();
  else $("#log").hidden = true;
});
$("#logClose").addEventListener("click", () => {
  $("#log").hidden = true;
});
$("#logCopy").addEventListener("click", async () => {
  try {
    await copyText((state.logs.get(state.logProfile) || []).join("\n"));
    toast("Log copied.");
  } catch (e) {
    toast(errText(e), "error");
  }
});
$("#logKill").addEventListener("click", async () => {
  try {
    await invoke("game_kill", { id: state.logProfile });
  } catch (e) {
    toast(errText(e), "error");
  }
});

// Installs and launches that a page before this one started (its web process was replaced)
// still run natively: they show as busy, and a light check of the snapshot ends them, since
// their answers went to the old page.
export const adopted = new Set();
export let adoptTimer = 0;

export function adoptBusy(ids) {
  for (const id of ids || []) {
    if (state.busy.has(id)) continue;
    state.busy.set(id, { stage: "", text: "", done: 0, total: 0 });
    adopted.add(id);
  }
  if (adopted.size && !adoptTimer) adoptTimer = setInterval(checkAdopted, 1000);
}

export async function checkAdopted() {
  let snap;
  try {
    snap = await invoke("bootstrap");
  } catch (e) {
    return;
  }
  const still = new Set(snap.busy || []);
  let ended = false;
  for (const id of [...adopted]) {
    if (still.has(id)) continue;
    adopted.delete(id);
    state.busy.delete(id);
    ended = true;
  }
  if (!adopted.size) {
    clearInterval(adoptTimer);
    adoptTimer = 0;
  }
  if (!ended) return;
  state.profiles = snap.profiles || state.profiles;
  state.running = new Set(snap.running || []);
  renderAll();
  benchMark("adopted-ended");
}
