#!/usr/bin/env bash
# Lays out the update demo in a folder: Applications/Quorvix.app (the built bundle as version 1.0)
# and release/Quorvix-1.1.zip (the same bundle as version 1.1), both signed with the committed
# test key (tests/update/keys). Usage: scripts/demo_update.sh <build-dir> <folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build dir}
out=${2:?folder}
sign="$build/tools/qx-codesign"
key="$root/tests/update/keys/test-update-signing.key"

version() { # bundle version
  python3 - "$1/Contents/Info.plist" "$2" <<'PY'
import plistlib, sys
path, version = sys.argv[1], sys.argv[2]
with open(path, "rb") as f: info = plistlib.load(f)
info["CFBundleShortVersionString"] = info["CFBundleVersion"] = version
with open(path, "wb") as f: plistlib.dump(info, f)
PY
}

rm -rf "$out/Applications" "$out/release"
mkdir -p "$out/Applications" "$out/release"
cp -a "$build/Quorvix.app" "$out/Applications/Quorvix.app"
version "$out/Applications/Quorvix.app" 1.0
"$sign" sign --key "$key" "$out/Applications/Quorvix.app" >/dev/null

cp -a "$build/Quorvix.app" "$out/release/Quorvix.app"
version "$out/release/Quorvix.app" 1.1
"$sign" sign --key "$key" "$out/release/Quorvix.app" >/dev/null
# A zip that keeps permission bits and links, with Quorvix.app at its top.
python3 - "$out/release" <<'PY'
import os, stat, sys, zipfile
folder = sys.argv[1]
with zipfile.ZipFile(os.path.join(folder, "Quorvix-1.1.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for here, dirs, files in os.walk(os.path.join(folder, "Quorvix.app")):
        dirs.sort()
        for name in sorted(dirs) + sorted(files):
            path = os.path.join(here, name)
            arc = os.path.relpath(path, folder)
            st = os.lstat(path)
            if stat.S_ISDIR(st.st_mode):
                info = zipfile.ZipInfo(arc + "/")
                info.external_attr = (st.st_mode & 0xFFFF) << 16 | 0x10
                z.writestr(info, b"")
            elif stat.S_ISLNK(st.st_mode):
                info = zipfile.ZipInfo(arc)
                info.external_attr = (st.st_mode & 0xFFFF) << 16
                z.writestr(info, os.readlink(path))
            else:
                info = zipfile.ZipInfo.from_file(path, arc)
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    z.writestr(info, f.read())
PY
rm -rf "$out/release/Quorvix.app"
"$sign" verify --build-approved "$out/Applications/Quorvix.app" >/dev/null
