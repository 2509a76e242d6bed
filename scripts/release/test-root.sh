#!/usr/bin/env bash
# Prepares (once) and prints the path of a Debian 12 root for the release tests, cached under
# /var/cache/quorvix-test-roots (QX_TEST_ROOTS to move it):
#
#   bash scripts/release/test-root.sh host   # minbase + the host libraries a bundle may use + Xvfb
#   bash scripts/release/test-root.sh deb [DEPENDS]
#                                            # minbase + Xvfb, apt ready for a package to install;
#                                            # with the archives of DEPENDS (a Depends field)
#                                            # downloaded, so installing needs no network
#
# Both start from one `debootstrap --variant=minbase bookworm` with Xvfb, xauth and python3 (the
# stand-in service). Nothing of Qt, the web engine or ICU is in the host root. A root is made only
# when missing; roots are shared and never changed by the tests (they work on copies). Needs root
# and the Debian mirror of this computer's apt sources (only while a root is made).
set -euo pipefail
kind=${1:?host or deb}
cache=${QX_TEST_ROOTS:-/var/cache/quorvix-test-roots}
mkdir -p "$cache"
# Changing what goes into a root: raise this, and cached roots are made again.
recipe=2

# The host libraries as Debian packages: what the bundle's programs and libraries ask the
# computer for (scripts/release/host-libs.txt), plus the Mesa drivers behind libGL/libEGL.
host_packages=(
  libstdc++6 libgcc-s1 zlib1g libexpat1 libpng16-16 libbrotli1 libbsd0 libmd0
  libx11-6 libx11-xcb1 libxau6 libxdmcp6 libxext6 libxrender1 libxrandr2 libxfixes3 libxdamage1
  libxcomposite1 libxtst6 libxi6 libsm6 libice6 libxshmfence1
  libxcb1 libxcb-composite0 libxcb-damage0 libxcb-glx0 libxcb-icccm4 libxcb-image0 libxcb-keysyms1
  libxcb-randr0 libxcb-render-util0 libxcb-render0 libxcb-shape0 libxcb-shm0 libxcb-sync1
  libxcb-util1 libxcb-xfixes0 libxcb-xkb1 libxcb-xinerama0 libxcb-xinput0
  libgl1 libegl1 libglx0 libopengl0 libgbm1 libdrm2 libgl1-mesa-dri libegl-mesa0 libglx-mesa0
  libfontconfig1 libfreetype6 fonts-dejavu-core libdbus-1-3
)

mirror() {
  local uri
  uri=$(grep -rhoE '^(URIs:[[:space:]]*|deb[[:space:]]+)https?://[^[:space:]]+/debian/?([[:space:]]|$)' \
          /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null | grep -oE 'https?://[^[:space:]]+' | head -n1 || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

# Runs a command inside a root with /proc mounted (in a mount namespace of its own, so the mount
# ends with the command whatever happens). /dev is the root's own, made by debootstrap: the
# computer's /dev is never mounted into a root.
in_root() {
  local root=$1; shift
  cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  unshare --mount --propagation private -- sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' \
    "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}

# Removes a half-made root, never crossing into a mounted file system.
remove() { rm -rf --one-file-system "$1"; }

make_base() {
  local base=$cache/bookworm-base
  [[ $(cat "$base/.qx-ready" 2>/dev/null) == "$recipe" ]] && return
  remove "$base.tmp"
  debootstrap --variant=minbase --include=xvfb,xauth,python3 bookworm "$base.tmp" "$(mirror)" >&2
  chroot "$base.tmp" apt-get clean
  echo "$recipe" > "$base.tmp/.qx-ready"
  remove "$base"; mv "$base.tmp" "$base"
}

make_kind() {
  local root=$cache/bookworm-$kind
  [[ $(cat "$root/.qx-ready" 2>/dev/null) == "$recipe" ]] && return
  make_base
  remove "$root.tmp"
  cp -a "$cache/bookworm-base" "$root.tmp"
  rm -f "$root.tmp/.qx-ready"
  if [[ $kind == host ]]; then
    in_root "$root.tmp" apt-get install -y -q --no-install-recommends "${host_packages[@]}" >&2
    in_root "$root.tmp" apt-get clean
    # Xvfb's software OpenGL (Mesa's llvmpipe, through libxml2) brings the system's ICU; a bundle
    # must carry its own, so it goes (GLX in Xvfb then runs without Mesa's driver).
    in_root "$root.tmp" dpkg --purge --force-depends libicu72 >&2
  else
    in_root "$root.tmp" apt-get update -q >&2
  fi
  echo "$recipe" > "$root.tmp/.qx-ready"
  remove "$root"; mv "$root.tmp" "$root"
}

case $kind in host|deb) ;; *) echo "test-root: host or deb, not $kind" >&2; exit 2 ;; esac
# One maker at a time: tests running side by side wait for the first one's root.
exec 9>"$cache/.lock"
flock 9
make_kind
if [[ $kind == deb && -n ${2:-} ]]; then
  in_root "$cache/bookworm-deb" apt-get satisfy --download-only -y -q --no-install-recommends "$2" >&2 || {
    # A stale package list: read it again once.
    in_root "$cache/bookworm-deb" apt-get update -q >&2
    in_root "$cache/bookworm-deb" apt-get satisfy --download-only -y -q --no-install-recommends "$2" >&2
  }
fi
echo "$cache/bookworm-$kind"
