#!/usr/bin/env bash
# Makes a self-contained Quorvix.app from a build's Quorvix.app: the Qt libraries, the plugins the
# application loads, the web engine's process, resources and locales, and every library they need
# that a Linux desktop cannot be relied on to have (scripts/release/host-libs.txt names the ones it
# can). Each program and library finds the others through an $ORIGIN-relative RPATH, and qt.conf
# points Qt at the bundle's own plugins and data, so the bundle runs from any folder and reads no
# system Qt.
#
#   bash scripts/release/bundle.sh <build-dir> <out-dir>/Quorvix.app
#
# The result is unsigned: sign it (qx-codesign sign) after the last change.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build dir}" && pwd)
out=${2:?destination Quorvix.app}
[[ -d $build/Quorvix.app/Contents/MacOS ]] || { echo "bundle: $build/Quorvix.app is missing (build the bundle target)" >&2; exit 1; }
command -v patchelf >/dev/null || { echo "bundle: patchelf is missing (scripts/deps.sh installs it)" >&2; exit 1; }

qtpaths=$(command -v qtpaths6 || echo /usr/lib/qt6/bin/qtpaths)
qt_plugins=$("$qtpaths" --query QT_INSTALL_PLUGINS)
qt_libexec=$("$qtpaths" --query QT_INSTALL_LIBEXECS)
qt_data=$("$qtpaths" --query QT_INSTALL_DATA)
qt_translations=$("$qtpaths" --query QT_INSTALL_TRANSLATIONS)

rm -rf "$out"
mkdir -p "$(dirname "$out")"
cp -a "$build/Quorvix.app" "$out"
contents=$out/Contents
rm -rf "$contents/_CodeSignature" # a signature of the build's bundle no longer fits
mkdir -p "$contents/Frameworks" "$contents/PlugIns" "$contents/Helpers" "$contents/Resources/translations"

# Plugins: the X11 and Wayland platforms (and the offscreen one, for computers without a display),
# their OpenGL integrations, Wayland shells and decorations, image formats, input methods and TLS.
plugin_dirs=(platforms xcbglintegrations wayland-shell-integration wayland-decoration-client
             wayland-graphics-integration-client imageformats platforminputcontexts tls)
for dir in "${plugin_dirs[@]}"; do
  [[ -d $qt_plugins/$dir ]] || continue
  mkdir -p "$contents/PlugIns/$dir"
  for plugin in "$qt_plugins/$dir"/*.so; do
    case "$dir/$(basename "$plugin")" in
      # Framebuffer, VNC, EGL-device and Vulkan-display platforms are for kiosks, not desktops;
      # the server-side buffer integrations are for compositors.
      platforms/libqeglfs.so|platforms/libqlinuxfb.so|platforms/libqvnc.so|platforms/libqvkkhrdisplay.so|platforms/libqminimalegl.so) continue ;;
      wayland-graphics-integration-client/*-server.so) continue ;;
    esac
    cp -L "$plugin" "$contents/PlugIns/$dir/"
  done
done

# The web engine: its process, its resources (ICU's data comes with the ICU libraries) and locales.
cp -L "$qt_libexec/QtWebEngineProcess" "$contents/Helpers/"
cp -L "$qt_data"/resources/*.pak "$contents/Resources/"
[[ -f $qt_data/resources/icudtl.dat ]] && cp -L "$qt_data/resources/icudtl.dat" "$contents/Resources/"
cp -a "$qt_translations/qtwebengine_locales" "$contents/Resources/translations/"

# qt.conf beside each program Qt starts from: paths relative to the file's own folder.
qtconf='[Paths]
Prefix = ..
Libraries = Frameworks
Plugins = PlugIns
LibraryExecutables = Helpers
Data = Resources
Translations = Resources/translations
'
printf '%s' "$qtconf" > "$contents/MacOS/qt.conf"
printf '%s' "$qtconf" > "$contents/Helpers/qt.conf"

# The dependency closure. host-libs.txt: libraries left to the computer.
host_re=$(grep -v -e '^#' -e '^$' "$here/host-libs.txt" | paste -sd'|')
is_host() { [[ $1 =~ $host_re ]]; }

elfs() { # every ELF file in the bundle
  find "$contents" -type f \( -name '*.so*' -o -perm -u+x \) -print0 |
    while IFS= read -r -d '' f; do
      [[ $(head -c4 "$f" | od -An -c | tr -d ' ') == 177ELF ]] && printf '%s\0' "$f"
    done
}

# NSS opens its crypto and trust modules at run time, from the folder libnss3 lies in.
nss_dir=/usr/lib/x86_64-linux-gnu
for m in libsoftokn3.so libfreebl3.so libfreeblpriv3.so libnssckbi.so libnssdbm3.so; do
  [[ -f $nss_dir/$m ]] && cp -L "$nss_dir/$m" "$contents/Frameworks/"
done
# Qt's TLS plugin opens OpenSSL at run time too (the updater and the dashboard speak https).
for m in libssl.so.3 libcrypto.so.3; do
  cp -L "$nss_dir/$m" "$contents/Frameworks/"
done

# Copy what ldd finds until nothing new turns up. ldd runs on the unpatched files, so it resolves
# through the build machine's library path.
while :; do
  added=0
  while IFS= read -r -d '' f; do
    while read -r name _ path _; do
      [[ -n $name && $path == /* ]] || continue
      is_host "$name" && continue
      [[ -e $contents/Frameworks/$name ]] && continue
      cp -L "$path" "$contents/Frameworks/$name"
      added=1
    done < <(ldd "$f" 2>/dev/null | awk '$2 == "=>" {print $1, $2, $3, $4}')
  done < <(elfs)
  ((added)) || break
done
chmod -R u+w,go-w "$contents/Frameworks"

# RPATH (searched before LD_LIBRARY_PATH, so another Qt on the computer cannot step in).
while IFS= read -r -d '' f; do
  rel=${f#"$contents"/}
  case "$rel" in
    Frameworks/*) rpath='$ORIGIN' ;;
    PlugIns/*/*)  rpath='$ORIGIN/../../Frameworks' ;;
    *)            rpath='$ORIGIN/../Frameworks' ;;
  esac
  patchelf --force-rpath --set-rpath "$rpath" "$f"
done < <(elfs)

echo "bundle: $out ($(du -sh "$out" | cut -f1))"
