#!/usr/bin/env bash
# A self-update between two release bundles of this build, in a Debian 12 root without Qt: 1.0
# runs from ~/Applications, the stand-in service offers 1.1 (the same bundle, zipped and signed
# as the release command does) with "installNow", and 1.0's updater downloads it, checks it,
# swaps it in and starts it; the new copy runs from the bundle's own libraries.
source "$(dirname "$0")/lib.sh"
# The cached root is made (once) before the private namespaces, which have no network.
qx_prepare_root host
qx_isolate "$@"
qx_workdir

bundle=$build/release-test/Quorvix.app
[[ -x $bundle/Contents/MacOS/quorvix ]] || fail "no bundle at $bundle"
sign=$build/tools/qx-codesign

qx_root host
root=$ROOT
app=/home/crew/Applications/Quorvix.app
mkdir -p "$root/home/crew/Applications" "$root/qx/downloads"
# 1.0 and the 1.1 zip, both signed with the test key, as the update demo lays them out.
bash "$src/scripts/demo_update.sh" "$build" "$work/demo" "$bundle"
cp -a "$work/demo/Applications/Quorvix.app" "$root$app"
cp "$work/demo/release/Quorvix-1.1.zip" "$root/qx/downloads/Quorvix-1.1-linux-x86_64.zip"
note "offered: $(du -h "$root/qx/downloads/Quorvix-1.1-linux-x86_64.zip" | cut -f1) zip of 1.1"

# The service says "install now" and knows the venue, and the dashboard stays closed at start (as
# after an earlier update), so the moment is quiet and 1.0 installs at once.
pids_of() { # the processes inside the root that run the bundle's executable
  local p
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/exe" 2>/dev/null) == "$root$app/Contents/MacOS/quorvix" ]] && echo "${p#/proc/}"
  done
  return 0
}
QX_STANDIN_ARGS="--downloads /qx/downloads --app-version 1.1 --app-url /downloads/Quorvix-1.1-linux-x86_64.zip --install-now" \
QX_SETTINGS='afterUpdate=true\n' qx_start_app "$root" "$app/Contents/MacOS/quorvix"
qx_wait 60 test -n "$(pids_of)" || fail "1.0 did not start; app log: $(tail -n 30 "$root/qx/app.log")"
first=$(pids_of | head -n1)
note "1.0 runs (pid $first)"

version_now() { python3 -c 'import plistlib,sys; print(plistlib.load(open(sys.argv[1],"rb"))["CFBundleShortVersionString"])' "$root$app/Contents/Info.plist" 2>/dev/null; }
updated() {
  local p
  [[ $(version_now) == 1.1 ]] || return 1
  p=$(pids_of | head -n1)
  [[ -n $p && $p != "$first" ]]
}
qx_wait 300 updated || fail "1.1 did not replace 1.0 and start; version $(version_now); pids $(pids_of | tr '\n' ' '); service log: $(grep -E 'downloads|mac-app' "$root/qx/standin.log" | tail -n 5); updateError: $(grep updateError "$root/home/crew/.config/Quorvix/Quorvix.conf")"
second=$(pids_of | head -n1)
note "1.1 runs (pid $second) in 1.0's place"
[[ ! -e $root$app.old && ! -e $root$app/Contents.old ]] || fail "the old copy was left beside the new one"
"$sign" verify --build-approved "$root$app" >/dev/null || fail "the installed 1.1 does not verify"

# The new copy's Qt comes from the bundle (there is no other in the root, but say so plainly).
grep -q "$app/Contents/Frameworks/libQt6Core.so.6" "/proc/$second/maps" || fail "1.1 did not map the bundle's Qt"
qx_check_status_item "$root"
qx_check_multiview
echo "PASS"
