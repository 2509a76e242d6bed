#!/usr/bin/env python3
"""A local stand-in of the Quorvix web service, for tests and the demo.

Python 3 standard library only. It listens on 127.0.0.1 and serves:

  GET /api/bridge/install/<code>?app=1   the installer script for a known setup code (zsh);
                                         an unknown code gets HTTP 404
  GET /dashboard                         a dashboard page: a setup command and a control panel
                                         for this computer's screens (the qxScreens bridge)
  GET /screens-out?o=<key>               a screen page: the key, a clock and a moving bar
  GET /api/mac-app?campus=..&have=..     the update manifest (by default: no newer version)
  GET /downloads/<name>                  a file of the --downloads folder (update archives)
  GET /api/standin/requests              the requests seen so far, with their Cookie headers (JSON)
  GET /health                            "ok"

Usage: python3 tools/standin_service.py --port N [--bind 127.0.0.1] [--code CODE[:KIND]]...
With --port 0 a free port is chosen. The first line on standard output is always
"QX-STANDIN http://<bind>:<port>" so that a caller can learn the address.
See tools/README.md for the setup codes and installer kinds.
"""

import argparse
import html
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

DEMO_CODE = "demo-setup-code-0123456789"

# Installer kinds, by what the script does:
#   ok       prints coloured progress, writes start.command and .env into $QX_DIR, exits 0
#   slow     like ok, but waits SLOW_SECONDS before writing (lets a caller act while it runs)
#   nofiles  prints progress and exits 0 without writing anything
#   fail     prints an error and exits 3
KINDS = ("ok", "slow", "nofiles", "fail")
SLOW_SECONDS = 3

CODE_RE = re.compile(r"^[A-Za-z0-9_-]{20,40}$")
DOWNLOAD_RE = re.compile(r"^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$")

ESC = "\\033"  # written into the script; printf turns it into the escape character


def installer_script(kind, base, env):
    """The zsh script that the installer route answers with."""
    lines = [
        "#!/bin/zsh",
        "# Quorvix helper installer (local stand-in)",
        "set -e",
        'if [[ -z "$QX_DIR" ]]; then',
        f"  printf '{ESC}[31mQX_DIR is not set{ESC}[0m\\n' >&2",
        "  exit 2",
        "fi",
        f"printf '{ESC}[1;36m==>{ESC}[0m Setting up the Quorvix helper in %s\\n' \"$QX_DIR\"",
        f"printf '{ESC}[2m    running under the app: %s{ESC}[0m\\n' \"${{QUORVIX_APP:-0}}\"",
    ]
    if kind == "fail":
        lines += [
            f"printf '{ESC}[31m✗ This setup command has expired.{ESC}[0m Create a new one in Connections.\\n'",
            "exit 3",
        ]
        return "\n".join(lines) + "\n"
    if kind == "nofiles":
        lines += [
            f"printf '{ESC}[33m!{ESC}[0m Nothing to install for this computer.\\n'",
            "exit 0",
        ]
        return "\n".join(lines) + "\n"
    if kind == "slow":
        lines += [
            f"printf '{ESC}[1;36m==>{ESC}[0m Downloading the helper...\\n'",
            f"sleep {SLOW_SECONDS}",
        ]
    env_text = "".join(f"{k}={v}\n" for k, v in env.items())
    lines += [
        'mkdir -p "$QX_DIR"',
        f"printf '{ESC}[32m✓{ESC}[0m Writing the configuration\\n'",
        "cat > \"$QX_DIR/.env\" <<'QX_ENV_EOF'",
        env_text + "QX_ENV_EOF",
        f"printf '{ESC}[32m✓{ESC}[0m Writing the start script\\n'",
        "cat > \"$QX_DIR/start.command\" <<'QX_START_EOF'",
        "#!/bin/zsh",
        "# The stand-in helper: says it is alive now and then until it is signalled.",
        'cd "${0:A:h}"',
        'echo "stand-in helper started (pid $$)"',
        "trap 'echo \"stand-in helper stopping\"; exit 0' TERM INT",
        "while true; do",
        '  echo "stand-in helper alive $(date +%H:%M:%S)"',
        "  sleep 30 &",
        "  wait $!",
        "done",
        "QX_START_EOF",
        'chmod +x "$QX_DIR/start.command"',
        f"printf '{ESC}[1;32mAll files written.{ESC}[0m\\n'",
        "exit 0",
    ]
    return "\n".join(lines) + "\n"


DASHBOARD_PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>Quorvix Dashboard (stand-in)</title>
<style>
body { font-family: sans-serif; margin: 1.5em 2em; background: #15171c; color: #e6e6e6; }
h1 { margin: 0 0 .2em; } h2 { margin: 1.2em 0 .4em; font-size: 1.15em; color: #9fc3ff; }
code { background: #262a33; padding: .2em .4em; }
table { border-collapse: collapse; margin: .3em 0; }
th, td { border: 1px solid #333a46; padding: .25em .6em; text-align: left; font-size: .92em; }
th { background: #20242c; }
button, select, input { font-size: .92em; margin: .1em; }
.bad { color: #ff8a80; } .ok { color: #9be29b; } .dim { color: #8a8f99; }
#log { white-space: pre-wrap; font-family: monospace; font-size: .85em; max-height: 16em; overflow: auto;
       background: #0d0f13; padding: .5em; border: 1px solid #333a46; }
</style></head>
<body>
<h1>Quorvix Dashboard</h1>
<p class="dim">Local stand-in of the web service at @@BASE@@.</p>
<h2>Connections</h2>
<p>Setup command for a Main Computer:</p>
<p><code id="setup">curl -fsSL '@@BASE@@/api/bridge/install/@@CODE@@?app=1' | zsh</code></p>
<h2>Screens</h2>
<p><button id="open-proj" onclick="openScreen('proj')">Open projection screen</button>
<button id="open-stage" onclick="openScreen('stage')">Open stage screen</button>
<input id="other-key" placeholder="another key" size="12"><button id="open-other" onclick="openScreen(val('other-key'))">Open</button>
<button id="list" onclick="listScreens(true)">List screens</button>
<span id="bridge-state" class="dim"></span></p>
<table id="screens"><thead><tr><th>Screen</th><th>Open</th><th>Assigned to</th><th>SDI mode</th><th>SDI status</th><th>Assign</th><th></th></tr></thead><tbody></tbody></table>
<h2>Displays</h2>
<table id="displays"><thead><tr><th>Id</th><th>Name</th><th>Size (px)</th><th>Main</th><th>Dashboard</th></tr></thead><tbody></tbody></table>
<h2>SDI outputs</h2>
<table id="sdi"><thead><tr><th>Id</th><th>Name</th><th>Model</th></tr></thead><tbody></tbody></table>
<p class="dim">Desktop Video: <span id="desktop-video">-</span></p>
<h2>Reveal a presentation</h2>
<p><input id="reveal-lib" placeholder="library" size="12"> <input id="reveal-name" placeholder="presentation" size="16">
<input id="reveal-path" placeholder="or a path (~ for home)" size="24"> <button id="reveal" onclick="reveal()">Reveal</button></p>
<h2>Replies</h2>
<div id="reply"></div>
<div id="log"></div>
<script>
var keys = ['proj', 'stage'];
var last = null;
function $(id) { return document.getElementById(id); }
function val(id) { return $(id).value; }
// What a reply says about a key: its own member only, never one that every object has
// ("constructor", "toString", "__proto__" are keys like any other).
function own(o, k) { return Object.prototype.hasOwnProperty.call(o, k) ? o[k] : undefined; }
function esc(s) { return String(s).replace(/[&<>"]/g, function (c) { return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'}[c]; }); }
function handler() {
  return window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qxScreens;
}
function log(text, cls) {
  var line = document.createElement('div');
  line.textContent = new Date().toLocaleTimeString() + '  ' + text;
  if (cls) line.className = cls;
  $('log').insertBefore(line, $('log').firstChild);
}
// Posts one message; every reply and error is logged unless quiet.
function post(body, quiet) {
  var h = handler();
  if (!h) { $('bridge-state').textContent = 'no screens bridge (open this page in Quorvix)'; return Promise.reject(new Error('no screens bridge')); }
  return Promise.resolve(h.postMessage(body)).then(function (r) {
    if (!quiet) { log(JSON.stringify(body) + '  ->  ' + JSON.stringify(r), 'ok'); $('reply').textContent = JSON.stringify(r, null, 2); }
    return r;
  }, function (e) {
    log(JSON.stringify(body) + '  ->  error: ' + e.message, 'bad');
    $('reply').textContent = 'error: ' + e.message;
    throw e;
  });
}
function openScreen(key) {
  if (!key) return;
  if (keys.indexOf(key) < 0) keys.push(key);
  window.open('/screens-out?o=' + encodeURIComponent(key));
  setTimeout(function () { listScreens(false); }, 500);
}
function targetsFor(r, current) {
  var opts = [['none', 'none'], ['window', 'window']];
  r.displays.forEach(function (d, i) { opts.push([d.id, 'display ' + (i + 1) + ': ' + d.name + ' (' + d.w + 'x' + d.h + ')']); });
  r.sdi.forEach(function (d) { opts.push([d.id, 'SDI: ' + d.name]); });
  return opts.map(function (o) {
    return '<option value="' + esc(o[0]) + '"' + (o[0] === current ? ' selected' : '') + '>' + esc(o[1]) + '</option>';
  }).join('');
}
function render(r) {
  last = r;
  $('bridge-state').textContent = '';
  r.open.forEach(function (k) { if (keys.indexOf(k) < 0) keys.push(k); });
  $('displays').tBodies[0].innerHTML = r.displays.map(function (d) {
    return '<tr><td>' + esc(d.id) + '</td><td>' + esc(d.name) + '</td><td>' + d.w + ' x ' + d.h + '</td><td>' +
      (d.main ? 'yes' : '') + '</td><td>' + (d.dashboard ? 'yes' : '') + '</td></tr>';
  }).join('');
  $('sdi').tBodies[0].innerHTML = r.sdi.length ? r.sdi.map(function (d) {
    return '<tr><td>' + esc(d.id) + '</td><td>' + esc(d.name) + '</td><td>' + esc(d.model) + '</td></tr>';
  }).join('') : '<tr><td colspan="3" class="dim">none</td></tr>';
  $('desktop-video').textContent = r.desktopVideo === null ? 'not installed' : r.desktopVideo;
  var rows = $('screens').tBodies[0];
  // Rows are rebuilt unless a choice in them is being made.
  var active = document.activeElement;
  if (active && active.tagName === 'SELECT' && rows.contains(active)) return;
  rows.innerHTML = keys.map(function (k, i) {
    var st = own(r.sdiStatus, k), saved = own(r.saved, k), mode = own(r.modes, k);
    var status = st ? (st.on ? 'on' : 'off') + ', ' + st.frames + ' frames, ' + st.fps + ' fps' + (st.error ? ', ' + st.error : '') : '';
    var modes = r.sdiModes.map(function (m) {
      return '<option' + (m === mode ? ' selected' : '') + '>' + esc(m) + '</option>';
    }).join('');
    return '<tr data-key="' + esc(k) + '"><td>' + esc(k) + '</td><td>' + (r.open.indexOf(k) >= 0 ? 'open' : '') + '</td><td>' +
      esc(saved || '') + '</td><td>' + esc(mode || '') + '</td><td>' + esc(status) + '</td><td>' +
      '<select class="target" id="target-' + i + '">' + targetsFor(r, saved) + '</select>' +
      '<select class="mode" id="mode-' + i + '">' + modes + '</select>' +
      '<button class="assign" id="assign-' + i + '" onclick="assign(' + i + ')">Assign</button></td><td>' +
      '<button class="close" id="close-' + i + '" onclick="closeScreen(' + i + ')">Close</button></td></tr>';
  }).join('');
}
function listScreens(loud) {
  return post({action: 'list', keys: keys}, !loud).then(render, function () {});
}
function assign(i) {
  document.activeElement.blur();
  var body = {action: 'assign', key: keys[i], display: val('target-' + i)};
  if (body.display.indexOf('dl:') === 0) body.mode = val('mode-' + i);
  post(body).then(function () { listScreens(false); }, function () {});
}
function closeScreen(i) {
  post({action: 'close', key: keys[i]}).then(function () { listScreens(false); }, function () {});
}
function reveal() {
  var body = {action: 'reveal'};
  ['lib', 'name', 'path'].forEach(function (f) { if (val('reveal-' + f)) body[f] = val('reveal-' + f); });
  post(body).catch(function () {});
}
// Displays come and go: the tables follow without anyone asking.
listScreens(false);
setInterval(function () { if (!document.hidden) listScreens(false); }, 2000);
</script>
</body></html>
"""

# With --drive, the dashboard page also takes bridge messages from whoever steers the stand-in
# (a soak or load driver): it fetches them from the service, posts each to the screens bridge as
# the page's own controls do, and sends back the reply with the time the bridge took, measured in
# the page. "open" and "reload"/"navigate" stand for the page's own window.open and navigation.
DRIVE_SCRIPT = r"""<script>
(function () {
  function send(id, result) {
    return fetch('/api/standin/drive/reply', {method: 'POST', headers: {'Content-Type': 'application/json'},
                 body: JSON.stringify(Object.assign({id: id}, result))});
  }
  function run(c) {
    if (c.open) { window.open('/screens-out?o=' + encodeURIComponent(c.open)); return send(c.id, {reply: null, ms: 0}); }
    // A page that leaves takes nothing more: the next page fetches what follows.
    if (c.reload) { return send(c.id, {reply: null, ms: 0}).then(function () { location.reload(); return new Promise(function () {}); }); }
    if (c.navigate) { return send(c.id, {reply: null, ms: 0}).then(function () { location.href = c.navigate; return new Promise(function () {}); }); }
    var body = Object.assign({}, c), t0 = performance.now();
    delete body.id;
    return post(body, true).then(function (r) { return send(c.id, {reply: r, ms: performance.now() - t0}); },
                                   function (e) { return send(c.id, {error: String(e && e.message), ms: performance.now() - t0}); });
  }
  function loop() {
    fetch('/api/standin/drive/next').then(function (r) { return r.json(); }).then(function (cs) {
      return cs.reduce(function (p, c) { return p.then(function () { return run(c); }); }, Promise.resolve());
    }).then(loop, function () { setTimeout(loop, 500); });
  }
  loop();
})();
</script>
"""

SCREEN_PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>Screen @@KEY@@</title>
<style>
html, body { margin: 0; height: 100%; background: #102040; color: #fff; font-family: sans-serif; overflow: hidden; }
body { display: flex; flex-direction: column; align-items: center; justify-content: center; }
#key { font-size: 12vw; font-weight: bold; }
#clock { font-size: 5vw; font-variant-numeric: tabular-nums; }
#frame { font-size: 2vw; color: #9fc3ff; font-variant-numeric: tabular-nums; }
#track { position: absolute; left: 0; right: 0; bottom: 6vh; height: 3vh; background: #1c3460; }
#bar { position: absolute; top: 0; bottom: 0; width: 12vw; background: #ffcc33; }
</style></head>
<body><div id="key">@@KEY@@</div><div id="clock"></div><div id="frame"></div>
<div id="track"><div id="bar"></div></div>
<script>
// The clock and a bar that sweeps once every two seconds, moved on every animation frame: a copy
// of this page shows at a glance whether it is live.
var frames = 0;
function tick() { document.getElementById('clock').textContent = new Date().toLocaleTimeString(); }
function step(now) {
  frames += 1;
  var track = document.getElementById('track').clientWidth, bar = document.getElementById('bar').clientWidth;
  var t = (now % 2000) / 2000;
  document.getElementById('bar').style.left = Math.round(t * (track - bar)) + 'px';
  document.getElementById('frame').textContent = 'frame ' + frames;
  window.qxFrames = frames;
  requestAnimationFrame(step);
}
tick(); setInterval(tick, 250); requestAnimationFrame(step);
</script>
</body></html>
"""


class Service:
    def __init__(self, codes, app_version, app_url, env_overrides, install_now=False, venue_known=True,
                 manifest_file="", downloads=""):
        self.codes = codes  # code -> kind
        self.app_version = app_version
        self.app_url = app_url
        self.env_overrides = env_overrides
        self.install_now = install_now
        self.venue_known = venue_known
        self.manifest_file = manifest_file  # served as the manifest, as written, when set
        self.downloads = downloads  # folder of files served under /downloads/
        self.base = ""
        self.lock = threading.Lock()
        self.requests = []  # (path, Cookie header) served, newest last
        self.drive = None  # a Drive when the page is steered (--drive)


class Drive:
    """Bridge messages handed to the dashboard page and the replies it sends back."""

    def __init__(self):
        self.cond = threading.Condition()
        self.queue = []  # commands not yet fetched by the page
        self.replies = {}  # id -> reply record
        self.next_id = 1
        self.fetched = set()  # ids the page has taken and not yet answered

    def call(self, command, timeout):
        """Queues a command and waits up to timeout seconds for the page's reply; without one, says
        whether the page had taken the command ("delivered") or never fetched it."""
        with self.cond:
            cid = self.next_id
            self.next_id += 1
            self.queue.append(dict(command, id=cid))
            self.cond.notify_all()
            deadline = time.monotonic() + timeout
            while cid not in self.replies:
                left = deadline - time.monotonic()
                if left <= 0:
                    # Not answered: drop it (a page that fetches it later finds nothing to answer).
                    self.queue = [c for c in self.queue if c["id"] != cid]
                    delivered = cid in self.fetched
                    self.fetched.discard(cid)
                    return {"timeout": True, "delivered": delivered}
                self.cond.wait(left)
            return self.replies.pop(cid)

    def take(self, wait):
        """The queued commands, waiting up to wait seconds for one."""
        with self.cond:
            self.cond.wait_for(lambda: self.queue, wait)
            taken, self.queue = self.queue, []
            self.fetched.update(c["id"] for c in taken)
            return taken

    def reply(self, record):
        with self.cond:
            self.replies[record.get("id")] = record
            self.fetched.discard(record.get("id"))
            # Replies nobody waits for any more are not kept.
            if len(self.replies) > 100:
                self.replies.pop(next(iter(self.replies)))
            self.cond.notify_all()


def make_handler(service):
    class Handler(BaseHTTPRequestHandler):
        server_version = "QuorvixStandin/1"

        def log_message(self, fmt, *args):  # keep the caller's output clean
            sys.stderr.write("standin: " + (fmt % args) + "\n")

        def send(self, status, body, content_type):
            data = body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        def do_HEAD(self):
            self.do_GET()

        def do_GET(self):
            url = urlsplit(self.path)
            query = parse_qs(url.query)
            path = url.path
            if service.drive and path == "/api/standin/drive/next":
                self.send(200, json.dumps(service.drive.take(10)), "application/json")
                return
            with service.lock:
                service.requests.append({"path": self.path, "cookie": self.headers.get("Cookie")})

            prefix = "/api/bridge/install/"
            if path.startswith(prefix):
                code = path[len(prefix):]
                kind = service.codes.get(code) if CODE_RE.match(code) else None
                if kind is None:
                    self.send(404, "Unknown or expired setup code.\n", "text/plain; charset=utf-8")
                    return
                env = {
                    "CAMPUS": "hlw",
                    "ROLE": "media",
                    "VENUE": "",
                    "TARVEL_BASE_URL": service.base,
                    "LOCAL_PANEL_PORT": "7700",
                }
                env.update(service.env_overrides)
                self.send(200, installer_script(kind, service.base, env), "text/x-shellscript; charset=utf-8")
                return
            if path == "/dashboard":
                code = DEMO_CODE if DEMO_CODE in service.codes else next(iter(service.codes), DEMO_CODE)
                page = DASHBOARD_PAGE.replace("@@BASE@@", html.escape(service.base)).replace("@@CODE@@", html.escape(code))
                if service.drive:
                    page = page.replace("</body></html>", DRIVE_SCRIPT + "</body></html>")
                self.send(200, page,
                          "text/html; charset=utf-8")
                return
            if path == "/screens-out" or path.startswith("/screens-out/"):
                key = query.get("o", ["proj"])[0][:40]
                self.send(200, SCREEN_PAGE.replace("@@KEY@@", html.escape(key)), "text/html; charset=utf-8")
                return
            if path == "/api/mac-app":
                if service.manifest_file:
                    try:
                        with open(service.manifest_file, encoding="utf-8") as f:
                            body = f.read()
                    except OSError:
                        self.send(404, "No manifest.\n", "text/plain; charset=utf-8")
                        return
                    self.send(200, body, "application/json")
                    return
                have = query.get("have", [""])[0]
                manifest = {
                    "version": service.app_version or have or "0",
                    "url": service.app_url or "",
                    "installNow": service.install_now,
                    "venueKnown": service.venue_known,
                }
                self.send(200, json.dumps(manifest), "application/json")
                return
            if path.startswith("/downloads/"):
                name = path[len("/downloads/"):]
                file = os.path.join(service.downloads, name) if service.downloads and DOWNLOAD_RE.match(name) else ""
                if not file or not os.path.isfile(file):
                    self.send(404, "Not found.\n", "text/plain; charset=utf-8")
                    return
                with open(file, "rb") as f:
                    data = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/zip")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)
                return
            if path == "/api/standin/requests":
                with service.lock:
                    seen = list(service.requests)
                self.send(200, json.dumps(seen), "application/json")
                return
            if path == "/health":
                self.send(200, "ok\n", "text/plain; charset=utf-8")
                return
            if path == "/":
                self.send_response(302)
                self.send_header("Location", "/dashboard")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send(404, "Not found.\n", "text/plain; charset=utf-8")

        def do_POST(self):
            path = urlsplit(self.path).path
            if not service.drive or path not in ("/api/standin/drive/reply", "/api/standin/drive/call"):
                self.send(404, "Not found.\n", "text/plain; charset=utf-8")
                return
            try:
                length = int(self.headers.get("Content-Length") or 0)
                body = json.loads(self.rfile.read(length) if 0 < length <= 1 << 20 else b"")
                if not isinstance(body, dict):
                    raise ValueError("not an object")
                timeout = min(max(float(body.pop("timeout", 5) or 5), 0.1), 60)
            except (ValueError, TypeError):
                self.send(400, "Expected a JSON object.\n", "text/plain; charset=utf-8")
                return
            if path == "/api/standin/drive/reply":
                service.drive.reply(body)
                self.send(200, "{}", "application/json")
                return
            self.send(200, json.dumps(service.drive.call(body, timeout)), "application/json")

    return Handler


def parse_code(text):
    code, _, kind = text.partition(":")
    kind = kind or "ok"
    if not CODE_RE.match(code):
        raise argparse.ArgumentTypeError(f"a setup code is 20 to 40 of A-Z a-z 0-9 _ -: {code!r}")
    if kind not in KINDS:
        raise argparse.ArgumentTypeError(f"installer kind must be one of {', '.join(KINDS)}: {kind!r}")
    return code, kind


def parse_env(text):
    key, sep, value = text.partition("=")
    if not sep or not re.match(r"^[A-Z_][A-Z0-9_]*$", key) or "\n" in value:
        raise argparse.ArgumentTypeError(f"expected KEY=VALUE: {text!r}")
    return key, value


def main(argv=None):
    p = argparse.ArgumentParser(description="Local stand-in of the Quorvix web service.")
    p.add_argument("--port", type=int, default=8787, help="TCP port (0: pick a free one)")
    p.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--code", action="append", type=parse_code, default=[],
                   help=f"known setup code, optionally with ':' and a kind ({', '.join(KINDS)}); "
                        f"default: {DEMO_CODE}")
    p.add_argument("--env", action="append", type=parse_env, default=[],
                   help="KEY=VALUE written into the installed .env (overrides the defaults)")
    p.add_argument("--app-version", default="", help="version the update manifest offers (default: the caller's)")
    p.add_argument("--app-url", default="", help="archive URL the update manifest offers")
    p.add_argument("--install-now", action="store_true", help="the manifest says installNow: true")
    p.add_argument("--venue-unknown", action="store_true", help="the manifest says venueKnown: false")
    p.add_argument("--manifest-file", default="",
                   help="serve this file, as written, as the manifest (read on every request)")
    p.add_argument("--downloads", default="", help="folder whose files are served under /downloads/<name>")
    p.add_argument("--drive", action="store_true",
                   help="the dashboard page takes bridge messages posted to /api/standin/drive/call "
                        "and answers with the bridge's reply and its time (soak and load drivers)")
    p.add_argument("--until-stdin-closes", action="store_true",
                   help="stop once standard input ends: a parent that holds it as a pipe takes the "
                        "service with it however it ends, a crash included")
    args = p.parse_args(argv)

    codes = dict(args.code) if args.code else {DEMO_CODE: "ok"}
    service = Service(codes, args.app_version, args.app_url, dict(args.env), install_now=args.install_now,
                      venue_known=not args.venue_unknown, manifest_file=args.manifest_file,
                      downloads=args.downloads)
    if args.drive:
        service.drive = Drive()
    server = ThreadingHTTPServer((args.bind, args.port), make_handler(service))
    server.daemon_threads = True
    host, port = server.server_address[:2]
    service.base = f"http://{host}:{port}"
    print(f"QX-STANDIN {service.base}", flush=True)
    if args.until_stdin_closes:
        def watch_stdin():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            except OSError:
                pass
            server.shutdown()
        threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
