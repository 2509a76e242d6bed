#!/usr/bin/env python3
"""Soak of the whole application under a compressed show.

Runs a copy of the build's bundle (build/Quorvix.app) on a private X server with two RandR monitors,
a session bus, openbox and lxqt-panel, the stand-in web service and the virtual DeckLink cards
(output cabled to input), and drives everything at once with randomised timing from a seed it
prints: screens opened, reassigned and closed through the dashboard page's bridge, a display
unplugged and plugged back, multiview viewers coming and going, a helper that keeps exiting, the
dashboard reloaded, zoomed and navigated, the status menu rebuilt, update checks (one in ten offering
a corrupt archive), and the virtual input losing its signal and changing format.

Every 10 s it samples memory, descriptors, threads and zombies of the application and its web-engine
processes, the SDI copy's frames, the viewers' frames, the helper's restarts and late bridge
replies, into soak.csv; at the end it draws soak.png and writes summary.txt, judged against the
goals in bench/README.md (Soak).

    python3 bench/soak/soak.py --minutes 60 [--seed N] [--out DIR]
    python3 bench/soak/soak.py --short            # 5 minutes: 2 of warm-up, 3 measured
    python3 bench/soak/soak.py --asan --minutes 10 --app build-asan/src/app/quorvix
"""

import argparse
import configparser
import itertools
import json
import os
import plistlib
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CARD_OUT = "DeckLink Mini Monitor 4K"
CARD_IN = "DeckLink Mini Recorder 4K"
MV_PORT = 7712
SAMPLE_S = 10
QUIET_S = 30  # load held off before a quiet sample, so descriptors and threads compare like with like
MON = "1920/527x1080/296"
ROTATE_BYTES = 5_000_000  # the helper log's rotation size


def log(*args):
    print(time.strftime("%H:%M:%S"), *args, flush=True)


# ---------------------------------------------------------------------------------------------
# /proc readings


def read(path, default=""):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return default


def children_map():
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        st = read(f"/proc/{d}/stat")
        if not st:
            continue
        rest = st[st.rfind(")") + 2:].split()
        kids.setdefault(int(rest[1]), []).append((int(d), rest[0], st[st.find("(") + 1:st.rfind(")")]))
    return kids


def descendants(pid, kids):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in kids.get(p, []):
            out.append(c)
            todo.append(c[0])
    return out


def rollup(pid):
    """(RSS, PSS) in KiB."""
    text = read(f"/proc/{pid}/smaps_rollup")
    rss = re.search(r"^Rss:\s+(\d+)", text, re.M)
    pss = re.search(r"^Pss:\s+(\d+)", text, re.M)
    return (int(rss.group(1)) if rss else 0, int(pss.group(1)) if pss else 0)


def mapping_pss(pid, field="Pss:", out=None):
    """PSS (or another smaps field) in KiB per mapping kind: each file by name, the heap, thread
    stacks, the rest of the anonymous memory (malloc's other arenas, the engine's own allocators) as
    one; added to `out` when given."""
    out, name = ({} if out is None else out), None
    for line in read(f"/proc/{pid}/smaps").splitlines():
        head = line.split()
        if head and re.match(r"^[0-9a-f]+-[0-9a-f]+$", head[0]):
            path = head[5] if len(head) > 5 else ""
            if path.startswith("/dev/shm/"):
                name = "[shm]"  # shared memory of the engine's processes, a new name for each
            elif path.startswith("/memfd:"):
                name = "[memfd]"
            elif path.startswith("/"):
                name = os.path.basename(path)
            elif path.startswith("[stack"):
                name = "[stack]"
            elif path == "[heap]":
                name = "[heap]"
            else:
                name = "[anon]" if not path else path
        elif head and head[0] == field and name is not None:
            out[name] = out.get(name, 0) + int(head[1])
    return out


def web_mapping_rss(app_pid):
    """RSS in KiB per mapping kind summed over the app's web-engine processes: what they hold
    whoever else shares it (their PSS moves with the sharing)."""
    out = {}
    for p, _, comm in descendants(app_pid, children_map()):
        if comm.startswith("QtWebEngine"):
            mapping_pss(p, "Rss:", out)
    return out


def growth_by_mapping(first, last, top=8):
    """The mappings whose size changed most between two readings by mapping (mapping_pss(),
    web_mapping_rss()), largest first."""
    names = set(first) | set(last)
    diffs = sorted(((last.get(n, 0) - first.get(n, 0), n) for n in names), key=lambda d: -abs(d[0]))
    return "; ".join(f"{n} {d / 1024:+.1f} MiB" for d, n in diffs[:top] if d)


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def thread_count(pid):
    m = re.search(r"^Threads:\s+(\d+)", read(f"/proc/{pid}/status"), re.M)
    return int(m.group(1)) if m else 0


# ---------------------------------------------------------------------------------------------
# The desktop: X server with two monitors, session bus, window manager, panel


class Desktop:
    def __init__(self, work, env):
        self.work, self.env, self.procs = work, env, []

    def start(self):
        for n in range(60, 200):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
                break
        self.display = f":{n}"
        self.spawn(["Xvfb", self.display, "-screen", "0", "3840x1080x24", "-noreset", "-nolisten", "tcp"], "xvfb")
        self.env["DISPLAY"] = self.display
        deadline = time.time() + 20
        while not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            if time.time() > deadline:
                raise SystemExit("soak: Xvfb did not start")
            time.sleep(0.1)
        time.sleep(0.5)
        self.xrandr("--setmonitor", "Display-1", MON + "+0+0", "screen")
        self.xrandr("--setmonitor", "Display-2", MON + "+1920+0", "none")
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, env=self.env, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = out[0], int(out[1])
        panel = os.path.join(self.work, "panel", "lxqt")
        os.makedirs(panel, exist_ok=True)
        with open(os.path.join(panel, "panel.conf"), "w") as f:
            f.write("[General]\n__userfile__=true\n\n[panel1]\nplugins=statusnotifier\nposition=Bottom\n"
                    "panelSize=32\niconSize=22\n\n[statusnotifier]\ntype=statusnotifier\nalignment=Right\n")
        self.spawn(["openbox", "--sm-disable"], "openbox")
        self.spawn(["lxqt-panel"], "panel", extra={"XDG_CONFIG_HOME": os.path.join(self.work, "panel")})
        time.sleep(1.5)

    def spawn(self, argv, name, extra=None):
        env = dict(self.env, **(extra or {}))
        out = open(os.path.join(self.work, name + ".log"), "w")
        p = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(p)
        return p

    def xrandr(self, *args):
        return subprocess.run(["xrandr", *args], env=self.env, capture_output=True, text=True).returncode == 0

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        if getattr(self, "bus_pid", None):
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except OSError:
                pass


# ---------------------------------------------------------------------------------------------
# The show's pieces


def helper_script(events, plan):
    """A helper that lives 10-30 s, now and then writing a burst past the log's rotation size."""
    return f"""#!/bin/zsh
n=$(( $(cat '{plan}.n' 2>/dev/null || echo 0) + 1 ))
echo $n > '{plan}.n'
line=$(sed -n "${{n}}p" '{plan}')
life=${{line%% *}}; burst=${{line##* }}
[[ -z $life ]] && life=20 && burst=0
echo "start $(date +%s.%N) $$" >> '{events}'
echo "soak helper $n up for $life s"
trap 'echo "exit $(date +%s.%N) $$ term" >> "{events}"; exit 0' TERM INT
sleep $life &
wait $!
if (( burst > 0 )); then
  head -c $burst /dev/zero | tr '\\0' 'x' | fold -w 199
fi
echo "exit $(date +%s.%N) $$ own" >> '{events}'
exit 3
"""


def card_description(rng, minutes):
    """Virtual cards, output cabled to input; the input loses its signal and changes format now and
    then (the script counts frames since the input was enabled)."""
    script, frame = [], 0
    modes = ["1080p50", "1080i5994", "720p5994", "1080p5994"]
    while frame < (minutes + 15) * 60 * 60:
        frame += rng.randint(30 * 60, 120 * 60)
        if rng.random() < 0.5:
            script.append({"after": frame, "loseSignal": rng.randint(30, 240)})
        else:
            script.append({"after": frame, "mode": rng.choice(modes), "format": "yuv"})
    return {
        "driverVersion": "12.9 (virtual)",
        "cards": [
            {"name": CARD_OUT, "model": CARD_OUT, "output": {}},
            {"name": CARD_IN, "model": CARD_IN, "input": {"signal": {"mode": "1080p5994", "format": "yuv"},
                                                          "script": script}},
        ],
        "cables": [{"from": CARD_OUT, "to": CARD_IN}],
    }


class Stats:
    """Counters shared by the driver's threads and read by the sampler."""

    def __init__(self):
        self.lock = threading.Lock()
        self.bridge_calls = 0
        self.bridge_late = []  # (time, action, ms) answered after 2 s
        self.bridge_lost = []  # (time, action) delivered to the page and never answered
        self.bridge_unfetched = 0  # not taken by the page in time (it was loading)
        self.bridge_max_ms = 0.0
        self.bridge_errors = []
        # (time, device, seconds to first frames or None, errors, another screen's copy held the
        # device as it was assigned)
        self.sdi_assign = []
        self.sdi_fps = []  # (time, device, fps) while assigned, after the first second
        self.sdi_last = {}  # latest sdiStatus
        self.viewers = {}  # id -> Viewer
        self.viewer_rates = []  # (time, frames/s of a viewer that read a whole interval, capture rate)
        self.mv_polls = 0
        self.mv_poll_errors = 0
        self.capture = {}  # latest /status
        self.updates = 0
        self.corrupt_offers = 0
        self.installs_clicked = 0
        self.menu_rebuilds = 0
        self.menu_errors = 0
        self.reloads = self.navigations = self.zooms = 0
        self.unplugs = 0
        self.quiet = False
        self.notes = []

    def note(self, text):
        with self.lock:
            self.notes.append(f"{time.strftime('%H:%M:%S')} {text}")
        log(text)


class Bridge:
    """Bridge messages through the dashboard page (the stand-in's drive), or, in the sanitizer form,
    through the soak host's control port."""

    def __init__(self, base, stats, control_port=0):
        self.base, self.stats, self.control_port = base, stats, control_port
        self.lock = threading.Lock()
        self.sock = None
        self.stopping = False

    def call_control(self, body, timeout):
        if True:
            try:
                if self.sock is None:
                    self.sock = socket.create_connection(("127.0.0.1", self.control_port), timeout=timeout)
                    self.reader = self.sock.makefile("rb")
            except OSError:
                self.sock = None
                return {"timeout": True, "delivered": False}  # not listening (yet)
            try:
                self.sock.settimeout(timeout)
                self.sock.sendall(json.dumps(body).encode() + b"\n")
                line = self.reader.readline()
                if not line:
                    raise OSError("control port closed")
                return json.loads(line)
            except (OSError, ValueError):
                if self.sock:
                    self.sock.close()
                self.sock = None
                return {"timeout": True, "delivered": True}

    def call(self, body, timeout=6.0):
        # One message at a time, as a page's own controls send them: a reload or navigation never
        # cuts off a message in flight.
        with self.lock:
            return self.call_locked(body, timeout)

    def call_locked(self, body, timeout):
        if self.control_port:
            return self.account(body, self.call_control(body, timeout), timeout)
        req = urllib.request.Request(self.base + "/api/standin/drive/call",
                                     data=json.dumps(dict(body, timeout=timeout)).encode(),
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout + 5) as r:
                res = json.load(r)
        except OSError as e:
            if not self.stopping:
                self.stats.note(f"bridge driver: {e}")
            return None
        return self.account(body, res, timeout)

    def account(self, body, res, timeout):
        action = body.get("action") or next(iter(body))
        with self.stats.lock:
            if "action" in body:
                self.stats.bridge_calls += 1
            if res.get("timeout"):
                if res.get("delivered") and not self.stopping:
                    self.stats.bridge_lost.append((time.time(), action))
                    self.stats.notes.append(f"{time.strftime('%H:%M:%S')} bridge: {json.dumps(body)[:120]} "
                                            f"delivered and not answered within {timeout:g} s")
                else:
                    self.stats.bridge_unfetched += 1
                return None
            ms = float(res.get("ms") or 0)
            if "action" in body:
                self.stats.bridge_max_ms = max(self.stats.bridge_max_ms, ms)
                if ms > 2000:
                    self.stats.bridge_late.append((time.time(), action, ms))
            if res.get("error"):
                self.stats.bridge_errors.append((action, res["error"]))
        return res

    def wait_ready(self, deadline_s=60):
        end = time.time() + deadline_s
        while time.time() < end:
            r = self.call({"action": "list"}, timeout=3)
            if r and isinstance(r.get("reply"), dict):
                return r["reply"]
            time.sleep(0.5)
        return None


class Show:
    def __init__(self, args, env, base, work, stats, app_pid_fn):
        self.args, self.env, self.base, self.work, self.stats = args, env, base, work, stats
        self.bridge = Bridge(base, stats, args.control_port)
        self.stop = threading.Event()
        self.app_pid = app_pid_fn
        self.threads = []
        self.viewer_ids = itertools.count(1)

    def spawn(self, fn, name, seed):
        t = threading.Thread(target=self.guard, args=(fn, random.Random(seed)), name=name, daemon=True)
        self.threads.append(t)
        t.start()

    def guard(self, fn, rng):
        # A fault of the driver is reported, not hidden, and the activity goes on.
        while not self.stop.is_set():
            try:
                fn(rng)
                return
            except Exception as e:
                self.stats.note(f"driver thread {threading.current_thread().name} failed: {e!r}")
                self.sleep(1)

    def sleep(self, s):
        return self.stop.wait(s)

    def wait_loud(self):
        while self.stats.quiet and not self.stop.is_set():
            self.stop.wait(0.5)

    # -- screens: opened, reassigned and closed through the page's bridge
    def screens(self, rng):
        listing = self.bridge.wait_ready(120)
        if listing is None:
            self.stats.note("bridge: the dashboard page never answered")
            return
        open_keys = set(listing.get("open", []))
        while not self.stop.is_set():
            self.wait_loud()
            if self.stop.is_set():
                break
            r = self.bridge.call({"action": "list", "keys": ["proj", "stage", "s1", "s2"]})
            listing = r.get("reply") if r and isinstance(r.get("reply"), dict) else listing
            open_keys = set(listing.get("open", []))
            roll = rng.random()
            if "proj" not in open_keys or roll < 0.08:
                key = "proj" if "proj" not in open_keys else rng.choice(["stage", "s1", "s2"])
                self.bridge.call({"open": key})
                self.sleep(1.0)
            elif roll < 0.16 and open_keys - {"proj"}:
                self.bridge.call({"action": "close", "key": rng.choice(sorted(open_keys - {"proj"}))})
            elif roll < 0.19:
                self.bridge.call({"action": "close", "key": "proj"})
            else:
                key = "proj" if rng.random() < 0.8 or not open_keys - {"proj"} else rng.choice(sorted(open_keys - {"proj"}))
                self.assign(rng, key, listing)
            self.sleep(rng.uniform(2, 5))

    def assign(self, rng, key, listing):
        targets = [("display", d["id"]) for d in listing.get("displays", []) if d.get("id")]
        targets.append(("window", "window"))
        for d in listing.get("sdi", []):
            targets.append(("sdi", d["id"]))
        kind, target = rng.choice(targets)
        body = {"action": "assign", "key": key, "display": target}
        if kind == "sdi":
            body["mode"] = "1080p5994"
        # A card's output plays one screen: while another screen's copy has it, this one is refused
        # as busy, which is right, and is judged apart.
        held = any(k != key and st.get("device") == target and st.get("on")
                   for k, st in (listing.get("sdiStatus") or {}).items())
        self.bridge.call(body)
        if kind != "sdi":
            return
        start, first, hold, errors = time.time(), None, rng.uniform(3, 8), set()
        while time.time() - start < hold and not self.stop.is_set():
            r = self.bridge.call({"action": "list", "keys": [key]})
            st = ((r or {}).get("reply") or {}).get("sdiStatus", {}).get(key)
            now = time.time()
            if st:
                with self.stats.lock:
                    self.stats.sdi_last = dict(st, key=key, device=target)
                if st.get("error"):
                    errors.add(str(st["error"]))
                if first is None and st.get("frames", 0) > 0:
                    first = now - start
                if first is not None and now - start > first + 1.0:
                    with self.stats.lock:
                        self.stats.sdi_fps.append((now, target, float(st.get("fps", 0))))
            self.sleep(0.25)
        with self.stats.lock:
            self.stats.sdi_assign.append((start, target, first, "|".join(sorted(errors)), held))

    # -- the dashboard itself: reloaded, navigated, zoomed; the status menu rebuilt
    def dashboard(self, rng):
        self.sleep(20)
        while not self.stop.is_set():
            self.sleep(rng.uniform(15, 40))
            self.wait_loud()
            roll = rng.random()
            if roll < 0.35:
                self.bridge.call({"reload": True})
                with self.stats.lock:
                    self.stats.reloads += 1
            elif roll < 0.6:
                self.bridge.call({"navigate": f"/dashboard?visit={rng.randint(1, 10**6)}"})
                with self.stats.lock:
                    self.stats.navigations += 1
            else:
                self.zoom(rng)

    def zoom(self, rng):
        wins = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvix$"], env=self.env,
                              capture_output=True, text=True).stdout.split()
        if not wins:
            return
        keys = [rng.choice(["ctrl+plus", "ctrl+minus", "ctrl+0"]) for _ in range(rng.randint(1, 3))]
        subprocess.run(["xdotool", "windowactivate", "--sync", wins[0], "key", "--clearmodifiers", *keys],
                       env=self.env, capture_output=True, timeout=20)
        with self.stats.lock:
            self.stats.zooms += 1

    def menu(self, rng):
        while not self.stop.is_set():
            self.sleep(rng.uniform(5, 15))
            layout = self.menu_layout()
            with self.stats.lock:
                if layout is None:
                    self.stats.menu_errors += 1
                else:
                    self.stats.menu_rebuilds += 1

    def dbus(self, *args):
        pid = self.app_pid()
        r = subprocess.run(["gdbus", "call", "--session", "--dest", f"org.kde.StatusNotifierItem-{pid}-1",
                            "--object-path", "/MenuBar", "--method", args[0], "--", *args[1:]],
                           env=self.env, capture_output=True, text=True, timeout=20)
        if r.returncode != 0:
            self.stats.note(f"status menu {args[0].rsplit('.', 1)[-1]}: {r.stderr.strip()[:200]}")
            return None
        return r.stdout

    def menu_layout(self):
        if self.dbus("com.canonical.dbusmenu.AboutToShow", "0") is None:
            return None
        return self.dbus("com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")

    def click(self, label_re):
        layout = self.menu_layout() or ""
        for m in re.finditer(r"\((\d+), \{([^}]*)\}", layout):
            if re.search(r"'label': <'" + label_re, m.group(2)):
                self.dbus("com.canonical.dbusmenu.Event", m.group(1), "clicked", "<0>", "0")
                return True
        return False

    # -- update checks: the app checks every minute; one in ten offers a corrupt archive
    def updates(self, rng):
        n = 0
        while not self.stop.is_set():
            n += 1
            corrupt = rng.random() < 0.1 or n == 3  # one early on, so a short run takes that path too
            manifest = {"version": self.args.version, "url": "", "installNow": False, "venueKnown": True}
            if corrupt:
                name = f"Quorvix-99.{n}.zip"
                with open(os.path.join(self.work, "downloads", name), "wb") as f:
                    f.write(b"PK\x03\x04" + rng.randbytes(rng.randint(1000, 300000)))
                manifest.update(version=f"99.{n}", url=f"{self.base}/downloads/{name}", installNow=True)
                with self.stats.lock:
                    self.stats.corrupt_offers += 1
            tmp = os.path.join(self.work, "manifest.json.tmp")
            with open(tmp, "w") as f:
                json.dump(manifest, f)
            os.replace(tmp, os.path.join(self.work, "manifest.json"))
            if corrupt:
                # The dashboard is open, so the app leaves the install to the menu: take it.
                for _ in range(20):
                    if self.sleep(3) or self.click("Install Update Now"):
                        with self.stats.lock:
                            self.stats.installs_clicked += 1
                        break
            self.sleep(60 if not corrupt else 30)

    # -- a display unplugged and plugged back
    def displays(self, rng):
        d = Desktop.__new__(Desktop)
        d.env = self.env
        while not self.stop.is_set():
            if self.sleep(rng.uniform(6, 20)):
                break
            self.wait_loud()
            d.xrandr("--delmonitor", "Display-2")
            with self.stats.lock:
                self.stats.unplugs += 1
            self.sleep(rng.uniform(2, 6))
            d.xrandr("--setmonitor", "Display-2", MON + "+1920+0", "none")

    # -- multiview: one steady viewer, and 1 to 50 others coming and going
    def mv_url(self):
        return f"/mv.mjpg?device={CARD_IN.replace(' ', '%20')}&w=640&h=360&fps=20&q=0.6"

    def viewer(self, kind, rng, lifetime):
        vid = next(self.viewer_ids)
        rec = {"kind": kind, "frames": 0, "start": time.time(), "alive": True, "bytes": 0}
        with self.stats.lock:
            self.stats.viewers[vid] = rec
        try:
            s = socket.create_connection(("127.0.0.1", MV_PORT), timeout=10)
            s.sendall(f"GET {self.mv_url()} HTTP/1.1\r\nHost: 127.0.0.1:{MV_PORT}\r\n\r\n".encode())
            tail, end = b"", time.time() + lifetime
            cut = rng.randint(1000, 60000) if kind == "hangup" else None
            while time.time() < end and not self.stop.is_set() and not (kind != "steady" and self.stats.quiet):
                data = s.recv(4096 if kind == "slow" else 65536)
                if not data:
                    break
                chunk = tail + data
                rec["frames"] += chunk.count(b"--qxframe")
                tail = chunk[-9:]
                rec["bytes"] += len(data)
                if cut is not None and rec["bytes"] > cut:
                    break  # hang up in the middle of a frame
                if kind == "slow":
                    time.sleep(rng.uniform(0.05, 0.3))
            s.close()
        except OSError:
            pass
        finally:
            rec["alive"] = False
            rec["end"] = time.time()

    def multiview(self, rng):
        def steady():
            # Stays for the whole run; a drop (10 s without a byte, or the server hanging up) is
            # noted and the viewer comes back.
            while not self.stop.is_set():
                self.viewer("steady", random.Random(1), 10**9)
                if not self.stop.is_set():
                    self.stats.note("the steady multiview viewer was dropped; it joins again")
                    self.sleep(1)
        threading.Thread(target=steady, daemon=True).start()
        while not self.stop.is_set():
            self.wait_loud()
            with self.stats.lock:
                alive = sum(1 for v in self.stats.viewers.values() if v["alive"] and v["kind"] != "steady")
                for k in [k for k, v in self.stats.viewers.items() if not v["alive"] and time.time() - v["end"] > 30]:
                    del self.stats.viewers[k]
            want = rng.randint(1, 50)
            for _ in range(max(0, want - alive)):
                kind = rng.choices(["normal", "slow", "hangup"], [6, 2, 2])[0]
                threading.Thread(target=self.viewer, args=(kind, random.Random(rng.random()), rng.uniform(3, 40)),
                                 daemon=True).start()
            self.sleep(rng.uniform(3, 10))

    def polls(self, rng):
        while not self.stop.is_set():
            path = rng.choice(["/status", "/devices"])
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{MV_PORT}{path}", timeout=5) as r:
                    body = json.load(r)
                with self.stats.lock:
                    self.stats.mv_polls += 1
                    if path == "/status":
                        self.stats.capture = dict(body, fetched=time.time())
            except (OSError, ValueError) as e:
                with self.stats.lock:
                    self.stats.mv_poll_errors += 1
                self.stats.note(f"multiview poll {path}: {e}")
            self.sleep(rng.uniform(0.3, 2))

    def run(self, seed):
        for i, fn in enumerate([self.screens, self.dashboard, self.menu, self.updates, self.displays,
                                self.multiview, self.polls]):
            if fn == self.dashboard and self.args.asan:
                continue  # no web engine, no dashboard page
            self.spawn(fn, fn.__name__, seed * 100 + i)

    def quiet_down(self):
        """Holds the load off: viewers leave, screens close; the steady viewer stays."""
        self.stats.quiet = True
        listing = self.bridge.wait_ready(20) or {}
        for key in listing.get("open", []):
            self.bridge.call({"action": "close", "key": key})

    def resume(self):
        self.stats.quiet = False


# ---------------------------------------------------------------------------------------------
# Sampling


FIELDS = ["t", "phase", "app_rss_kb", "app_pss_kb", "web_rss_kb", "web_pss_kb", "web_procs", "fds", "threads",
          "zombies", "zombie_stuck", "children", "sdi_key", "sdi_device", "sdi_frames", "sdi_fps",
          "capture_fps", "viewers", "viewer_fps_min", "viewer_fps_median", "helper_starts", "helper_exits",
          "bridge_calls", "bridge_late", "bridge_lost", "bridge_max_ms"]


class Sampler:
    def __init__(self, app_pid, stats, events, csv_path):
        self.app_pid, self.stats, self.events = app_pid, stats, events
        self.csv = open(csv_path, "w")
        self.csv.write(",".join(FIELDS) + "\n")
        self.prev_zombies = set()
        self.stuck_zombies = 0
        self.prev_frames = {}
        self.prev_capture = None
        self.rows = []

    def sample(self, t0, phase):
        now = time.time()
        pid = self.app_pid
        kids = children_map()
        desc = descendants(pid, kids)
        web = [p for p, _, comm in desc if comm.startswith("QtWebEngine")]
        zombies = {p for p, state, _ in desc if state == "Z"}
        stuck = zombies & self.prev_zombies
        self.stuck_zombies += len(stuck)
        self.prev_zombies = zombies
        app_rss, app_pss = rollup(pid)
        web_mem = [rollup(p) for p in web]
        starts = exits = 0
        for line in read(self.events).splitlines():
            starts += line.startswith("start ")
            exits += line.startswith("exit ")
        with self.stats.lock:
            sdi = dict(self.stats.sdi_last)
            cap = dict(self.stats.capture)
            # Viewers that were reading across the whole interval, and their rate.
            rates = []
            for vid, v in self.stats.viewers.items():
                prev = self.prev_frames.get(vid)
                if v["alive"] and v["kind"] in ("normal", "steady") and prev is not None and prev[1] <= now - SAMPLE_S + 1:
                    rates.append((v["frames"] - prev[0]) / (now - prev[1]))
            self.prev_frames = {vid: (v["frames"], now) for vid, v in self.stats.viewers.items() if v["alive"]}
            alive = sum(1 for v in self.stats.viewers.values() if v["alive"])
            calls, late, lost, maxms = (self.stats.bridge_calls, len(self.stats.bridge_late),
                                        len(self.stats.bridge_lost), self.stats.bridge_max_ms)
        capture_fps = ""
        if cap.get("framesOut") is not None:
            if self.prev_capture and cap["framesOut"] >= self.prev_capture[0]:
                dt = cap["fetched"] - self.prev_capture[1]
                capture_fps = round((cap["framesOut"] - self.prev_capture[0]) / dt, 2) if dt > 2 else ""
            self.prev_capture = (cap["framesOut"], cap["fetched"])
        if rates and capture_fps != "":
            with self.stats.lock:
                self.stats.viewer_rates.append((now, min(rates), capture_fps))
        row = {
            "t": round(now - t0, 1), "phase": phase, "app_rss_kb": app_rss, "app_pss_kb": app_pss,
            "web_rss_kb": sum(r for r, _ in web_mem), "web_pss_kb": sum(p for _, p in web_mem),
            "web_procs": len(web), "fds": fd_count(pid), "threads": thread_count(pid), "zombies": len(zombies),
            "zombie_stuck": len(stuck), "children": len(kids.get(pid, [])),
            "sdi_key": sdi.get("key", ""), "sdi_device": sdi.get("device", ""), "sdi_frames": sdi.get("frames", ""),
            "sdi_fps": sdi.get("fps", ""), "capture_fps": capture_fps, "viewers": alive,
            "viewer_fps_min": round(min(rates), 2) if rates else "",
            "viewer_fps_median": round(statistics.median(rates), 2) if rates else "",
            "helper_starts": starts, "helper_exits": exits, "bridge_calls": calls, "bridge_late": late,
            "bridge_lost": lost, "bridge_max_ms": round(maxms, 1),
        }
        self.rows.append(row)
        self.csv.write(",".join(str(row[f]) for f in FIELDS) + "\n")
        self.csv.flush()
        return row


# ---------------------------------------------------------------------------------------------
# Judging and the plot


def helper_gaps(events):
    """Seconds from each exit of the helper to the next start."""
    gaps, last_exit = [], None
    for line in read(events).splitlines():
        parts = line.split()
        if parts[0] == "exit":
            last_exit = float(parts[1])
        elif parts[0] == "start" and last_exit is not None:
            gaps.append(float(parts[1]) - last_exit)
            last_exit = None
    return gaps


def judge(rows, stats, events, app_alive, args, quiet_rows):
    checks = []

    def check(name, ok, figure):
        checks.append((name, ok, figure))

    measured = [r for r in rows if r["phase"] != "warmup"]
    check("app alive, never restarted", app_alive, "alive" if app_alive else "DIED")
    base = quiet_rows[0] if quiet_rows else (measured[0] if measured else None)
    last = quiet_rows[-1] if len(quiet_rows) > 1 else (measured[-1] if measured else None)
    if base and last:
        growth = (last["app_pss_kb"] - base["app_pss_kb"]) / max(base["app_pss_kb"], 1) * 100
        rss_growth = (last["app_rss_kb"] - base["app_rss_kb"]) / max(base["app_rss_kb"], 1) * 100
        check("app memory within +5 %", growth <= 5,
              f"PSS {base['app_pss_kb'] / 1024:.0f}->{last['app_pss_kb'] / 1024:.0f} MiB ({growth:+.1f} %), "
              f"RSS {rss_growth:+.1f} %")
        wg = (last["web_pss_kb"] - base["web_pss_kb"]) / max(base["web_pss_kb"], 1) * 100
        # The engine's processes share much of their memory with the app (its libraries, the
        # buffers between the app and the renderers), and PSS divides that among the sharers as
        # their number changes: RSS, and the PSS of the app and the engine together, say whether
        # anything grew.
        web_rss = (last["web_rss_kb"] - base["web_rss_kb"]) / max(base["web_rss_kb"], 1) * 100
        both = base["app_pss_kb"] + base["web_pss_kb"], last["app_pss_kb"] + last["web_pss_kb"]
        check("web engine memory within +10 %", wg <= 10 or not base["web_pss_kb"],
              f"PSS {base['web_pss_kb'] / 1024:.0f}->{last['web_pss_kb'] / 1024:.0f} MiB ({wg:+.1f} %), "
              f"RSS {web_rss:+.1f} %; app and engine together PSS {both[0] / 1024:.0f}->{both[1] / 1024:.0f} MiB "
              f"({(both[1] - both[0]) / max(both[0], 1) * 100:+.1f} %)")
        check("fds within +-2", abs(last["fds"] - base["fds"]) <= 2, f"{base['fds']}->{last['fds']}")
        check("threads within +-2", abs(last["threads"] - base["threads"]) <= 2,
              f"{base['threads']}->{last['threads']}")
    stuck = sum(r["zombie_stuck"] for r in rows)
    check("no zombie for more than one sample", stuck == 0, f"{stuck} stuck")
    with stats.lock:
        assigns = [a for a in stats.sdi_assign if a[0] >= args.measure_from]
        fps = [f for f in stats.sdi_fps if f[0] >= args.measure_from]
        rates = [v for v in stats.viewer_rates if v[0] >= args.measure_from]
        late, lost = list(stats.bridge_late), list(stats.bridge_lost)
        calls, maxms = stats.bridge_calls, stats.bridge_max_ms
    # A device another screen plays on: a card refuses the second screen as busy (without frames),
    # a pretend device takes both.
    taken = [a for a in assigns if a[4]]
    refused = [a for a in taken if a[2] is None and "busy" in a[3]]
    wrong = [a for a in taken if a not in refused and (a[2] is None or a[2] > 1.0)]
    free = [a for a in assigns if not a[4]]
    slow = [a for a in free if a[2] is None or a[2] > 1.0]
    firsts = [a[2] for a in assigns if a[2] is not None]
    check("SDI frames within 1 s of assignment", not slow and not wrong and bool(free),
          f"{len(free) - len(slow)}/{len(free)} in time, worst "
          f"{max(firsts) if firsts else float('nan'):.2f} s; to a device another screen held: "
          f"{len(refused)} refused as busy, {len(taken) - len(refused) - len(wrong)} in time, {len(wrong)} neither")
    by_dev = {}
    for _, dev, f in fps:
        by_dev.setdefault(dev, []).append(f)
    low = {d: min(v) for d, v in by_dev.items()}
    check("SDI keeps 60 fps while assigned", bool(fps) and all(m >= 59 for m in low.values()),
          "; ".join(f"{d}: min {min(v):.1f} median {statistics.median(v):.1f}" for d, v in by_dev.items()) or "no data")
    bad_rates = [r for r in rates if r[1] < 0.9 * r[2]]
    check("viewers get frames at the capture's rate", bool(rates) and not bad_rates,
          f"{len(rates) - len(bad_rates)}/{len(rates)} samples with the slowest whole-interval viewer >= 90 % of "
          f"the capture's rate" + (f"; worst {min(r[1] / r[2] for r in bad_rates if r[2]):.2f}x" if bad_rates else ""))
    check("bridge answers within 2 s", not late and not lost,
          f"{calls} calls, max {maxms:.0f} ms, {len(late)} late, {len(lost)} unanswered")
    gaps = [g for g in helper_gaps(events)]
    gaps_m = gaps
    # The supervisor takes the helper for ended once its group has had its 2 s grace after the shell's
    # exit, and starts it again 5 s after that: 7 s from the shell's exit to the next start line.
    bad_gaps = [g for g in gaps_m if not 6.5 <= g <= 7.5]
    check("helper restarted 5 s after each exit (+2 s group grace)", bool(gaps_m) and not bad_gaps,
          f"{len(gaps_m)} restarts, exit-to-start min {min(gaps_m, default=0):.2f} max {max(gaps_m, default=0):.2f} s")
    return checks


def plot(rows, path, warmup_s, quiet_rows):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return "matplotlib missing (apt-get install python3-matplotlib)"
    t = [r["t"] / 60 for r in rows]
    fig, ax = plt.subplots(3, 1, figsize=(11, 9), sharex=True)
    ax[0].plot(t, [r["app_pss_kb"] / 1024 for r in rows], label="app PSS")
    ax[0].plot(t, [r["app_rss_kb"] / 1024 for r in rows], label="app RSS", alpha=0.6)
    ax[0].plot(t, [r["web_pss_kb"] / 1024 for r in rows], label="web engine PSS (all processes)")
    ax[0].set_ylabel("MiB")
    ax[1].plot(t, [r["fds"] for r in rows], label="app fds")
    ax[1].plot(t, [r["viewers"] for r in rows], label="multiview viewers (driver)", alpha=0.5)
    ax[1].set_ylabel("count")
    ax[2].plot(t, [r["threads"] for r in rows], label="app threads")
    ax[2].set_ylabel("count")
    ax[2].set_xlabel("minutes")
    for a in ax:
        a.axvline(warmup_s / 60, color="grey", linestyle="--", linewidth=1)
        for q in quiet_rows:
            a.axvline(q["t"] / 60, color="green", alpha=0.3, linewidth=1)
        a.legend(loc="upper left", fontsize=8)
        a.grid(alpha=0.3)
    ax[0].set_title("Quorvix soak (grey: end of warm-up; green: quiet samples)")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    return None


# ---------------------------------------------------------------------------------------------


def ensure_matplotlib():
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        if os.geteuid() == 0 and shutil.which("apt-get"):
            subprocess.run(["apt-get", "install", "-y", "-q", "python3-matplotlib"], capture_output=True)


def main():
    # Debian's matplotlib belongs to Debian's python: run under it when this one lacks matplotlib.
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        ensure_matplotlib()
        if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    # A stop from outside (kill, a closed terminal) ends the run through the cleanup below.
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--minutes", type=float, default=60, help="measured minutes after the warm-up")
    p.add_argument("--warmup", type=float, default=5, help="warm-up minutes")
    p.add_argument("--short", action="store_true", help="5 minutes in all: 2 of warm-up, 3 measured")
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--out", default="", help="results folder (default: a new folder in /tmp)")
    p.add_argument("--bundle", default=os.path.join(ROOT, "build", "Quorvix.app"),
                   help="the bundle to copy and run (default build/Quorvix.app)")
    p.add_argument("--asan", action="store_true",
                   help="run a sanitizer build without the web engine (see --app); the screens are driven "
                        "through the app's own screens owner by the soak's driver program")
    p.add_argument("--app", default="", help="run this executable instead of the bundle's")
    p.add_argument("--quiet-every", type=float, default=10, help="minutes between quiet samples")
    args = p.parse_args()
    if args.short:
        args.minutes, args.warmup, args.quiet_every = 3, 2, 1.5
    seed = args.seed if args.seed is not None else random.SystemRandom().randint(1, 10**6)
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="qx-soak-")
    out = os.path.abspath(args.out) if args.out else work
    os.makedirs(out, exist_ok=True)
    log(f"soak: seed {seed}; work folder {work}; results in {out}")

    # A copy of the bundle, so that a rebuild does not change what runs.
    bundle = os.path.join(work, "Applications", "Quorvix.app")
    shutil.copytree(args.bundle, bundle, symlinks=True)
    exe = args.app or os.path.join(bundle, "Contents", "MacOS", "quorvix")
    args.control_port = 0
    if args.asan:
        if not args.app:
            raise SystemExit("soak: --asan needs --app, the sanitizer build's qx_soak_host")
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            args.control_port = probe.getsockname()[1]
    if args.app:
        exe = os.path.join(work, "quorvix-under-test")
        shutil.copy2(args.app, exe)
    with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
        args.version = plistlib.load(f).get("CFBundleShortVersionString", "1.0")

    home = os.path.join(work, "home")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                             "XAUTHORITY", "SESSION_MANAGER")}
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=os.path.join(work, "run"), QT_QUICK_BACKEND="software",
               QX_UPDATE_INTERVAL_S="60", QX_DECKLINK_SIM=os.path.join(work, "cards.json"), TMPDIR=os.path.join(work, "tmp"))
    for d in (env["XDG_CONFIG_HOME"] + "/Quorvix", env["XDG_RUNTIME_DIR"], env["TMPDIR"], os.path.join(work, "downloads"),
              os.path.join(home, "tarvel-bridge")):
        os.makedirs(d, mode=0o700, exist_ok=True)
    if os.geteuid() == 0:
        env.update(QTWEBENGINE_DISABLE_SANDBOX="1", QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox")
    if args.asan:
        env["QX_SOAK_CONTROL_PORT"] = str(args.control_port)
        env["ASAN_OPTIONS"] = f"detect_leaks=1:halt_on_error=0:log_path={out}/asan"
        env["UBSAN_OPTIONS"] = f"print_stacktrace=1:halt_on_error=0:log_path={out}/ubsan"
        supp = os.path.join(ROOT, "tests", "support", "lsan.supp")
        if os.path.exists(supp):
            env["LSAN_OPTIONS"] = f"suppressions={supp}"
    total_min = args.warmup + args.minutes
    with open(env["QX_DECKLINK_SIM"], "w") as f:
        json.dump(card_description(rng, total_min), f, indent=1)

    stats = Stats()
    desktop = Desktop(work, env)
    standin = app = None
    show = None
    quiet_maps = []  # mapping_pss() at each quiet sample: what the growth is made of
    quiet_web_maps = []  # web_mapping_rss() at each quiet sample
    try:
        desktop.start()
        standin = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "standin_service.py"), "--port", "0",
                                    "--drive", "--manifest-file", os.path.join(work, "manifest.json"),
                                    "--downloads", os.path.join(work, "downloads"), "--until-stdin-closes"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=open(os.path.join(out, "standin.log"), "w"), text=True)
        base = standin.stdout.readline().split()[1]
        with open(os.path.join(work, "manifest.json"), "w") as f:
            json.dump({"version": args.version, "url": "", "installNow": False, "venueKnown": True}, f)
        # A computer set up as a helper, whose helper keeps exiting.
        helper_dir = os.path.join(home, "tarvel-bridge")
        events, plan = os.path.join(out, "helper-events.txt"), os.path.join(work, "helper-plan.txt")
        with open(plan, "w") as f:
            for _ in range(int(total_min * 60 / 10) + 50):
                burst = ROTATE_BYTES + rng.randint(1, 500_000) if rng.random() < 0.15 else 0
                f.write(f"{rng.randint(10, 30)} {burst}\n")
        with open(os.path.join(helper_dir, ".env"), "w") as f:
            f.write(f"CAMPUS=hlw\nROLE=media\nVENUE=\nTARVEL_BASE_URL={base}\nLOCAL_PANEL_PORT=7700\n")
        with open(os.path.join(helper_dir, "start.command"), "w") as f:
            f.write(helper_script(events, plan))
        os.chmod(os.path.join(helper_dir, "start.command"), 0o755)
        conf = configparser.RawConfigParser()
        conf.optionxform = str
        conf["General"] = {"dashboardBase": base, "qxMVPretend": "true", "qxSDIPretend": "true", "tookOver": "true",
                           "stayPut": "true", "noLoginItem": "true"}
        with open(os.path.join(env["XDG_CONFIG_HOME"], "Quorvix", "Quorvix.conf"), "w") as f:
            conf.write(f, space_around_delimiters=False)

        app = subprocess.Popen([exe], env=env, stdout=open(os.path.join(out, "app.log"), "w"),
                               stderr=subprocess.STDOUT, cwd=work)
        log(f"soak: app pid {app.pid}, stand-in {base}, display {desktop.display}")
        show = Show(args, env, base, work, stats, lambda: app.pid)
        # The helper runs: open the dashboard from the status menu, as a user does.
        for _ in range(0 if args.asan else 60):
            if show.click("Open Dashboard"):
                break
            time.sleep(1)
        else:
            if not args.asan:
                stats.note("status menu: no Open Dashboard item")
        t0 = time.time()
        args.measure_from = t0 + args.warmup * 60
        show.run(seed)
        sampler = Sampler(app.pid, stats, events, os.path.join(out, "soak.csv"))
        # Quiet samples: at the end of the warm-up (the reference), every few minutes, and at the end.
        end = t0 + total_min * 60
        quiet_at = [args.measure_from - QUIET_S]
        while quiet_at[-1] + args.quiet_every * 60 < end - QUIET_S - 60:
            quiet_at.append(quiet_at[-1] + args.quiet_every * 60)
        quiet_at.append(end - QUIET_S - 2)
        quiet_rows, next_sample = [], t0 + SAMPLE_S
        while time.time() < end and app.poll() is None:
            time.sleep(max(0, min([next_sample] + quiet_at[:1]) - time.time()))
            if app.poll() is not None:
                break
            if quiet_at and time.time() >= quiet_at[0] - 0.5:
                quiet_at.pop(0)
                show.quiet_down()
                time.sleep(QUIET_S)
                row = sampler.sample(t0, "quiet")
                quiet_rows.append(row)
                quiet_maps.append(mapping_pss(app.pid))
                quiet_web_maps.append(web_mapping_rss(app.pid))
                log(f"quiet sample: app PSS {row['app_pss_kb'] // 1024} MiB, web PSS {row['web_pss_kb'] // 1024} MiB, "
                    f"fds {row['fds']}, threads {row['threads']}")
                show.resume()
                next_sample = time.time() + SAMPLE_S
                continue
            row = sampler.sample(t0, "warmup" if time.time() < args.measure_from else "run")
            next_sample += SAMPLE_S
            if len(sampler.rows) % 6 == 0:
                log(f"t={row['t'] / 60:.1f} min: app PSS {row['app_pss_kb'] // 1024} MiB, web PSS "
                    f"{row['web_pss_kb'] // 1024} MiB ({row['web_procs']} procs), fds {row['fds']}, threads "
                    f"{row['threads']}, viewers {row['viewers']}, sdi {row['sdi_device']} {row['sdi_fps']} fps, "
                    f"helper {row['helper_starts']} starts, bridge {row['bridge_calls']} calls")
        app_alive = app.poll() is None
        if not app_alive:
            stats.note(f"the app ended with status {app.returncode}")
    finally:
        if show:
            show.bridge.stopping = True
            show.stop.set()
        if app and app.poll() is None:
            app.terminate()
            try:
                app.wait(20)
            except subprocess.TimeoutExpired:
                stats.note("the app did not end within 20 s of SIGTERM")
                app.kill()
        if standin:
            standin.stdin.close()
            standin.wait(10)
        desktop.stop()

    with open(os.path.join(out, "sdi-assignments.csv"), "w") as f:
        f.write("t,device,first_frames_s,errors,held_by_another_screen\n")
        for start, dev, first, errs, held in stats.sdi_assign:
            f.write(f"{start - t0:.1f},{dev},{'' if first is None else round(first, 3)},\"{errs}\",{int(held)}\n")
    checks = judge(sampler.rows, stats, events, app_alive, args, quiet_rows)
    problem = plot(sampler.rows, os.path.join(out, "soak.png"), args.warmup * 60, quiet_rows)
    with stats.lock:
        extra = (f"helper starts {sum(1 for l in read(events).splitlines() if l.startswith('start'))}; "
                 f"updates: {stats.corrupt_offers} corrupt offers, {stats.installs_clicked} installs tried; "
                 f"menu rebuilds {stats.menu_rebuilds} ({stats.menu_errors} failed); reloads {stats.reloads}, "
                 f"navigations {stats.navigations}, zooms {stats.zooms}; unplugs {stats.unplugs}; "
                 f"multiview polls {stats.mv_polls} ({stats.mv_poll_errors} failed); "
                 f"bridge not fetched while the page loaded: {stats.bridge_unfetched}; "
                 f"bridge errors {len(stats.bridge_errors)}")
        notes = list(stats.notes)
    passed = all(ok for _, ok, _ in checks)
    summary = [f"soak seed {seed}: {args.warmup:g} min warm-up + {args.minutes:g} min: "
               f"{'PASS' if passed else 'MISS'} "
               + "; ".join(f"{name}: {'ok' if ok else 'MISS'} ({fig})" for name, ok, fig in checks)]
    if len(quiet_maps) > 1:
        extra += "\napp PSS change by mapping, first to last quiet sample: " + growth_by_mapping(quiet_maps[0], quiet_maps[-1])
        if len(quiet_maps) > 2:
            extra += "\n  and from the second quiet sample: " + growth_by_mapping(quiet_maps[1], quiet_maps[-1])
        extra += ("\nweb engine RSS change by mapping (its processes together), first to last quiet sample: "
                  + growth_by_mapping(quiet_web_maps[0], quiet_web_maps[-1]))
    summary += [extra] + ([problem] if problem else []) + notes
    text = "\n".join(summary) + "\n"
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write(text)
    print(text, end="")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
