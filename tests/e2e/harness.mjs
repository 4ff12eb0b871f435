// End-to-end harness: starts the real launcher executable under WebKitWebDriver on a
// virtual display of its own (Xvfb + openbox), with a temporary data directory, and returns
// a selenium-webdriver session on its main view.
//
//   import { startLauncher } from "./harness.mjs";
//   const l = await startLauncher({ env: { QUORVANE_URL_BACKEND: "http://127.0.0.1:4100" } });
//   const boot = await l.invoke("bootstrap");           // window.shell.invoke in the page
//   await l.driver.executeScript("return document.title");
//   await l.stop();
//
// Environment (set by CTest): QUORVANE_LAUNCHER (the executable), QUORVANE_E2E_NODE_DIR (the
// folder whose node_modules holds selenium-webdriver), QUORVANE_E2E_OUT (where screenshots
// and logs go).
import { spawn, execFile } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const nodeDir = process.env.QUORVANE_E2E_NODE_DIR || path.join(here, "..", "..", "build", "e2e-node");
const require = createRequire(path.join(nodeDir, "package.json"));
const { Builder } = require("selenium-webdriver");

export const launcherPath =
  process.env.QUORVANE_LAUNCHER || path.join(here, "..", "..", "build", "src", "shell", "quorvane-launcher");
export const outDir = process.env.QUORVANE_E2E_OUT || path.join(os.tmpdir(), "quorvane-e2e-out");

// Every web service address, pointed at a closed local port unless a test gives its own:
// an end-to-end run never reaches the internet.
export const ENDPOINT_VARIABLES = [
  "VERSION_MANIFEST", "LAUNCHER_META", "LIBRARIES", "RESOURCES", "FABRIC_META", "FABRIC_MAVEN", "MODRINTH",
  "MS_LOGIN", "XBOX_USER", "XBOX_XSTS", "MC_SERVICES", "SESSION", "BACKEND", "DOWNLOADS", "HEADS",
].map((name) => "QUORVANE_URL_" + name);
const CLOSED_ADDRESS = "http://127.0.0.1:9";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it returns a truthy value (returned) or the limit passes (throws).
export async function waitFor(fn, { timeout = 30000, interval = 50, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}` + (last ? `: ${last.message || last}` : ""));
}

// A window's place and size on the screen, as xdotool reads it: {x, y, width, height}.
export async function windowGeometry(xdotool, wid) {
  const text = await xdotool("getwindowgeometry", "--shell", wid);
  const g = Object.fromEntries(text.split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));
  return { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function run(cmd, args, env) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { env, timeout: 10000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${cmd} ${args.join(" ")}: ${stderr || err.message}`));
      else resolve(stdout.trim());
    });
  });
}

// Starts Xvfb on a free display number and returns [process, ":N"].
async function startXvfb(screen) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                              "+extension", "Composite"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let text = "";
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 15000);
    xvfb.stdio[3].on("data", (d) => {
      text += d.toString();
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(":" + text.trim());
      }
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return [xvfb, display];
}

/**
 * A virtual display of its own (Xvfb, and openbox unless windowManager is false) with a
 * temporary data directory and the launcher's environment.
 * options: env, dataHome, screen ("1600x1000x24"), windowManager (true), compositor (false: a
 *   composited desktop, as GNOME's or KDE's, with xcompmgr under openbox; the desktop is then
 *   painted mid-grey, so that what is drawn on it shows)
 * returns { display, env, dataHome, dataDir, tmp, xdotool(...args), spawn(cmd, args, opts), stop() }
 */
export async function startDisplay(options = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "qv-e2e-"));
  const dataHome = options.dataHome || path.join(tmp, "data");
  fs.mkdirSync(dataHome, { recursive: true });
  fs.mkdirSync(outDir, { recursive: true });
  const children = [];
  const stop = async () => {
    // Last started first: the driver (and with it the launcher), the window manager, the display.
    for (const c of children.reverse()) {
      if (c.exitCode !== null || c.signalCode !== null) continue;
      const gone = new Promise((resolve) => c.once("exit", resolve));
      c.kill("SIGKILL");
      await gone;
    }
    children.length = 0;
    // A launcher started by the driver ends when its display goes; it may still be writing
    // its caches for a moment.
    try {
      fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (e) {
      console.error(`could not remove ${tmp}: ${e.message}`);
    }
  };
  try {
    const [xvfb, display] = await startXvfb(options.screen || "1600x1000x24");
    children.push(xvfb);
    const env = {
      ...process.env,
      DISPLAY: display,
      XDG_DATA_HOME: dataHome,
      XDG_CACHE_HOME: path.join(tmp, "cache"),
      XDG_CONFIG_HOME: path.join(tmp, "config"),
      XDG_RUNTIME_DIR: tmp,
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      NO_AT_BRIDGE: "1",
      ...Object.fromEntries(ENDPOINT_VARIABLES.map((v) => [v, CLOSED_ADDRESS])),
      ...(options.env || {}),
    };
    delete env.WAYLAND_DISPLAY;
    const xdotool = (...args) => run("xdotool", args, env);
    const spawnOn = (cmd, args, opts = {}) => {
      const child = spawn(cmd, args, { env, ...opts });
      children.push(child);
      return child;
    };
    if (options.windowManager !== false) {
      spawnOn("openbox", ["--sm-disable"], { stdio: "ignore" });
      await waitFor(() => xdotool("get_num_desktops").then(() => true), { what: "the window manager" });
    }
    if (options.compositor) {
      // xcompmgr (without -c it draws no shadows of its own) names the window that holds the
      // compositing manager's selection once it composites.
      spawnOn("xcompmgr", [], { stdio: "ignore" });
      await waitFor(() => xdotool("search", "--name", "^xcompmgr$").then(() => true), { what: "the compositor" });
      const [width, height] = (options.screen || "1600x1000x24").split("x");
      // display answers 1 even when it has set the root window's picture.
      await run("display", ["-window", "root", "-size", `${width}x${height}`, "xc:#808080"], env).catch(() => {});
    }
    return {
      display, env, tmp, dataHome, dataDir: path.join(dataHome, "net.quorvane.launcher"),
      xdotool, spawn: spawnOn, stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}

/**
 * Starts the launcher itself (no WebDriver) on a display from startDisplay, and collects
 * its output. returns { child, output(): {stdout, stderr}, exited: Promise<{code, signal}> }
 */
export function runLauncher(screen, args = []) {
  const child = screen.spawn(launcherPath, args, { stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (d) => (stdout += d));
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return { child, output: () => ({ stdout, stderr }), exited };
}

/**
 * Starts the launcher under WebKitWebDriver.
 * options:
 *   env          extra environment for the launcher: QUORVANE_URL_* overrides (every one not
 *                given points at a closed port on 127.0.0.1) and the like
 *   args         extra command-line arguments (--automation is passed unless automation: false)
 *   automation   false leaves out --automation (the session is then refused: a check of that)
 *   dataHome     XDG_DATA_HOME to use (default: a new temporary folder, removed by stop())
 *   screen       Xvfb screen, default "1600x1000x24"
 *   windowManager  start openbox on the display (default true; maximize and minimize need it)
 *   compositor   run a compositing manager on the display (default false; see startDisplay)
 *   acceptInsecureCerts  let the view load https from test servers with self-signed certificates
 *   name         a label for the log file in QUORVANE_E2E_OUT
 * returns { driver, display, dataHome, dataDir, env, invoke(cmd, args) -> {ok} | {err, type},
 *           xdotool(...args), windowId(), screenshot(file, windowId = "root"), stop() }
 */
export async function startLauncher(options = {}) {
  const name = options.name || "launcher";
  let driver = null;
  let screen = null;

  const stop = async () => {
    if (driver) {
      try {
        await driver.quit();
      } catch (e) {
        // the launcher may already have closed its window
      }
      driver = null;
    }
    if (screen) await screen.stop();
  };

  try {
    screen = await startDisplay(options);
    const { env, display, dataHome, xdotool } = screen;
    const port = await freePort();
    const log = fs.openSync(path.join(outDir, `${name}.log`), "w");
    screen.spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", log, log] });
    const server = `http://127.0.0.1:${port}`;
    await waitFor(() => fetch(`${server}/status`).then((r) => r.ok), { what: "WebKitWebDriver" });

    driver = await new Builder()
      .usingServer(server)
      .withCapabilities({
        browserName: "quorvane-launcher",
        acceptInsecureCerts: !!options.acceptInsecureCerts,
        "webkitgtk:browserOptions": {
          binary: launcherPath,
          args: [...(options.automation === false ? [] : ["--automation"]), ...(options.args || [])],
        },
      })
      .build();
    await driver.manage().setTimeouts({ script: 20000 });
    await waitFor(() => driver.executeScript("return !!window.shell && document.readyState === 'complete'"), {
      what: "the page",
    });

    const invoke = (cmd, args) =>
      driver.executeAsyncScript(
        `const [cmd, args, done] = arguments;
         window.shell.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err, type: typeof err }));`,
        cmd,
        args === undefined ? {} : args,
      );

    const windowId = async () =>
      (await waitFor(() => xdotool("search", "--onlyvisible", "--name", "^Quorvane Launcher$"), {
        what: "the launcher window",
      })).split("\n")[0];

    // A PNG of the whole screen, or of one window when its id is given.
    const screenshot = async (file, window = "root") => {
      const target = path.isAbsolute(file) ? file : path.join(outDir, file);
      await run("import", ["-window", String(window), target], env);
      return target;
    };

    return {
      driver,
      display,
      env,
      dataHome,
      dataDir: screen.dataDir,
      invoke,
      xdotool,
      windowId,
      screenshot,
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}
