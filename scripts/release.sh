#!/usr/bin/env bash
# Makes a release of Quorvix in dist/:
#   Quorvix-<version>-linux-x86_64.zip        the self-contained bundle, signed: what the updater installs
#   quorvix_<version>_amd64.deb               the Debian package (links the distribution's Qt)
#   Quorvix-<version>-manifest.json           the update manifest the service serves for this version
#   SHA256SUMS                                SHA-256 sums of the zip and the package
#
#   bash scripts/release.sh --key KEYFILE [--password-file FILE] [--download-url URL]
#
# KEYFILE is a minisign secret key (as `qx-codesign sign` takes it); the build approves its public
# key for updates, with any keys in QX_UPDATE_APPROVED_KEYS (base64 lines, separated by ";") beside
# it. The version is the one CMake sets (project() in CMakeLists.txt, or -DQX_VERSION in
# QX_RELEASE_CMAKE_ARGS). The manifest's "url" is the zip's name under "downloads/" relative to the
# service's base address unless --download-url gives it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

key='' password_file='' download_url=''
while (($#)); do
  case $1 in
    --key) key=${2:?--key needs a file}; shift 2 ;;
    --password-file) password_file=${2:?--password-file needs a file}; shift 2 ;;
    --download-url) download_url=${2:?--download-url needs an address}; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "release: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ -n $key ]] || { echo "release: --key KEYFILE is required (a minisign secret key)" >&2; exit 2; }
[[ -r $key ]] || { echo "release: can't read the key $key" >&2; exit 2; }
[[ -z $password_file || -r $password_file ]] || { echo "release: can't read $password_file" >&2; exit 2; }
key=$(cd "$(dirname "$key")" && pwd)/$(basename "$key")
[[ -z $password_file ]] || password_file=$(cd "$(dirname "$password_file")" && pwd)/$(basename "$password_file")
sign_args=(--key "$key")
[[ -z $password_file ]] || sign_args+=(--password-file "$password_file")

bash scripts/deps.sh

build=$root/build-release
dist=$root/dist
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
configure() {
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF -DQX_BENCH=OFF \
    "${launcher[@]}" ${QX_RELEASE_CMAKE_ARGS:-} "$@" >/dev/null
}

# The signing key's public half, from a signature of a scratch bundle.
echo "== signing key"
configure
cmake --build "$build" --target qx-codesign -j"$(nproc)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/Quorvix.app/Contents/MacOS"
printf '<plist><dict></dict></plist>\n' > "$scratch/Quorvix.app/Contents/Info.plist"
"$build/tools/qx-codesign" sign "${sign_args[@]}" "$scratch/Quorvix.app" >/dev/null
public=$(sed -n 2p "$scratch/Quorvix.app/Contents/_CodeSignature/minisign.pub")
[[ -n $public ]] || { echo "release: no public key came out of signing" >&2; exit 1; }
approved=$public${QX_UPDATE_APPROVED_KEYS:+;$QX_UPDATE_APPROVED_KEYS}

echo "== build (Release)"
configure -DQX_UPDATE_APPROVED_KEYS="$approved"
cmake --build "$build" --target bundle qx-codesign -j"$(nproc)"
version=$(python3 -c 'import plistlib,sys; print(plistlib.load(open(sys.argv[1],"rb"))["CFBundleShortVersionString"])' \
  "$build/Quorvix.app/Contents/Info.plist")
zip_name=Quorvix-$version-linux-x86_64.zip

echo "== bundle $version"
rm -rf "$dist"
mkdir -p "$dist"
bash scripts/release/bundle.sh "$build" "$scratch/stage/Quorvix.app"
"$build/tools/qx-codesign" sign "${sign_args[@]}" "$scratch/stage/Quorvix.app" >/dev/null
"$build/tools/qx-codesign" verify --build-approved "$scratch/stage/Quorvix.app"
python3 scripts/release/zip_bundle.py "$scratch/stage/Quorvix.app" "$dist/$zip_name"

echo "== package"
(cd "$build" && cpack -G DEB >/dev/null)
cp "$build/quorvix_${version}_amd64.deb" "$dist/"

echo "== manifest and sums"
python3 - "$dist/Quorvix-$version-manifest.json" "$version" "${download_url:-downloads/$zip_name}" <<'PY'
import json, sys
path, version, url = sys.argv[1:4]
with open(path, "w") as f:
    json.dump({"version": version, "url": url, "installNow": False}, f, indent=2)
    f.write("\n")
PY
(cd "$dist" && sha256sum "$zip_name" "quorvix_${version}_amd64.deb" > SHA256SUMS)
ls -l "$dist"
