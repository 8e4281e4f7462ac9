#!/usr/bin/env bash
# Two test builds of Lark for trying self-update end to end: version A (this
# tree) and version B (the same tree with package.json's patch number one
# higher), both with the updater pointed at https://127.0.0.1:<port>/latest.json,
# a release key and a certificate authority made here for tests, and the
# --automation switch compiled in. Everything lands in
# build/update-e2e/<hash of the sources that go into the program>/ and is
# reused while those sources stay the same (the builds of other sources there
# are removed); the folder's path is the last line printed.
#
#   <dir>/keys/lark.key, lark.pub   the release key pair (no password)
#   <dir>/tls/ca.pem                the authority the builds trust for updates
#   <dir>/tls/server.pem, .key      a certificate for 127.0.0.1 it signed
#   <dir>/port                      the port the builds fetch updates from
#   <dir>/src-a, src-b              the two source trees, each built in build/
#   <dir>/versions                  "A B", the two versions
#
# Both trees sit at the same depth with the build folder at the same place
# inside them as a plain checkout's build/, so ccache (base_dir=/work,
# hash_dir=false) shares everything but the few files the settings reach.
#
# With --windows, the same for lark.exe (mingw-w64, in build/update-e2e-win/):
# each tree's build-package-win/ holds a test build of lark.exe with the
# installer kind "nsis", looking for updates at plain
# http://127.0.0.1:<port>/latest.json (loopback http, which only test builds
# take), and <dir>/packages/ holds both installers
# (Lark_<version>_x64-setup.exe, by scripts/package.sh --windows). A's tree
# also builds the stand-in WebView2 runtime its tests drive lark.exe with:
#   <dir>/standin                   the runtime folder (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)
umask 022
windows=0
if [[ ${1:-} == --windows ]]; then windows=1; shift; fi

die() { printf 'update-test-builds.sh: %s\n' "$*" >&2; exit 1; }
for tool in cmake ninja openssl minisign node git; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (bash scripts/setup.sh installs it)"
done
[[ -d dist && -f dist/index.html ]] || die "dist/ holds no built document; run npm run build:ui first"

# What goes into the program and its packages; tests, benchmarks and notes
# do not, so changing them keeps the builds.
inputs=(CMakeLists.txt package.json cmake src dist host/package.json host/src host/bin packaging icons
        scripts/package.sh scripts/release.sh)
# The Windows builds' tests drive lark.exe with the stand-in runtime built here.
if ((windows)); then inputs+=(tests/platform/windows/webview2_standin); fi
hash=$( { git ls-files -z --cached --others --exclude-standard -- "${inputs[@]}"; find dist -type f -print0; } |
  sort -zu | xargs -0 sha256sum | sha256sum | cut -c1-16)
kind=update-e2e
((windows)) && kind=update-e2e-win
out=$repo/build/$kind/$hash
if [[ -f $out/ready ]]; then
  echo "$out"
  exit 0
fi

# Builds of older sources are of no more use (ccache keeps what they share).
find "$repo/build/$kind" -mindepth 1 -maxdepth 1 -type d ! -name "$hash" -exec rm -rf {} + 2>/dev/null || true
rm -rf "$out"
mkdir -p "$out"
version_a=$(node -p 'require("./package.json").version')
version_b=$(node -p 'const v = require("./package.json").version.split(".").map(Number); v[2] += 1; v.join(".")')

bash scripts/release.sh keygen "$out/keys" >/dev/null
pubkey=$(base64 -w0 "$out/keys/lark.pub")

tls=$out/tls
# lark.exe takes its test releases over plain http on loopback.
if ((!windows)); then
  mkdir -p "$tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -subj '/CN=Lark test authority' \
    -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 3650 \
    -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
fi

# A port nothing listens on now; the tests serve releases there.
port=$(node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });')
echo "$port" > "$out/port"

copy_tree() {
  local to=$1
  mkdir -p "$to"
  { git ls-files -z --cached --others --exclude-standard | grep -zv '^node_modules$'; find dist -type f -print0; } |
    sort -zu | tar --null -T - -cf - | tar -xf - -C "$to"
  ln -s "$(readlink -f node_modules)" "$to/node_modules"
}

build_tree() {
  local tree=$1
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARK_SANITIZE=OFF -DLARK_AUTOMATION=ON \
    -DLARK_UPDATE_ENDPOINT="https://127.0.0.1:$port/latest.json" -DLARK_UPDATE_PUBKEY="$pubkey" \
    -DLARK_UPDATE_EXTRA_CA="$tls/ca.pem" >/dev/null
  cmake --build "$tree/build" -j "${JOBS:-2}" --target lark lark_net
}

build_tree_windows() {
  local tree=$1
  shift
  cmake --no-warn-unused-cli -S "$tree" -B "$tree/build-package-win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DLARK_AUTOMATION=ON -DLARK_INSTALLER_KIND=nsis -DLARK_UPDATE_EXTRA_CA= -DLARK_DEV_URL= \
    -DLARK_UPDATE_ENDPOINT="http://127.0.0.1:$port/latest.json" -DLARK_UPDATE_PUBKEY="$pubkey" >/dev/null
  cmake --build "$tree/build-package-win" -j "${JOBS:-2}" --target lark "$@"
  (cd "$tree" && bash scripts/package.sh --windows --build-dir build-package-win --test-build --out "$out/packages") >/dev/null
}

copy_tree "$out/src-a"
copy_tree "$out/src-b"
# shellcheck disable=SC2016  # the template is JavaScript's
(cd "$out/src-b" && VERSION_B=$version_b node -e '
  const fs = require("fs");
  const text = fs.readFileSync("package.json", "utf8");
  fs.writeFileSync("package.json", text.replace(/("version":\s*")[^"]+(")/, `$1${process.env.VERSION_B}$2`));')
if ((windows)); then
  build_tree_windows "$out/src-a" webview2_standin
  build_tree_windows "$out/src-b"
  standin_dll=$(find "$out/src-a/build-package-win" -path '*/EBWebView/x64/EmbeddedBrowserWebView.dll' | head -n1)
  [[ -n $standin_dll ]] || die "the stand-in runtime was not built"
  ln -sfn "$(dirname "$(dirname "$(dirname "$standin_dll")")")" "$out/standin"
else
  build_tree "$out/src-a"
  build_tree "$out/src-b"
fi
echo "$version_a $version_b" > "$out/versions"
touch "$out/ready"
echo "$out"
