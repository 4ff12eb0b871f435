// Fake Microsoft identity platform, Xbox Live, XSTS and Minecraft services on 127.0.0.1 (one
// server: their paths do not overlap), a fake backend that must never be reached by the sign-in,
// and a private Secret Service (a D-Bus session daemon of its own with gnome-keyring-daemon on
// it) for the launcher's refresh tokens.
import { spawn, execFile } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { waitFor } from "../e2e/harness.mjs";
import { offlineEnv } from "./support.mjs";

const listen = (server) => new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`)));

/**
 * The sign-in services. `authorize` says what the authorize endpoint does:
 *   { mode: "hold" }                       a page of one colour (#ff00ff) that stays
 *   { mode: "redirect", query: fn(state) } a 302 to the redirect address with that query
 *   { mode: "script", query: fn(state), delay } the page of one colour, which goes to the
 *                                          redirect address itself after `delay` ms
 * `profile` is the Minecraft profile that the sign-in ends with.
 */
export async function startFakeIdentity() {
  const fake = {
    authorize: { mode: "hold" },
    profile: { id: "0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c", name: "Steve" },
    authorizeHits: [], // URLSearchParams of each authorize request
    tokenBodies: [], // URLSearchParams of each token request
    backendHits: [], // every request that reached the backend
  };
  const backend = http.createServer((req, res) => {
    fake.backendHits.push(req.url);
    res.writeHead(404, { "Content-Type": "application/json" });
    res.end("{}");
  });
  fake.backendUrl = await listen(backend);
  fake.redirect = fake.backendUrl + "/auth/microsoft/callback";

  const json = (res, body, status = 200) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  };
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      if (url.pathname === "/consumers/oauth2/v2.0/authorize") {
        fake.authorizeHits.push(url.searchParams);
        const a = fake.authorize;
        if (a.mode === "redirect") {
          res.writeHead(302, { Location: fake.redirect + "?" + a.query(url.searchParams.get("state")) });
          res.end();
        } else {
          const go = a.mode === "script"
            ? `<script>setTimeout(() => { location.href = ${JSON.stringify(fake.redirect + "?" + a.query(url.searchParams.get("state")))}; }, ${a.delay});</script>`
            : "";
          res.writeHead(200, { "Content-Type": "text/html" });
          res.end(`<!doctype html><title>Sign in</title><body style='margin:0;background:#ff00ff'>${go}</body>`);
        }
      } else if (url.pathname === "/consumers/oauth2/v2.0/token") {
        fake.tokenBodies.push(new URLSearchParams(body));
        json(res, { access_token: "ms-access-" + fake.tokenBodies.length, refresh_token: "ms-refresh-" + fake.tokenBodies.length });
      } else if (url.pathname === "/user/authenticate") {
        json(res, { Token: "xbl-user-token", DisplayClaims: { xui: [{ uhs: "hash-1" }] } });
      } else if (url.pathname === "/xsts/authorize") {
        json(res, { Token: "xsts-token", DisplayClaims: { xui: [{ uhs: "hash-1", xid: "2535400000000001" }] } });
      } else if (url.pathname === "/authentication/login_with_xbox") {
        json(res, { username: "ignored", access_token: "mc-access-token", expires_in: 86400 });
      } else if (url.pathname === "/minecraft/profile") {
        json(res, { id: fake.profile.id, name: fake.profile.name, skins: [] });
      } else {
        json(res, {}, 404);
      }
    });
  });
  fake.url = await listen(server);
  // The launcher's environment: the four sign-in services and the backend here; every https
  // request of the page (player heads) through a proxy at a closed port, so none leaves the machine.
  fake.env = {
    QUORVANE_URL_MS_LOGIN: fake.url,
    QUORVANE_URL_XBOX_USER: fake.url,
    QUORVANE_URL_XBOX_XSTS: fake.url,
    QUORVANE_URL_MC_SERVICES: fake.url,
    QUORVANE_URL_BACKEND: fake.backendUrl,
    ...offlineEnv,
  };
  // The S256 challenge of a verifier, computed here apart from the launcher.
  fake.challenge = (verifier) => crypto.createHash("sha256").update(verifier).digest("base64url");
  fake.stop = () => {
    server.close();
    backend.close();
  };
  return fake;
}

const run = (cmd, args, env) => new Promise((resolve, reject) => {
  execFile(cmd, args, { env, timeout: 10000 }, (err, stdout, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve(stdout)));
});

/**
 * A private Secret Service: dbus-daemon with a configuration of its own (no service files,
 * nothing activated from the system) and gnome-keyring-daemon unlocked with a throwaway
 * password. returns { env: { DBUS_SESSION_BUS_ADDRESS }, labels(): item labels, stop() }
 */
export async function startKeyring() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-page-keyring-"));
  for (const d of ["home", "data", "config", "cache", "run"]) fs.mkdirSync(path.join(dir, d), { mode: 0o700 });
  fs.writeFileSync(path.join(dir, "bus.conf"), `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${path.join(dir, "bus")}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const children = [];
  const stop = () => {
    for (const c of children.reverse()) if (c.exitCode === null && c.signalCode === null) c.kill("SIGTERM");
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    const bus = spawn("dbus-daemon", [`--config-file=${path.join(dir, "bus.conf")}`, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
    children.push(bus);
    const address = await new Promise((resolve, reject) => {
      let text = "";
      bus.stdout.on("data", (d) => {
        text += d;
        if (text.includes("\n")) resolve(text.split("\n")[0].trim());
      });
      bus.on("error", reject);
      bus.on("exit", () => reject(new Error("dbus-daemon ended")));
    });
    const env = {
      ...process.env,
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: path.join(dir, "home"),
      XDG_DATA_HOME: path.join(dir, "data"),
      XDG_CONFIG_HOME: path.join(dir, "config"),
      XDG_CACHE_HOME: path.join(dir, "cache"),
      XDG_RUNTIME_DIR: path.join(dir, "run"),
    };
    const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "ignore"] });
    children.push(keyring);
    keyring.stdin.end("throwaway-test-password");
    const gdbus = (...args) => run("gdbus", ["call", "--address", address, "--dest", "org.freedesktop.secrets", ...args], env);
    await waitFor(async () => {
      const out = await gdbus("--object-path", "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.ReadAlias", "default");
      return !out.includes("objectpath '/'");
    }, { what: "the private keyring" });
    // The labels of the launcher's items ("{user}.{service}").
    const labels = async () => {
      const out = await gdbus("--object-path", "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.SearchItems", "{'service': 'Quorvane Launcher'}");
      const items = [...out.matchAll(/'(\/org\/freedesktop\/secrets\/collection\/[^']+)'/g)].map((m) => m[1]);
      const result = [];
      for (const item of items) {
        const label = await gdbus("--object-path", item, "--method", "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Item", "Label");
        result.push(label.replace(/^\(<'(.*)'>,\)\s*$/s, "$1"));
      }
      return result;
    };
    return { env: { DBUS_SESSION_BUS_ADDRESS: address }, labels, stop };
  } catch (e) {
    stop();
    throw e;
  }
}
