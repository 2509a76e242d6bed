#!/usr/bin/env python3
"""A local stand-in of the Quorvix web service, for tests and the demo.

Python 3 standard library only. It listens on 127.0.0.1 and serves:

  GET /api/bridge/install/<code>?app=1   the installer script for a known setup code (zsh);
                                         an unknown code gets HTTP 404
  GET /dashboard                         a plain dashboard page (shows a setup command)
  GET /screens-out?o=<key>               a plain screen page for one screen key
  GET /api/mac-app?campus=..&have=..     the update manifest (by default: no newer version)
  GET /health                            "ok"

Usage: python3 tools/standin_service.py --port N [--bind 127.0.0.1] [--code CODE[:KIND]]...
With --port 0 a free port is chosen. The first line on standard output is always
"QX-STANDIN http://<bind>:<port>" so that a caller can learn the address.
See tools/README.md for the setup codes and installer kinds.
"""

import argparse
import html
import json
import re
import sys
import threading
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


DASHBOARD_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Quorvix Dashboard (stand-in)</title>
<style>
body {{ font-family: sans-serif; margin: 2em; }}
code {{ background: #eee; padding: .2em .4em; }}
#reply {{ white-space: pre-wrap; font-family: monospace; }}
</style></head>
<body>
<h1>Quorvix Dashboard</h1>
<p>Local stand-in of the web service at {base}.</p>
<h2>Connections</h2>
<p>Setup command for a Main Computer:</p>
<p><code id="setup">curl -fsSL '{base}/api/bridge/install/{code}?app=1' | zsh</code></p>
<h2>Screens</h2>
<p><button id="open-proj" onclick="window.open('/screens-out?o=proj')">Open projection screen</button>
<button id="open-stage" onclick="window.open('/screens-out?o=stage')">Open stage screen</button>
<button id="list" onclick="listScreens()">List screens</button></p>
<div id="reply"></div>
<script>
function listScreens() {{
  var out = document.getElementById('reply');
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qxScreens;
  if (!h) {{ out.textContent = 'no screens bridge'; return; }}
  Promise.resolve(h.postMessage({{action: 'list'}}))
    .then(function (r) {{ out.textContent = JSON.stringify(r, null, 2); }},
          function (e) {{ out.textContent = 'error: ' + e; }});
}}
</script>
</body></html>
"""

SCREEN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Screen {key}</title>
<style>
html, body {{ margin: 0; height: 100%; background: #102040; color: #fff; font-family: sans-serif; }}
body {{ display: flex; flex-direction: column; align-items: center; justify-content: center; }}
#key {{ font-size: 12vw; font-weight: bold; }}
#clock {{ font-size: 5vw; font-variant-numeric: tabular-nums; }}
</style></head>
<body><div id="key">{key}</div><div id="clock"></div>
<script>
function tick() {{ document.getElementById('clock').textContent = new Date().toLocaleTimeString(); }}
tick(); setInterval(tick, 250);
</script>
</body></html>
"""


class Service:
    def __init__(self, codes, app_version, app_url, env_overrides):
        self.codes = codes  # code -> kind
        self.app_version = app_version
        self.app_url = app_url
        self.env_overrides = env_overrides
        self.base = ""
        self.lock = threading.Lock()
        self.requests = []  # paths served, newest last (for debugging)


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
            with service.lock:
                service.requests.append(self.path)
            path = url.path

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
                self.send(200, DASHBOARD_PAGE.format(base=html.escape(service.base), code=html.escape(code)),
                          "text/html; charset=utf-8")
                return
            if path == "/screens-out" or path.startswith("/screens-out/"):
                key = query.get("o", ["proj"])[0][:40]
                self.send(200, SCREEN_PAGE.format(key=html.escape(key)), "text/html; charset=utf-8")
                return
            if path == "/api/mac-app":
                have = query.get("have", [""])[0]
                manifest = {
                    "version": service.app_version or have or "0",
                    "url": service.app_url or "",
                    "installNow": False,
                    "venueKnown": True,
                }
                self.send(200, json.dumps(manifest), "application/json")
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
    args = p.parse_args(argv)

    codes = dict(args.code) if args.code else {DEMO_CODE: "ok"}
    service = Service(codes, args.app_version, args.app_url, dict(args.env))
    server = ThreadingHTTPServer((args.bind, args.port), make_handler(service))
    server.daemon_threads = True
    host, port = server.server_address[:2]
    service.base = f"http://{host}:{port}"
    print(f"QX-STANDIN {service.base}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
