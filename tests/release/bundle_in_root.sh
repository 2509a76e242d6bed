#!/usr/bin/env bash
# The bundle made from this build runs in a Debian 12 root that has only the host libraries a
# desktop has, Xvfb and python3 (no Qt, no web engine, no ICU), from a folder it was moved to
# whose path has spaces: every library resolves inside it or to the host's, its status item shows,
# the dashboard loads and its bridge answers, the multiview answers.
source "$(dirname "$0")/lib.sh"
# The cached root is made (once) before the private namespaces, which have no network.
qx_prepare_root host
qx_isolate "$@"
qx_workdir

bundle=$build/release-test/Quorvix.app
[[ -x $bundle/Contents/MacOS/quorvix ]] || fail "no bundle at $bundle"
qx_root host
root=$ROOT

leftovers=$(find "$root" -xdev \( -name 'libQt6*' -o -name 'libicu*' -o -name 'QtWebEngineProcess' -o -name 'qt.conf' \) -print)
[[ -z $leftovers ]] || fail "the root has Qt, web-engine or ICU files of its own: $leftovers"

# Unpacked in one place, then moved (with its parent renamed) to a path with spaces.
mkdir -p "$root/opt/first place"
cp -a "$bundle" "$root/opt/first place/Quorvix.app"
mkdir -p "$root/home/crew"
mv "$root/opt/first place" "$root/home/crew/My Apps (moved)"
app="/home/crew/My Apps (moved)/Quorvix.app"

qx_check_closure "$root" "$app"
qx_start_app "$root" "$app/Contents/MacOS/quorvix"
qx_check_running_app "$root"

# The web engine's process runs from the bundle too.
found=0
for p in /proc/[0-9]*; do
  [[ $(readlink "$p/root" 2>/dev/null) == "$root" ]] || continue
  [[ $(readlink "$p/exe" 2>/dev/null) == "$root$app/Contents/Helpers/QtWebEngineProcess" ]] && found=1
done
((found)) || fail "no QtWebEngineProcess of the bundle runs"
note "the web engine's process runs from the bundle"
echo "PASS"
