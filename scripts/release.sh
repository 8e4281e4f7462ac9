#!/usr/bin/env bash
# Makes a signed release of Lark: the packages (scripts/package.sh, with the
# update endpoint and the public key built in), a minisign signature beside
# each, and the manifest latest.json that installed copies check. Everything
# is made in a scratch folder and lands in --out only when all of it worked.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

usage() {
  cat <<'EOF'
Usage: scripts/release.sh --version X.Y.Z --key SECRET_KEY --base-url https://… --out DIR
                          [--windows [INSTALLER]] [--notes TEXT] [--build-dir DIR [--test-build]]
       scripts/release.sh keygen DIR

  --version X.Y.Z    the release's version; package.json must say the same
  --key FILE         the minisign secret key; minisign asks for its password.
                     Its public key is FILE with .pub for .key when that
                     exists, else it is recreated from FILE
  --base-url URL     where the files will be served; the manifest is
                     URL/latest.json and the shell is built to look there
  --out DIR          where the packages, signatures and latest.json go
  --windows [FILE]   also sign and list a Windows installer as the
                     "windows-x86_64" entry: without FILE, the one that
                     scripts/package.sh --windows builds with this release's
                     address and key; with FILE, that .exe or .msi as it is
  --notes TEXT       the release notes shown with the update
  --build-dir DIR    package this existing build instead of building one
  --test-build       with --build-dir: allow a build made with a test
                     authority (end-to-end tests of updates only)
                     (for trying the tool: its update settings are not the release's)
  keygen DIR         make a key pair without a password in DIR, for tests only
EOF
}

die() { printf 'release.sh: %s\n' "$*" >&2; exit 1; }

for tool in minisign node base64; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (bash scripts/setup.sh installs it)"
done

if [[ ${1:-} == keygen ]]; then
  (($# == 2)) || { usage >&2; die "keygen takes one folder"; }
  dir=$2
  [[ ! -e $dir/lark.key && ! -e $dir/lark.pub ]] || die "$dir already holds lark.key or lark.pub; nothing was changed"
  mkdir -p "$dir"
  minisign -G -W -p "$dir/lark.pub" -s "$dir/lark.key" >/dev/null
  echo "Made a key pair without a password: $dir/lark.key (secret) and $dir/lark.pub."
  echo "Use it for tests only. A real release key is made with a password (minisign -G -p lark.pub -s lark.key)"
  echo "and its secret half is kept offline."
  echo "Public key for the build:"
  echo "-DLARK_UPDATE_PUBKEY=$(base64 -w0 "$dir/lark.pub")"
  exit 0
fi

version='' key='' base_url='' out='' windows='' build_windows=0 notes='' build_dir='' test_build=0
while (($#)); do
  case $1 in
    --windows)
      if (($# >= 2)) && [[ $2 != --* ]]; then windows=$2; shift 2; else build_windows=1; shift; fi ;;
    --version|--key|--base-url|--out|--notes|--build-dir)
      (($# >= 2)) || die "$1 needs a value"
      case $1 in
        --version) version=$2 ;;
        --key) key=$2 ;;
        --base-url) base_url=$2 ;;
        --out) out=$2 ;;
        --notes) notes=$2 ;;
        --build-dir) build_dir=$2 ;;
      esac
      shift 2 ;;
    --test-build) test_build=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
done

# Every check comes before anything is built or written.
[[ -n $version ]] || die "--version is missing: give the release's version, for example --version 1.4.0"
[[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]] ||
  die "--version \"$version\" is not a version of the form X.Y.Z (three numbers, for example 1.4.0)"
package_version=$(node -p 'require("./package.json").version')
[[ $version == "$package_version" ]] ||
  die "--version $version differs from package.json's version $package_version: set \"version\" in package.json first (it is the one source of the version)"
[[ -n $key ]] || die "--key is missing: give the minisign secret key file that signs releases"
[[ -f $key && -r $key ]] || die "the key file $key does not exist or cannot be read"
key_head=$(head -n1 "$key")
[[ $key_head == 'untrusted comment: '* && $(sed -n 2p "$key") =~ ^[A-Za-z0-9+/=]+$ ]] ||
  die "$key is not a minisign secret key file"
[[ $key_head != *'public key'* ]] || die "$key is a public key; --key takes the secret key file"
[[ -n $base_url ]] || die "--base-url is missing: give the https:// address the files will be served from"
[[ $base_url =~ ^https://[^[:space:]\"\\]+$ ]] || die "--base-url must be an https:// address, not \"$base_url\""
base_url=${base_url%/}
[[ -n $out ]] || die "--out is missing: give the folder the release files go to"
if [[ -n $windows ]]; then
  [[ -f $windows && -r $windows ]] || die "the Windows installer $windows does not exist or cannot be read"
  magic=$(head -c 8 "$windows" | od -An -tx1 | tr -d ' \n')
  [[ $magic == 4d5a* || $magic == d0cf11e0a1b11ae1 ]] ||
    die "$windows is not a Windows installer: it begins neither with \"MZ\" (an .exe) nor with the MSI signature"
  [[ $(basename "$windows") =~ ^[A-Za-z0-9._+-]+$ ]] ||
    die "the Windows installer's name $(basename "$windows") must be letters, digits and . _ + - only (it becomes part of an address)"
fi
[[ -z $build_dir || -x $build_dir/src/shell/lark ]] || die "$build_dir/src/shell/lark does not exist; leave out --build-dir to build one"

stage=$(mktemp -d "${TMPDIR:-/tmp}/lark-release.XXXXXX")
trap 'rm -rf "$stage"' EXIT

pubfile=${key%.key}.pub
if [[ $pubfile == "$key" || ! -f $pubfile ]]; then
  pubfile=$stage/lark.pub
  minisign -R -s "$key" -p "$pubfile" >/dev/null || die "could not recreate the public key from $key"
fi
[[ $(wc -l < "$pubfile") -eq 2 && $(head -n1 "$pubfile") == 'untrusted comment: '* ]] ||
  die "$pubfile is not a minisign public key file"
pubkey=$(base64 -w0 "$pubfile")

package_args=(--endpoint "$base_url/latest.json" --pubkey "$pubkey" --out "$stage/files")
[[ -n $build_dir ]] && package_args+=(--build-dir "$build_dir")
if ((test_build)); then package_args+=(--test-build); fi
bash scripts/package.sh "${package_args[@]}"
if [[ -n $windows ]]; then
  cp "$windows" "$stage/files/"
elif ((build_windows)); then
  bash scripts/package.sh --windows --endpoint "$base_url/latest.json" --pubkey "$pubkey" --out "$stage/windows"
  windows=$stage/windows/Lark_${version}_x64-setup.exe
  mv "$windows" "$stage/files/"
fi

# Each file is signed with its own trusted comment, which the updater checks,
# then verified with the public key that goes into the build.
for file in "$stage"/files/*; do
  name=$(basename "$file")
  comment="lark $version $name"
  echo "Signing $name"
  minisign -S -s "$key" -m "$file" -x "$file.minisig" -t "$comment" >/dev/null ||
    die "minisign could not sign $name"
  trusted=$(minisign -V -p "$pubfile" -m "$file" -x "$file.minisig" -Q) ||
    die "the signature of $name does not verify with $pubfile: is it the public half of $key?"
  [[ $trusted == "$comment" ]] || die "the signature of $name carries \"$trusted\", not \"$comment\""
done

bundle=lark-$version-linux-x86_64.tar.gz
STAGE=$stage/files VERSION=$version NOTES=${notes:-Lark $version} BASE_URL=$base_url BUNDLE=$bundle \
WINDOWS=${windows:+$(basename "$windows")} PUB_DATE=$(date -u +%Y-%m-%dT%H:%M:%SZ) \
node - > "$stage/files/latest.json" <<'EOF'
const fs = require('fs');
const path = require('path');
const env = process.env;
const entry = (name) => ({
  signature: fs.readFileSync(path.join(env.STAGE, `${name}.minisig`)).toString('base64'),
  url: `${env.BASE_URL}/${encodeURIComponent(name)}`,
});
const platforms = { 'linux-x86_64': entry(env.BUNDLE) };
if (env.WINDOWS) platforms['windows-x86_64'] = entry(env.WINDOWS);
const manifest = { version: env.VERSION, notes: env.NOTES, pub_date: env.PUB_DATE, platforms };
process.stdout.write(`${JSON.stringify(manifest, null, 2)}\n`);
EOF

mkdir -p "$out"
for file in "$stage"/files/*; do
  mv -f "$file" "$out/"
done

echo
echo "Release $version is in $out; upload everything there to $base_url/:"
(cd "$out" && ls -1 lark-"$version"-* lark_"$version"_* latest.json ${windows:+"$(basename "$windows")"*})
echo "Public key for the build:"
echo "-DLARK_UPDATE_PUBKEY=$pubkey"
