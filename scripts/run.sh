#!/usr/bin/env bash
# Builds Quorvix and runs it. On a desktop (DISPLAY set) the app appears in the tray; without a
# display it runs under Xvfb and says how to look at it. Demo defaults come from this script's
# environment only: a virtual DeckLink card description and a local stand-in of the web service.
# The user's own settings and helper files are never changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [[ -f resources/demo-cards.json && -z ${QX_DECKLINK_SIM:-} ]]; then
  export QX_DECKLINK_SIM=$root/resources/demo-cards.json
  echo "run: virtual DeckLink cards from $QX_DECKLINK_SIM"
fi
if [[ $(id -u) -eq 0 ]]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
fi

app=build/src/app/quorvix
if [[ -n ${DISPLAY:-} ]]; then
  exec "$app"
fi
echo "run: no display; starting Quorvix under Xvfb (screen 1920x1080)."
echo "run: multiview stream: http://127.0.0.1:7712/status (curl it from this machine)."
echo "run: screenshot: DISPLAY=<shown below> import -window root shot.png"
exec xvfb-run -a -s "-screen 0 1920x1080x24" bash -c 'echo "run: DISPLAY=$DISPLAY"; exec "$0"' "$app"
