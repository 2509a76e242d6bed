#!/usr/bin/env bash
# Builds Quorvix and runs it. On a desktop (DISPLAY set) the app appears in the tray; without a
# display it runs under Xvfb, with a panel and its tray (lxqt-panel on a private session bus) so
# the status item shows, and says how to look at it. Demo defaults come from this script's
# environment only: a virtual DeckLink card description and a local stand-in of the web service.
# The user's own settings and helper files are never changed: the stand-in's address reaches the
# app through a temporary copy of the settings folder (XDG_CONFIG_HOME), removed when the app
# ends; that copy also turns the pretend devices on (the "Pretend Multiview" test source and the
# pretend SDI outputs), so every source can be seen without hardware. QX_DEMO_SERVICE=0 runs the
# app on the user's own settings with no stand-in. QX_APP=<executable> runs that build instead of
# installing and building (tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
app=${QX_APP:-build/src/app/quorvix}
if [[ -z ${QX_APP:-} ]]; then
  bash scripts/deps.sh
  # This build approves the committed test key, with which the tests and the demo sign updates. A
  # build configured without QX_UPDATE_APPROVED_KEYS approves none: never ship one configured so.
  test_key=$(sed -n 2p tests/update/keys/test-update-signing.pub)
  bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_UPDATE_APPROVED_KEYS="$test_key"
fi

if [[ -f resources/demo-cards.json && -z ${QX_DECKLINK_SIM:-} ]]; then
  export QX_DECKLINK_SIM=$root/resources/demo-cards.json
  echo "run: virtual DeckLink cards from $QX_DECKLINK_SIM"
fi
if [[ $(id -u) -eq 0 ]]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
fi

# Without a GPU, Qt WebEngine draws through Mesa's software OpenGL at about 17 frames a second;
# Qt Quick's software backend draws the same pages at 60 (what an SDI output copies). A desktop
# with a GPU (a render node) keeps OpenGL; Xvfb below never has one.
if [[ -z ${QT_QUICK_BACKEND:-} ]] && { [[ -z ${DISPLAY:-} ]] || ! compgen -G "/dev/dri/renderD*" >/dev/null; }; then
  export QT_QUICK_BACKEND=software
fi

demo=$(mktemp -d /tmp/quorvix-run-XXXXXX)
cleanup() {
  [[ -n ${standin_pid:-} ]] && kill "$standin_pid" 2>/dev/null
  rm -rf "$demo"
}
trap cleanup EXIT

standin_args=()
if [[ -n ${QX_DEMO_UPDATE:-} && ${QX_DEMO_SERVICE:-1} != 0 ]]; then
  # The update demo: the built bundle runs as version 1.0 from a demo Applications folder, and the
  # stand-in offers the same bundle as 1.1, both signed with the test key that this build approves.
  # QX_DEMO_UPDATE=now has the service say "installNow"; any other value leaves it to the menu.
  bash scripts/demo_update.sh build "$demo"
  app=$demo/Applications/Quorvix.app/Contents/MacOS/quorvix
  standin_args=(--downloads "$demo/release" --app-version 1.1 --app-url /downloads/Quorvix-1.1.zip)
  [[ $QX_DEMO_UPDATE == now ]] && standin_args+=(--install-now)
  echo "run: update demo: Quorvix 1.0 at $demo/Applications/Quorvix.app; the service offers 1.1"
fi

if [[ ${QX_DEMO_SERVICE:-1} != 0 && -f tools/standin_service.py ]]; then
  python3 tools/standin_service.py --port "${QX_STANDIN_PORT:-0}" "${standin_args[@]}" >"$demo/standin.out" 2>"$demo/standin.log" &
  standin_pid=$!
  for _ in $(seq 100); do grep -q '^QX-STANDIN ' "$demo/standin.out" 2>/dev/null && break; sleep 0.05; done
  base=$(sed -n 's/^QX-STANDIN //p' "$demo/standin.out" | head -n1)
  if [[ -n $base ]]; then
    # The user's settings, copied, with the demo's dashboard address on top.
    user_config=${XDG_CONFIG_HOME:-$HOME/.config}
    mkdir -p "$demo/config/Quorvix"
    [[ -f $user_config/Quorvix/Quorvix.conf ]] && cp "$user_config/Quorvix/Quorvix.conf" "$demo/config/Quorvix/"
    python3 - "$demo/config/Quorvix/Quorvix.conf" "$base" ${QX_DEMO_UPDATE:+"update-$QX_DEMO_UPDATE"} <<'PY'
import configparser, sys
path, base = sys.argv[1], sys.argv[2]
c = configparser.RawConfigParser(); c.optionxform = str
c.read(path)
if not c.has_section("General"): c.add_section("General")
c.set("General", "dashboardBase", base)
c.set("General", "qxMVPretend", "true")
c.set("General", "qxSDIPretend", "true")
if len(sys.argv) > 3: c.set("General", "stayPut", "true")  # the update demo runs outside Applications
# An automatic installation waits while the dashboard is open: for "now", it does not open at start.
if len(sys.argv) > 3 and sys.argv[3] == "update-now": c.set("General", "afterUpdate", "true")
with open(path, "w") as f: c.write(f, space_around_delimiters=False)
PY
    export XDG_CONFIG_HOME=$demo/config
    echo "run: stand-in web service at $base (dashboard: $base/dashboard, setup code: demo-setup-code-0123456789)"
  fi
fi

# Commands to look at the running demo, each printed ready to paste into another terminal.
look() {
  local mv=http://127.0.0.1:7712
  echo "run: multiview devices: curl -s $mv/devices"
  echo "run: multiview status: curl -s $mv/status"
  echo "run: one multiview frame: ffmpeg -v error -y -i '$mv/mv.mjpg?device=Pretend%20Multiview' -frames:v 1 multiview.jpg"
  [[ ${QX_DECKLINK_SIM:-} == "$root/resources/demo-cards.json" ]] &&
    echo "run: one frame of the virtual card: ffmpeg -v error -y -i '$mv/mv.mjpg?device=DeckLink%20Mini%20Recorder%204K' -frames:v 1 card.jpg"
  echo "run: the multiview in a browser: $mv/mv.mjpg?device=Pretend%20Multiview"
  return 0
}
look
# After an update the new version starts by itself once this one has quit: the demo waits for it,
# so the stand-in and the demo folder stay while it runs.
follow='"$0"; if [ -n "$1" ]; then for _ in $(seq 40); do pgrep -f -x -- "$0" >/dev/null && break; sleep 0.25; done; while pgrep -f -x -- "$0" >/dev/null; do sleep 1; done; fi'
if [[ -n ${DISPLAY:-} ]]; then
  sh -c "$follow" "$app" "${QX_DEMO_UPDATE:-}"
  exit
fi
# Several displays, so the dashboard's screens have somewhere to go: QX_DEMO_DISPLAYS (1 to 3,
# default 2) monitors of 1920x1080 side by side, cut from one wide X screen ("Display-1" holds the
# screen's own output, the others are virtual), as the screens' tests do.
displays=${QX_DEMO_DISPLAYS:-2}
[[ $displays =~ ^[1-3]$ ]] || displays=2
echo "run: no display; starting Quorvix under Xvfb ($displays display(s) of 1920x1080 side by side) with a panel and its tray."
# A small desktop as LXQt users have it: a session bus of its own, openbox (which keeps windows and
# menus off the panel) and lxqt-panel, whose tray takes the status item over D-Bus
# (StatusNotifierItem) and draws its menu. Without them, trayer (an older X11 tray) stands in.
mkdir -p "$demo/panel/lxqt"
cat >"$demo/panel/lxqt/panel.conf" <<'CONF'
[General]
__userfile__=true

[panel1]
plugins=statusnotifier
position=Bottom
panelSize=32
iconSize=22

[statusnotifier]
type=statusnotifier
alignment=Right
CONF
# The display's authority file sits in the demo folder, so the screenshot command printed below
# reaches the display from any terminal of this user.
# -noreset: the monitors are cut before any other client connects, and the server would otherwise
# reset (dropping them) when xrandr, its only client, leaves.
xvfb-run -a -f "$demo/Xauthority" -s "-screen 0 $((1920 * displays))x1080x24 -noreset" dbus-run-session -- bash -c '
  echo "run: screenshot: DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root quorvix-shot.png"
  if [ "$4" -gt 1 ]; then
    xrandr --setmonitor Display-1 1920/527x1080/296+0+0 screen >/dev/null
    for n in $(seq 2 "$4"); do
      xrandr --setmonitor "Display-$n" "1920/527x1080/296+$((1920 * (n - 1)))+0" none >/dev/null
    done
    echo "run: unplug display 2: DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY xrandr --delmonitor Display-2"
    echo "run: plug display 2 back: DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY xrandr --setmonitor Display-2 1920/527x1080/296+1920+0 none"
  fi
  if command -v lxqt-panel >/dev/null; then
    command -v openbox >/dev/null && openbox --sm-disable >/dev/null 2>&1 &
    XDG_CONFIG_HOME=$1 lxqt-panel >/dev/null 2>&1 &
    sleep 1
  elif command -v trayer >/dev/null; then
    trayer --edge top --align right --widthtype request --height 24 --transparent false --tint 0xdddddd &
    sleep 0.5
  fi
  exec sh -c "$3" "$0" "$2"' "$app" "$demo/panel" "${QX_DEMO_UPDATE:-}" "$follow" "$displays"
