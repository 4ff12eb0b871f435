// Small readers for the online services' answers, which may come in any shape.

export const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
export const arr = (v) => (Array.isArray(v) ? v : []);
export const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
export const str = (v) => (v === null || v === undefined ? "" : typeof v === "object" ? "" : String(v));
export const httpsUrl = (v) => (typeof v === "string" && v.startsWith("https://") ? v : null);
export const group = (n) => num(n).toLocaleString();

export function dateOf(text) {
  if (typeof text !== "string" && typeof text !== "number") return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

export const SHORT_DAY = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });
export const LONG_DAY = new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric" });
export const MONTH_YEAR = new Intl.DateTimeFormat("en-US", { month: "short", year: "numeric" });
