#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Quorvix. Safe to run again:
# it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  # toolchain and test tools
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # Qt 6 and the web engine
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libqt6opengl6-dev libgl-dev qt6-qpa-plugins
  # Qt Quick: the engine's widget that SDI copies read the screens' pages from
  qt6-declarative-dev
  # imaging, archives, signatures, X11 capture
  libyuv-dev libturbojpeg0-dev libjpeg62-turbo-dev libarchive-dev libsodium-dev
  libxcomposite-dev libxcb-composite0-dev libxcb-shm0-dev libxcb-damage0-dev
  # displays and window placement (RandR monitors and outputs, size hints)
  libxcb1-dev libxcb-randr0-dev
  # the compositor's names of its outputs, asked beside XWayland's order-numbered ones
  libwayland-dev wayland-protocols
  # the stock signing tool, for release engineers and for the tests that check its signatures
  minisign
  # what the application runs as child processes, and real clients the tests use
  zsh procps lsof curl ffmpeg python3 xvfb xauth x11-utils x11-xserver-utils imagemagick chromium
  # a private session bus, calls over it (dbus-send: the KWin session test), and pointer clicks
  # (the screens' and the tray's tests, the run script)
  dbus-daemon dbus-bin xdotool
  # tray hosts, so the status item shows under Xvfb: trayer (an X11 tray: benchmarks), and a D-Bus
  # tray as LXQt, KDE, Xfce and GNOME have it: lxqt-panel with openbox as the window manager
  # (run script, tray tests)
  trayer lxqt-panel openbox
  # a second window manager and a client to switch workspaces (the output windows' tests under
  # window managers)
  xfwm4 wmctrl
  # Wayland compositors, headless (the screens' tests on Wayland sessions): GNOME's, KDE's, Weston
  mutter weston kwin-wayland
  # the locale sources from which the tests generate a decimal-comma locale (de_DE) with localedef
  locales
  # releases: the Wayland platform plugins a bundle carries, RPATHs, and the fresh Debian 12 roots
  # (plus private namespaces) in which the release tests run a bundle and install the package
  qt6-wayland patchelf debootstrap iproute2
  # a Wayland compositor that runs headless (GNOME's), for the SDI copy's test on Wayland
  mutter
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
