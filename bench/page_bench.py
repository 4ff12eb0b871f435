#!/usr/bin/env python3
"""The window's cost, measured on the real launcher under Xvfb (run through bench/page.sh).

Every run gets its own virtual display (Xvfb and openbox, with xcompmgr under --compositor, as
on a composited desktop where the window draws its own shadow), a temporary data folder and
every web service pointed at a closed loopback port, and starts the launcher with --bench, which
prints the monotonic time at which the window is mapped and at which the page has drawn its home
screen.

Figures:
  - CPU time of the launcher process and of its WebKit processes (from /proc, so load on the
    machine changes them little) over a window of --seconds on the idle home screen: with default
    settings, with `animations` off, and with the window minimised. Repeated --repeats times; the
    median is printed with the spread.
  - RSS and PSS of each process after 1 minute and (with --long) after 10 minutes idle.
  - exec-to-mapped and exec-to-home-drawn over --starts runs (median, min, max).
The holiday theme is set to "on" for every run, so that the figures do not depend on the month.
"""
import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLOSED = "http://127.0.0.1:9"
ENDPOINTS = ["VERSION_MANIFEST", "LAUNCHER_META", "LIBRARIES", "RESOURCES", "FABRIC_META", "FABRIC_MAVEN",
             "MODRINTH", "MS_LOGIN", "XBOX_USER", "XBOX_XSTS", "MC_SERVICES", "SESSION", "BACKEND", "DOWNLOADS",
             "HEADS"]
TICK = os.sysconf("SC_CLK_TCK")


def proc_stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    # fields[0] is the state (field 3); ppid is field 4, utime 14, stime 15.
    return name, int(fields[1]), (int(fields[11]) + int(fields[12])) / TICK


def descendants(root):
    """The root and every process below it, as {pid: name}."""
    children = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            name, ppid, _ = proc_stat(int(entry))
        except (OSError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
        names[int(entry)] = name
    out = {}
    todo = [root]
    while todo:
        pid = todo.pop()
        if pid in names:
            out[pid] = names[pid]
        todo.extend(children.get(pid, []))
    return out


def kind(name):
    if name.startswith("WebKitWebProc"):
        return "web"
    if name.startswith("WebKitNetwork"):
        return "network"
    if name.startswith("WebKitGPU"):
        return "gpu"
    if name.startswith("quorvane"):
        return "launcher"
    return None  # bwrap, xdg-dbus-proxy and the like: counted in "total" only


def cpu_by_kind(root):
    out = {}
    for pid, name in descendants(root).items():
        try:
            _, _, cpu = proc_stat(pid)
        except (OSError, ValueError):
            continue
        k = kind(name) or "other"
        out[k] = out.get(k, 0.0) + cpu
        out.setdefault("_pids", {})[pid] = cpu
    return out


def cpu_over(root, seconds):
    """CPU seconds used by the launcher and its processes over the interval, by kind."""
    before = cpu_by_kind(root)
    time.sleep(seconds)
    after = cpu_by_kind(root)
    used = {}
    for pid, cpu in after["_pids"].items():
        start = before["_pids"].get(pid, 0.0)
        name = descendants(root).get(pid, "")
        k = kind(name) or "other"
        used[k] = used.get(k, 0.0) + max(0.0, cpu - start)
    used["total"] = sum(v for k, v in used.items())
    return used


def memory(root):
    """RSS and PSS in MiB by kind, from smaps_rollup."""
    out = {}
    for pid, name in descendants(root).items():
        k = kind(name)
        if not k:
            continue
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                rows = dict(line.split(":", 1) for line in f if ":" in line and not line.startswith("0"))
        except OSError:
            continue
        rss = int(rows["Rss"].split()[0]) / 1024
        pss = int(rows["Pss"].split()[0]) / 1024
        r, p = out.get(k, (0.0, 0.0))
        out[k] = (r + rss, p + pss)
    return out


class Display:
    compositor = False  # set from --compositor for every display

    def __init__(self, screen="1600x1000x24"):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp",
                                      "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(w)
        text = b""
        while not text.endswith(b"\n"):
            if not select.select([r], [], [], 15)[0]:
                raise RuntimeError("Xvfb did not start")
            text += os.read(r, 64)
        os.close(r)
        self.name = ":" + text.decode().strip()
        self.tmp = tempfile.mkdtemp(prefix="qv-page-bench-")
        self.env = dict(os.environ)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.update({
            "DISPLAY": self.name, "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"), "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_RUNTIME_DIR": self.tmp, "NO_AT_BRIDGE": "1",
        })
        self.env.update({"QUORVANE_URL_" + e: CLOSED for e in ENDPOINTS})
        # A session bus of its own, as on a player's desktop (without one, GLib starts a bus on
        # the launcher's first D-Bus call, which no player pays).
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             env=self.env, capture_output=True, text=True, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = out[0], int(out[1])
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.wait_for(["xdotool", "get_num_desktops"], "the window manager")
        self.xcompmgr = None
        if Display.compositor:
            self.xcompmgr = subprocess.Popen(["xcompmgr"], env=self.env, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
            # It names the window that holds the compositing manager's selection once it composites.
            self.wait_for(["xdotool", "search", "--name", "^xcompmgr$"], "the compositor")

    def wait_for(self, command, what):
        for _ in range(100):
            if subprocess.run(command, env=self.env, capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError(f"{what} did not start")

    def settings(self, values):
        folder = os.path.join(self.env["XDG_DATA_HOME"], "net.quorvane.launcher")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump(values, f)

    def close(self):
        for p in (self.xcompmgr, self.wm, self.xvfb):
            if p is None:
                continue
            p.kill()
            p.wait()
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        shutil.rmtree(self.tmp, ignore_errors=True)


class Launcher:
    def __init__(self, exe, display):
        self.start_us = time.monotonic_ns() // 1000
        self.proc = subprocess.Popen([exe, "--bench"], env=display.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.display = display
        self.marks = {}
        self.pending = b""

    def wait_mark(self, name, timeout=60):
        # Reads the pipe itself: a buffered reader would keep lines that arrived together where
        # select() no longer sees them.
        end = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while name not in self.marks:
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise RuntimeError(f"no '{name}' mark within {timeout} s")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise RuntimeError("the launcher ended")
            self.pending += chunk
            *lines, self.pending = self.pending.split(b"\n")
            for line in lines:
                parts = line.decode(errors="replace").split()
                if len(parts) == 3 and parts[0] == "bench":
                    self.marks[parts[1]] = (int(parts[2]) - self.start_us) / 1000.0  # ms since exec
        return self.marks[name]

    def minimise(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvane Launcher$"],
                             env=self.display.env, capture_output=True, text=True).stdout.split()
        if not out:
            raise RuntimeError("the launcher window was not found")
        subprocess.run(["xdotool", "windowminimize", out[0]], env=self.display.env, check=True)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def fmt_spread(values, unit=""):
    return f"{statistics.median(values):7.2f}{unit} (min {min(values):.2f}, max {max(values):.2f})"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", default=os.path.join(here, "..", "build", "src", "shell", "quorvane-launcher"))
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--settle", type=float, default=5, help="idle seconds before a CPU window starts")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--starts", type=int, default=5)
    ap.add_argument("--long", action="store_true", help="memory at 1 and 10 minutes")
    ap.add_argument("--only", choices=["cpu", "start", "memory"], action="append")
    ap.add_argument("--compositor", action="store_true", help="a composited desktop (xcompmgr)")
    args = ap.parse_args()
    Display.compositor = args.compositor
    parts = args.only or ["start", "cpu", "memory"]
    load = os.getloadavg()
    print(f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {len(os.sched_getaffinity(0))} cores"
          f"{', composited (xcompmgr)' if args.compositor else ', no compositor'}")

    if "start" in parts:
        # A first start ever (empty caches: under Xvfb the software renderer compiles its
        # shaders then) and the starts after it, which find the caches a player's machine keeps.
        for label, warm in (("first start", False), ("later start", True)):
            mapped, drawn = [], []
            for _ in range(args.starts):
                d = Display()
                d.settings({"holidayTheme": "on"})
                try:
                    if warm:
                        first = Launcher(args.launcher, d)
                        try:
                            first.wait_mark("home-drawn")
                        finally:
                            first.stop()
                    launcher = Launcher(args.launcher, d)
                    try:
                        mapped.append(launcher.wait_mark("mapped"))
                        drawn.append(launcher.wait_mark("home-drawn"))
                    finally:
                        launcher.stop()
                finally:
                    d.close()
            print(f"{label}: exec to window mapped {fmt_spread(mapped, ' ms')} over {args.starts} starts")
            print(f"{label}: exec to home drawn    {fmt_spread(drawn, ' ms')}")

    if "cpu" in parts:
        scenarios = [("home, default settings", {"holidayTheme": "on"}, False),
                     ("home, animations off", {"holidayTheme": "on", "animations": False}, False),
                     ("home, window minimised", {"holidayTheme": "on"}, True)]
        for title, settings, minimise in scenarios:
            rows = []
            for _ in range(args.repeats):
                d = Display()
                d.settings(settings)
                launcher = Launcher(args.launcher, d)
                try:
                    launcher.wait_mark("home-drawn")
                    if minimise:
                        time.sleep(1)
                        launcher.minimise()
                    time.sleep(args.settle)
                    rows.append(cpu_over(launcher.proc.pid, args.seconds))
                finally:
                    launcher.stop()
                    d.close()
            print(f"{title}: CPU-seconds per {args.seconds:.0f} s (share of one core)")
            for k in ("launcher", "web", "network", "other", "total"):
                values = [r.get(k, 0.0) for r in rows]
                share = statistics.median(values) / args.seconds * 100
                print(f"  {k:9s} {fmt_spread(values)}  = {share:5.1f} % of a core")

    if "memory" in parts:
        d = Display()
        d.settings({"holidayTheme": "on"})
        launcher = Launcher(args.launcher, d)
        try:
            launcher.wait_mark("home-drawn")
            t0 = time.monotonic()
            points = [60] + ([600] if args.long else [])
            for at in points:
                time.sleep(max(0, at - (time.monotonic() - t0)))
                mem = memory(launcher.proc.pid)
                text = ", ".join(f"{k} RSS {r:.0f} MiB PSS {p:.0f} MiB" for k, (r, p) in sorted(mem.items()))
                print(f"memory after {at // 60} min idle: {text}")
        finally:
            launcher.stop()
            d.close()


if __name__ == "__main__":
    sys.exit(main())
