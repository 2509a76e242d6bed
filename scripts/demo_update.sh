#!/usr/bin/env bash
# Lays out the update demo in a folder: Applications/Quorvix.app (the built bundle as version 1.0)
# and release/Quorvix-1.1.zip (the same bundle as version 1.1), both signed with the committed
# test key (tests/update/keys). Usage: scripts/demo_update.sh <build-dir> <folder> [bundle]
# (the bundle defaults to the build's Quorvix.app; the release tests give a self-contained one)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build dir}
out=${2:?folder}
bundle=${3:-$build/Quorvix.app}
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
cp -a "$bundle" "$out/Applications/Quorvix.app"
version "$out/Applications/Quorvix.app" 1.0
"$sign" sign --key "$key" "$out/Applications/Quorvix.app" >/dev/null

cp -a "$bundle" "$out/release/Quorvix.app"
version "$out/release/Quorvix.app" 1.1
"$sign" sign --key "$key" "$out/release/Quorvix.app" >/dev/null
# A zip that keeps permission bits and links, with Quorvix.app at its top.
python3 "$root/scripts/release/zip_bundle.py" "$out/release/Quorvix.app" "$out/release/Quorvix-1.1.zip"
rm -rf "$out/release/Quorvix.app"
"$sign" verify --build-approved "$out/Applications/Quorvix.app" >/dev/null
