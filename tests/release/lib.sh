# shellcheck shell=bash
# Shared steps of the release tests (sourced). They run as root: each test works on its own copy
# of a cached Debian 12 root (scripts/release/test-root.sh), inside private network and mount
# namespaces, so the fixed multiview port and the X display are the test's own and every mount
# goes away with the test even if it is killed.
set -euo pipefail
src=${QX_SOURCE_DIR:?}
build=${QX_BINARY_DIR:?}

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*" >&2; }

# Re-runs the calling script in private namespaces (loopback up), once.
qx_isolate() {
  [[ $(id -u) -eq 0 ]] || { echo "SKIP: the release tests need root (chroot, mounts)"; exit 77; }
  if [[ -z ${QX_ISOLATED:-} ]]; then
    export QX_ISOLATED=1
    exec unshare --net --mount --propagation private -- sh -c 'ip link set lo up && exec "$0" "$@"' bash "$0" "$@"
  fi
}

# Makes the cached root of a kind when it is missing (debootstrap, the Debian mirror), outside
# the private namespaces; once isolated, qx_root only copies it.
qx_prepare_root() {
  [[ -n ${QX_ISOLATED:-} ]] && return 0
  [[ $(id -u) -eq 0 ]] || { echo "SKIP: the release tests need root (chroot, mounts)"; exit 77; }
  bash "$src/scripts/release/test-root.sh" "$1" >/dev/null || fail "the cached $1 root could not be made"
}

work=
roots=()
# The processes that run inside a root (whose root folder it is).
qx_root_pids() {
  local p
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/root" 2>/dev/null) == "$1" ]] && echo "${p#/proc/}"
  done
  return 0
}
qx_no_root_pids() { [[ -z $(qx_root_pids "$1") ]]; }
# Ends what runs inside a root: SIGTERM first (the application stops its helper and quits), then
# SIGKILL for what is left after a while.
qx_stop_root() {
  local pids
  pids=$(qx_root_pids "$1")
  [[ -n $pids ]] && kill $pids 2>/dev/null
  qx_wait 20 qx_no_root_pids "$1" && return 0
  pids=$(qx_root_pids "$1")
  [[ -n $pids ]] && kill -9 $pids 2>/dev/null
  qx_wait 10 qx_no_root_pids "$1"
}
# Stops what runs inside a root (the processes whose root folder it is), unmounts, and removes the
# test's folder without ever crossing into a mounted file system.
qx_cleanup() {
  local root p
  for root in "${roots[@]}"; do
    p=$(qx_root_pids "$root")
    [[ -n $p ]] && kill -9 $p 2>/dev/null
    umount "$root/dev/shm" 2>/dev/null || umount -l "$root/dev/shm" 2>/dev/null || true
    umount "$root/proc" 2>/dev/null || umount -l "$root/proc" 2>/dev/null || true
  done
  [[ -n $work ]] || return 0
  if grep -qF " $work/" /proc/self/mountinfo; then
    echo "release test: mounts remain below $work; it is left in place" >&2
    return 0
  fi
  rm -rf --one-file-system "$work"
}

# The test's own folder; call after qx_isolate.
qx_workdir() {
  work=$(mktemp -d /tmp/qx-release-test.XXXXXX)
  trap qx_cleanup EXIT
}

# A fresh copy of a prepared root ("host" or "deb") in $ROOT, with /proc and a /dev/shm of its own
# (the web engine needs shared memory). /dev is the root's own, made by debootstrap: the
# computer's /dev is never mounted into a root, so nothing done in one reaches it.
qx_root() {
  local kind=$1 cached
  cached=$(bash "$src/scripts/release/test-root.sh" "$kind")
  ROOT=$work/root-$kind
  cp -a "$cached" "$ROOT"
  roots+=("$ROOT")
  mount -t proc proc "$ROOT/proc"
  mount -t tmpfs -o mode=1777 shm "$ROOT/dev/shm"
  mkdir -p "$ROOT/qx"
  cp "$src/tools/standin_service.py" "$ROOT/qx/"
}

# Runs a command inside a root with a clean environment.
qx_in_root() {
  local root=$1; shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

# Waits until a command succeeds (polling), up to a deadline in seconds.
qx_wait() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.5
  done
}

# Every ELF file below a folder (NUL separated).
qx_elfs() {
  find "$1" -type f -print0 | while IFS= read -r -d '' f; do
    [[ $(head -c4 "$f" | od -An -c | tr -d ' ') == 177ELF ]] && printf '%s\0' "$f"
  done
}

# ldd, inside the root, of every ELF of a bundle there: each library resolves inside the bundle
# or is one the host may provide (scripts/release/host-libs.txt). Prints the offenders.
qx_check_closure() {
  local root=$1 bundle=$2 host_re bad=0 n=0 f name path
  host_re=$(grep -v -e '^#' -e '^$' "$src/scripts/release/host-libs.txt" | paste -sd'|')
  while IFS= read -r -d '' f; do
    n=$((n + 1))
    while read -r name path; do
      if [[ $path == "not found" ]]; then
        echo "  ${f#"$root"}: $name not found" >&2; bad=1
      elif [[ $path == "$bundle"/* ]]; then
        :
      elif ! [[ $name =~ $host_re ]]; then
        echo "  ${f#"$root"}: $name from $path (not in the bundle, not a host library)" >&2; bad=1
      fi
    done < <(qx_in_root "$root" ldd "${f#"$root"}" 2>&1 |
             sed -nE -e 's/^[[:space:]]*([^ ]+) => not found.*/\1 not found/p' \
                    -e 's/^[[:space:]]*([^ ]+) => (.+) \(0x[0-9a-f]+\)$/\1 \2/p')
  done < <(qx_elfs "$root$bundle")
  ((n > 10)) || fail "only $n ELF files in $bundle"
  ((bad == 0)) || fail "the bundle's libraries do not all resolve inside it or to host libraries"
  note "ldd: $n ELF files resolve inside the bundle or to host libraries"
}

# Starts, inside the root, Xvfb and the stand-in service, then `program` (a path in the root)
# under them as the user's session would, with remote debugging of its web views on port 9229.
# QX_SETTINGS: lines for its settings (default: stayPut, the copy stays where it is);
# QX_STANDIN_ARGS: options of the stand-in service.
# Leaves the display in $work/display, the service's address in $work/base.
qx_start_app() {
  local root=$1 program=$2
  cat > "$root/qx/session.sh" <<'SH'
#!/bin/sh
# $1: the program. The home folder, settings and display are this session's own.
export HOME=/home/crew XDG_CONFIG_HOME=/home/crew/.config XDG_DATA_HOME=/home/crew/.local/share
mkdir -p "$XDG_CONFIG_HOME/Quorvix"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>/qx/display.tmp 2>/qx/xvfb.log &
i=0; while [ ! -s /qx/display.tmp ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
mv /qx/display.tmp /qx/display
export DISPLAY=:$(cat /qx/display)
python3 /qx/standin_service.py --port 0 $QX_STANDIN_ARGS >/qx/standin.out 2>/qx/standin.log &
i=0; while ! grep -qs QX-STANDIN /qx/standin.out && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
base=$(sed -n 's/^QX-STANDIN //p' /qx/standin.out | head -n1)
echo "$base" > /qx/base
# A computer that is not set up opens the dashboard at launch.
{ echo "[General]"; echo "dashboardBase=$base"; printf '%b' "$QX_SETTINGS"; } > "$XDG_CONFIG_HOME/Quorvix/Quorvix.conf"
export QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
export QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:9229
exec "$1" >/qx/app.log 2>&1
SH
  chmod +x "$root/qx/session.sh"
  rm -f "$root/qx/display" "$root/qx/base"
  qx_in_root "$root" QX_STANDIN_ARGS="${QX_STANDIN_ARGS:-}" QX_SETTINGS="${QX_SETTINGS-stayPut=true\\n}" /qx/session.sh "$program" &
  qx_wait 60 test -s "$root/qx/base" || fail "Xvfb or the stand-in service did not start: $(cat "$root/qx/xvfb.log" "$root/qx/standin.log" 2>/dev/null)"
  cp "$root/qx/display" "$work/display"
  cp "$root/qx/base" "$work/base"
}

# The checks a started copy must pass: its status item (the stand-in window, there is no tray
# here) appears, the dashboard page loads and its bridge answers "list", the multiview answers
# /status.
qx_check_running_app() {
  local root=$1 display list
  display=:$(cat "$work/display")
  qx_check_status_item "$root"
  list=$(python3 "$src/tests/release/devtools_eval.py" 9229 /dashboard --timeout 120 \
    "window.webkit.messageHandlers.qxScreens.postMessage({action: 'list', keys: ['proj']}).then(r => JSON.stringify(r))") ||
    fail "the dashboard's bridge did not answer; app log: $(tail -n 30 "$root/qx/app.log")"
  python3 - "$list" <<'PY' || fail "the bridge's list answer is not a list reply: $list"
import json, sys
reply = json.loads(json.loads(sys.argv[1]))
assert isinstance(reply, dict) and isinstance(reply.get("displays"), list) and reply["displays"], reply
PY
  note "dashboard: loaded, the bridge answers list"
  qx_check_multiview
}

# The status item shows: without a tray it is the stand-in window.
qx_check_status_item() {
  local root=$1 display
  display=:$(cat "$work/display")
  qx_wait 90 sh -c "xwininfo -display '$display' -root -tree | grep -q '\"Quorvix\": (\"quorvix\"'" ||
    fail "no Quorvix window appeared; app log: $(tail -n 30 "$root/qx/app.log")"
  note "status item: the stand-in window is up"
}

# The multiview answers /status.
qx_check_multiview() {
  qx_wait 60 python3 -c "
import json, urllib.request
with urllib.request.urlopen('http://127.0.0.1:7712/status', timeout=5) as r:
    assert isinstance(json.load(r), dict)" || fail "the multiview did not answer /status"
  note "multiview: /status answers"
}
