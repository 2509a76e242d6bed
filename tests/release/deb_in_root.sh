#!/usr/bin/env bash
# The Debian package of this build: `apt install ./quorvix_<version>_amd64.deb` into a fresh
# Debian 12 root brings the distribution's Qt and web engine, `quorvix` starts under Xvfb (its
# status item shows, the dashboard loads and its bridge answers, the multiview answers; it is
# never offered the move, which would hold the launch at its alert), and `apt remove` leaves
# nothing of it behind. The dependencies' archives are kept in the cached root, so only a run whose
# package needs new ones uses the Debian mirror.
source "$(dirname "$0")/lib.sh"

# Before the private namespaces (which have no network): the package, and its dependencies'
# archives in the cached root.
if [[ -z ${QX_ISOLATED:-} ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "SKIP: the release tests need root (chroot, mounts)"; exit 77; }
  pkg=$build/release-test/package
  rm -rf "$pkg"; mkdir -p "$pkg"
  note "packaging this build"
  (cd "$build" && cpack -G DEB -B "$pkg" >"$pkg/cpack.log" 2>&1) || fail "cpack failed: $(tail -n 20 "$pkg/cpack.log")"
  deb=$(ls "$pkg"/quorvix_*_amd64.deb)
  bash "$src/scripts/release/test-root.sh" deb "$(dpkg-deb -f "$deb" Depends)" >/dev/null ||
    fail "the package's dependencies could not be fetched into the cached root"
fi
qx_isolate "$@"
qx_workdir

deb=$(ls "$build"/release-test/package/quorvix_*_amd64.deb)
name=$(basename "$deb")
[[ $name =~ ^quorvix_[0-9][0-9.]*_amd64\.deb$ ]] || fail "unexpected package name $name"
depends=$(dpkg-deb -f "$deb" Depends)
grep -qE '(^|, )libqt6webenginecore6 \(' <<<"$depends" ||
  fail "the package does not depend on the distribution's web engine: $depends"
grep -q 'libqt6core6' <<<"$depends" || fail "no computed dependency on Qt: $depends"
note "package: $name, depends: $depends"

qx_root deb
root=$ROOT
cp "$deb" "$root/qx/"

# What the root holds (volatile and bookkeeping folders aside).
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./run -o -path ./qx -o -path ./home \
     -o -path ./root -o -path ./var/cache -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/log \) -prune \
     -o -print | LC_ALL=C sort) 
}

# The package's dependencies first, so that what the package itself adds can be told apart.
qx_in_root "$root" DEBIAN_FRONTEND=noninteractive apt-get satisfy -y -q --no-install-recommends "$depends" >"$work/apt.log" 2>&1 ||
  fail "its dependencies did not install: $(tail -n 20 "$work/apt.log")"
snapshot > "$work/before"

qx_in_root "$root" DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "./qx/$name" >>"$work/apt.log" 2>&1 ||
  fail "apt install ./$name failed: $(tail -n 20 "$work/apt.log")"
for f in /opt/quorvix/Quorvix.app/Contents/MacOS/quorvix /usr/bin/quorvix \
         /usr/share/applications/app.quorvix.desktop.desktop \
         /usr/share/icons/hicolor/scalable/apps/app.quorvix.desktop.svg \
         /usr/share/icons/hicolor/scalable/status/quorvix-status-symbolic.svg; do
  [[ -e $root$f || -L $root$f ]] || fail "the package did not install $f"
done
[[ $(qx_in_root "$root" readlink -f /usr/bin/quorvix) == /opt/quorvix/Quorvix.app/Contents/MacOS/quorvix ]] ||
  fail "/usr/bin/quorvix does not lead to the application"
note "installed"

snapshot > "$work/installed"

# Not in ~/Applications and no stayPut: a copy that offered the move would stop at its alert
# before it opens the dashboard.
QX_SETTINGS='' qx_start_app "$root" /usr/bin/quorvix
qx_check_running_app "$root"
qx_stop_root "$root" || fail "processes in the root did not stop: $(qx_root_pids "$root" | xargs -r ps -o pid,args -p)"

snapshot > "$work/ran"
# What the application made while it ran (as root here: the web engine makes a folder beside its
# process) is the run's, not the package's; the package's own files must all be gone.
comm -13 "$work/installed" "$work/ran" > "$work/made-by-run"
[[ -s $work/made-by-run ]] && note "made while it ran (not the package's): $(tr '\n' ' ' < "$work/made-by-run")"

qx_in_root "$root" DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quorvix >>"$work/apt.log" 2>&1 ||
  fail "apt remove failed: $(tail -n 20 "$work/apt.log")"
snapshot > "$work/after"
left=$(diff "$work/before" "$work/after" | grep -vxFf <(sed 's/^/> /' "$work/made-by-run") | grep '^[<>]' || true)
[[ -z $left ]] || fail "apt remove left the root different: $left"
note "removed without a trace"
echo "PASS"
