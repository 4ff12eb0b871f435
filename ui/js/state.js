// What the page knows: the start-up snapshot and what changed since, shared by every screen.

// ---------------------------------------------------------------------------------------------
// Page state
// ---------------------------------------------------------------------------------------------

export const state = {
  boot: null,
  profiles: [],
  selected: null,
  accounts: [],
  active: null,
  settings: {},
  running: new Set(),
  busy: new Map(),
  logs: new Map(),
  logProfile: null,
  animateProfiles: true,
};

export const launcherUpdate = { info: null, installing: false };

// Player pictures come from the player-head service whose address the native side gives in the
// start-up snapshot ("heads"), so that its override applies like every other address. Until then
// there is none, and a head keeps its letter.
export const heads = {
  base: null,
  avatar(uuid) {
    return this.base ? this.base + "/avatar/" + encodeURIComponent(String(uuid).replace(/-/g, "")) + "/64" : null;
  },
  skin(uuid) {
    return this.base ? this.base + "/skin/" + encodeURIComponent(String(uuid).replace(/-/g, "")) : null;
  },
};

export function profileById(id) {
  return state.profiles.find((p) => p.id === id);
}

export function replaceProfile(profile) {
  const i = state.profiles.findIndex((p) => p.id === profile.id);
  if (i >= 0) state.profiles[i] = profile;
  else state.profiles.push(profile);
}
